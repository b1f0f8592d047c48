/*
 * Builds the back end's starting state. Settings::load combines the built-in defaults with a
 * config file, then a Context receives those settings, the event sink, the resolved folders and a
 * file-system scope rooted at two of them.
 */
#include "app/startup.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <system_error>

#include "platform/xdg_folders.h"

namespace oxd::app {

Settings load_settings(const std::string& config_path) {
    std::string path = config_path;
    if (path.empty()) {
        // An explicit path wins, and OXD_CONFIG is read only when none was given. If that variable
        // is unset too, the path stays empty.
        if (const char* env = std::getenv("OXD_CONFIG")) path = env;
    }
    return Settings::load(default_settings_text(), path);
}

std::unique_ptr<Context> make_context(Settings settings, Events& events) {
    auto ctx = std::make_unique<Context>();
    ctx->settings = std::move(settings);
    ctx->events = &events;
    ctx->folders = platform::resolve_folders(ctx->settings.text("/appId", "ru.orvex.desktop"));

    for (const auto* folder : {&ctx->folders.vector, &ctx->folders.models}) {
        std::error_code ec;
        std::filesystem::create_directories(*folder, ec);
        if (ec) spdlog::warn("cannot create folder {}: {}", folder->string(), ec.message());
    }
    ctx->scope.add_root(ctx->folders.work);
    ctx->scope.add_root(ctx->folders.vector);
    return ctx;
}

}  // namespace oxd::app
