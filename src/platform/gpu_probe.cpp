/*
 * Decides, before the web view starts, whether to set a web-view renderer environment variable.
 * probe_gpu reads the environment and two driver paths into a GpuSituation. gpu_tweaks turns that
 * situation into name and value pairs. apply_gpu_tweaks logs each pair and sets it, keeping any
 * value already present.
 */
#include "platform/gpu_probe.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace oxd::platform {

namespace {

// An empty value counts as unset here, unlike the renderer check below, where mere presence
// counts.
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

}  // namespace

std::vector<std::pair<std::string, std::string>> gpu_tweaks(const GpuSituation& s) {
    // An opt-out or the user's own renderer choice wins over any tweak.
    if (s.opted_out || s.user_chose) return {};
    if (s.nvidia_driver && s.wayland_session) return {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
    return {};
}

GpuSituation probe_gpu() {
    GpuSituation s;
    s.opted_out = env_set("OXD_NO_GPU_TWEAKS");
    for (const char* name : {"WEBKIT_FORCE_DMABUF_RENDERER", "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
                             "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE",
                             "WEBKIT_FORCE_COMPOSITING_MODE"}) {
        // Any one of the five variables being present, even with an empty value, marks the choice
        // as the user's.
        s.user_chose = s.user_chose || std::getenv(name) != nullptr;
    }
    std::error_code ec;
    // Both checks share `ec`; an error makes exists() return false, so an unreadable path counts
    // as no driver.
    s.nvidia_driver = std::filesystem::exists("/proc/driver/nvidia/version", ec) ||
                      std::filesystem::exists("/sys/module/nvidia", ec);
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* backend = std::getenv("GDK_BACKEND");
    // Any one sign suffices: the session type is exactly "wayland", WAYLAND_DISPLAY is non-empty,
    // or GDK_BACKEND starts with "wayland" (so "wayland,x11" matches and "x11,wayland" does not).
    s.wayland_session = (session && std::strcmp(session, "wayland") == 0) || env_set("WAYLAND_DISPLAY") ||
                        (backend && std::strstr(backend, "wayland") == backend);
    return s;
}

void apply_gpu_tweaks() {
    for (const auto& [name, value] : gpu_tweaks(probe_gpu())) {
        spdlog::info("graphics: setting {}={}", name, value);
        // The last argument 0 keeps a value that is already set.
        setenv(name.c_str(), value.c_str(), 0);
    }
}

}  // namespace oxd::platform
