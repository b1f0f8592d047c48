#pragma once
#include <nlohmann/json.hpp>
#include <cstddef>
#include <string>

namespace oxd::shell {

// How the page's shell object reaches its front door.
struct ShellTransport {
    std::string ipc_base;  // "ipc://localhost/" in the window, "/ipc/" in serve mode
    // "native": the door calls window.__oxdEmit(name, payload) itself;
    // "sse": the script listens to the Server-Sent Events at `events_url`.
    std::string events = "native";
    std::string events_url;
    // Where a browser page fetches the settings, with the door's page key;
    // empty: the settings are part of the script. Settings hold keys, and a
    // script can be included by a page of any origin.
    std::string config_url;
    // Where the page loads offline raster tiles as images:
    // <raster_base><z>/<x>/<y>?path=<map file>.
    std::string raster_base;
    // Non-zero: request bodies longer than this go ahead in pieces of this
    // size (the window's web view hands a body to the main loop whole).
    std::size_t piece_size = 0;
};

// The script that defines the page's one shell object (window.OxShell). It
// must run before any page script: a user script in the window, the first
// script of the start page in serve mode.
std::string shell_api_script(const ShellTransport& transport, const nlohmann::json& config,
                             const nlohmann::json& platform);

}  // namespace oxd::shell
