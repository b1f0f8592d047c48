/*
 * Keeps up to kCapacity map files open, in a vector ordered from least to most recently used. open
 * looks an entry up by its resolved path. If the size and modification time still match, it
 * rotates the entry to the back. Otherwise it drops the entry, then opens, tunes and inspects the
 * file afresh, appends it and evicts from the front.
 */
#include "raster/map_cache.h"

#include <algorithm>

#include "core/command_error.h"
#include "core/fs.h"

namespace oxd::raster {

OpenMap& OfflineMapCache::open(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw CommandError("Не удалось прочитать файл карты: " + ec.message());
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec) throw CommandError("Не удалось прочитать файл карты: " + ec.message());
    // The key is resolved before the lookup, so different spellings that resolve alike share one
    // entry.
    const std::string key = fs::resolve(path).string();

    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    if (it != entries_.end()) {
        if (it->second->size == size && it->second->modified == modified) {
            // The rotation moves the hit to the back and keeps the order of the others, marking
            // the hit as most recently used.
            std::rotate(it, it + 1, entries_.end());
            return *entries_.back().second;
        }
        // The stale entry is dropped before reopening, so a failed reopen leaves no entry for this
        // path.
        entries_.erase(it);
    }

    auto map = std::make_unique<OpenMap>();
    map->size = size;
    map->modified = modified;
    try {
        map->db = std::make_unique<OutsideDatabase>(path);
    } catch (const SQLite::Exception& e) {
        throw CommandError(std::string("Не удалось открыть SQLite карту: ") + e.what());
    }
    // The page cache and memory map only make reads cheaper; a file system
    // that refuses them is still readable.
    map->db->tryExec("PRAGMA cache_size=-4096; PRAGMA mmap_size=268435456;");
    try {
        map->db->require_tables({"tiles", "metadata"});
        const Layout layout = recognise_layout(*map->db);
        map->info = inspect_map(*map->db, layout);
    } catch (const OutsideDatabaseRefused&) {
        throw CommandError(kUnknownLayoutText);
    } catch (const SQLite::Exception& e) {
        // A file that only reads within the limits by failing them is made
        // to be no map.
        if (hit_outside_limit(e)) throw CommandError(kUnknownLayoutText);
        throw CommandError(e.what());
    }

    entries_.emplace_back(key, std::move(map));
    while (entries_.size() > kCapacity) entries_.erase(entries_.begin());
    return *entries_.back().second;
}

std::vector<std::string> OfflineMapCache::keys() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

}  // namespace oxd::raster
