#include "shell/common/shell_api.h"

#include "shell/common/shell_api_source.h"

namespace oxd::shell {

std::string shell_api_script(const ShellTransport& transport, const nlohmann::json& config,
                             const nlohmann::json& platform) {
    nlohmann::json boot = {
        {"transport",
         {{"ipcBase", transport.ipc_base},
          {"events", transport.events},
          {"eventsUrl", transport.events_url},
          {"configUrl", transport.config_url},
          {"rasterBase", transport.raster_base},
          {"pieceSize", transport.piece_size}}},
        {"config", transport.config_url.empty() ? config : nlohmann::json(nullptr)},
        {"platform", platform},
    };
    // dump() escapes nothing HTML-special, but the script is never inlined
    // into markup: it is a user script or a file of its own.
    return "var OXD_BOOT = " + boot.dump() + ";\n" + std::string(kShellApiSource);
}

}  // namespace oxd::shell
