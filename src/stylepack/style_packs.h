#pragma once
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/events.h"
#include "stylepack/manifest.h"
#include "vector/map_server.h"

namespace oxd::stylepack {

// The style pack in use: the built-in one, or a newer pack downloaded from
// the map server into the store folder.
class StylePacks {
public:
    // `builtin_manifest` is the text of the embedded vector/manifest.json.
    StylePacks(std::filesystem::path store, std::string builtin_manifest, std::string app_version,
               vector::MapServer server, Events* events);

    // { version, themes, fromServer, activated: false }
    nlohmann::json info() const;
    // Installs a newer pack from the server when there is one.
    nlohmann::json check();

    // The folder of the active downloaded pack, if one is active.
    std::optional<std::filesystem::path> active_dir() const;

private:
    struct Active {
        std::filesystem::path dir;
        Manifest manifest;
    };
    nlohmann::json info_locked(bool activated) const;
    nlohmann::json install(const Manifest& next, const std::string& manifest_text);

    std::filesystem::path store_;
    std::optional<Manifest> builtin_;
    std::string app_version_;
    vector::MapServer server_;
    Events* events_;
    mutable std::mutex mutex_;
    std::optional<Active> active_;
    std::atomic<bool> checking_{false};
};

}  // namespace oxd::stylepack
