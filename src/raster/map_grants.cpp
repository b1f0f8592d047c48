/*
 * Persists the outside-folder map files the user granted as a JSON file with a "maps" array of
 * paths, and replays those grants into a Scope. load and store read and rewrite the whole list
 * without locking. The public methods hold mutex_ around each load-modify-store, so concurrent
 * changes do not drop entries.
 */
#include "raster/map_grants.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "core/fs.h"
#include "core/json_depth.h"
#include "raster/map_paths.h"

namespace oxd::raster {

namespace stdfs = std::filesystem;

namespace {

// is_regular_file follows links, which is why callers also check the resolved path.
bool is_map_file(const stdfs::path& path) {
    std::error_code ec;
    return path.is_absolute() && has_map_extension(path) && stdfs::is_regular_file(path, ec);
}

}  // namespace

std::vector<std::string> MapGrants::load() const {
    auto text = fs::read_file(file_);
    if (!text) return {};
    // Unreadable JSON becomes null and yields an empty list, as does any shape other than an
    // object holding a "maps" array.
    const auto json = parse_outside_json(*text).value_or(nullptr);
    std::vector<std::string> out;
    if (!json.is_object() || !json.contains("maps") || !json.at("maps").is_array()) return out;
    for (const auto& item : json.at("maps")) {
        if (!item.is_string()) continue;
        auto path = item.get<std::string>();
        // Non-string items, paths with control characters and repeats are skipped, keeping the
        // order of first occurrence.
        if (fs::has_control_character(path) || std::find(out.begin(), out.end(), path) != out.end()) continue;
        out.push_back(path);
    }
    return out;
}

void MapGrants::store(const std::vector<std::string>& paths) const {
    std::error_code ec;
    stdfs::create_directories(file_.parent_path(), ec);
    if (ec) throw CommandError("Не удалось запомнить карту: " + ec.message());
    try {
        // The target is built under the resolved parent folder; a ReplaceError becomes
        // CommandError carrying its code's message.
        fs::write_file_atomically(fs::resolve(file_.parent_path()) / file_.filename(), nlohmann::json{{"maps", paths}}.dump(1));
    } catch (const fs::ReplaceError& e) {
        throw CommandError("Не удалось запомнить карту: " + e.code().message());
    }
}

void MapGrants::restore(Scope& scope) const {
    std::lock_guard lock(mutex_);
    for (const auto& path : load()) {
        // Only the files themselves: a listed name that became a folder or a
        // link to one must not open everything below it.
        if (is_map_file(path) && is_map_file(fs::resolve(path))) scope.grant(path);
        else spdlog::info("offline map not granted again: {}", path);
    }
}

void MapGrants::remember(const Context& context, const stdfs::path& path) {
    if (!path.is_absolute() || !has_map_extension(path)) throw CommandError("Нет доступа к файлу карты");
    // Checks both the path as given against the scope and its resolved target as a map file before
    // storing anything.
    if (!context.scope.allows(path) || !is_map_file(fs::resolve(path))) throw CommandError("Нет доступа к файлу карты");
    const auto resolved = fs::resolve(path);
    // Files within the work folder are never stored, so only outside grants persist.
    if (fs::is_within(resolved, fs::resolve(context.folders.work))) return;
    std::lock_guard lock(mutex_);
    auto paths = load();
    const auto text = resolved.string();
    // An already listed path causes no rewrite.
    if (std::find(paths.begin(), paths.end(), text) != paths.end()) return;
    paths.push_back(text);
    store(paths);
}

void MapGrants::forget(Scope& scope, const stdfs::path& path) {
    const auto resolved = fs::resolve(path).string();
    std::lock_guard lock(mutex_);
    auto paths = load();
    auto kept = paths;
    // Entries match either the resolved path or the path as given, so an entry stored in either
    // spelling is removed.
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const std::string& p) { return p == resolved || p == path.string(); }),
               kept.end());
    // The file is rewritten and the grant revoked only when something was actually removed.
    if (kept.size() != paths.size()) {
        store(kept);
        scope.revoke(resolved);
    }
}

std::vector<std::string> MapGrants::paths() const {
    std::lock_guard lock(mutex_);
    return load();
}

}  // namespace oxd::raster
