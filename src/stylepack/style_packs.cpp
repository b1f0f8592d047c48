/*
 * Tracks which style pack is in use and checks the map server for a newer one. The constructor
 * parses the built-in manifest and loads a downloaded pack named by the store's `current` file.
 * info and active_dir read the active pack under the mutex. check fetches the server manifest,
 * decides whether it is newer and allowed for this app version, and hands it to install.
 */
#include "stylepack/style_packs.h"

#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

#include "core/command_error.h"
#include "core/fs.h"
#include "core/json_depth.h"
#include "core/sha256.h"

namespace oxd::stylepack {

namespace {

// Accepts only a non-negative integer followed by optional whitespace: "7" with a trailing newline
// gives 7, while "7x", "-1" or text stoll rejects gives nullopt.
std::optional<std::int64_t> read_current(const std::filesystem::path& store) {
    auto text = fs::read_file(store / "current");
    if (!text) return std::nullopt;
    try {
        std::size_t used = 0;
        auto n = std::stoll(*text, &used);
        if (n < 0 || text->find_first_not_of(" \t\r\n", used) != std::string::npos) return std::nullopt;
        return n;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

StylePacks::StylePacks(std::filesystem::path store, std::string builtin_manifest, std::string app_version,
                       vector::MapServer server, Events* events)
    : store_(std::move(store)), builtin_(parse_manifest(builtin_manifest)), app_version_(std::move(app_version)),
      server_(std::move(server)), events_(events) {
    // Without a parsed built-in manifest no downloaded pack is loaded either, and info_locked
    // throws when asked.
    if (!builtin_) {
        spdlog::error("the built-in style pack manifest does not parse");
        return;
    }
    // A downloaded pack is used only while it is newer than the built-in one.
    auto n = read_current(store_);
    if (!n) return;
    // The folder name v<number> is the same one install creates.
    auto dir = store_ / ("v" + std::to_string(*n));
    auto text = fs::read_file(dir / "manifest.json");
    if (!text) return;
    auto manifest = parse_manifest(*text);
    if (manifest && manifest->version > builtin_->version) active_ = Active{dir, std::move(*manifest)};
}

// Callers must hold mutex_; the built-in pack answers only when no downloaded pack is active.
nlohmann::json StylePacks::info_locked(bool activated) const {
    if (active_) {
        return {{"version", active_->manifest.version},
                {"themes", active_->manifest.themes},
                {"fromServer", true},
                {"activated", activated}};
    }
    if (!builtin_) throw CommandError("пакет стиля не инициализирован");
    return {{"version", builtin_->version}, {"themes", builtin_->themes}, {"fromServer", false}, {"activated", activated}};
}

nlohmann::json StylePacks::info() const {
    std::lock_guard lock(mutex_);
    return info_locked(false);
}

std::optional<std::filesystem::path> StylePacks::active_dir() const {
    std::lock_guard lock(mutex_);
    if (!active_) return std::nullopt;
    return active_->dir;
}

nlohmann::json StylePacks::check() {
    // exchange lets only one check run at a time, and the Clear guard resets the flag on every
    // exit, thrown errors included.
    if (checking_.exchange(true)) throw CommandError("проверка уже идёт");
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag.store(false); }
    } clear{checking_};

    auto request = server_.request("style/manifest.json");
    request.body_limit = 1000000;
    http::Response response;
    try {
        response = http::get(request);
    } catch (const http::Error& e) {
        throw CommandError(std::string("нет связи с сервером стиля: ") + e.what());
    }
    if (!http::is_success(response.status)) {
        throw CommandError("нет связи с сервером стиля: HTTP " + std::to_string(response.status));
    }
    // A manifest over the 1000000-byte limit is refused, and the depth check runs before the JSON
    // parser sees the body.
    if (response.over_limit) throw CommandError("файл больше заявленного");
    if (json_too_deep(response.body)) throw CommandError("манифест пакета отклонён: " + json_too_deep_message());
    auto next = parse_manifest(response.body);
    if (!next) throw CommandError("манифест пакета повреждён");
    if (!builtin_) throw CommandError("пакет стиля не инициализирован");

    std::int64_t current;
    {
        std::lock_guard lock(mutex_);
        current = active_ ? active_->manifest.version : builtin_->version;
    }
    // A pack that needs a newer app, or is not newer than the pack in use, is skipped, and info
    // then reports activated as false.
    const bool too_new = next->min_desktop_version && version_less(app_version_, *next->min_desktop_version);
    if (next->version <= current || too_new) return info();
    return install(*next, response.body);
}

}  // namespace oxd::stylepack
