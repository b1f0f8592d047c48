#pragma once
#include <string>
#include <utility>
#include <vector>

namespace oxd::platform {

struct GpuSituation {
    bool opted_out = false;       // OXD_NO_GPU_TWEAKS is set
    bool user_chose = false;      // the user already set a web-view renderer variable
    bool nvidia_driver = false;
    bool wayland_session = false;
};

// The renderer variables to set before the web view starts. The proprietary
// NVIDIA driver under Wayland shows a blank or flickering web view with the
// DMA-BUF renderer, so that one case falls back to shared memory buffers.
std::vector<std::pair<std::string, std::string>> gpu_tweaks(const GpuSituation& situation);

// Reads the environment and the driver paths.
GpuSituation probe_gpu();

// Probes and sets the variables (start-up step one).
void apply_gpu_tweaks();

}  // namespace oxd::platform
