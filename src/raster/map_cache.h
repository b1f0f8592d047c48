#pragma once
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/outside_database.h"
#include "raster/map_info.h"

namespace oxd::raster {

// One map file opened read-only for browsing.
struct OpenMap {
    std::unique_ptr<OutsideDatabase> db;
    MapInfo info;
    std::unique_ptr<SQLite::Statement> tile_query;  // prepared on the first tile read
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
};

// What every reading command answers once the cache's lock is unusable.
inline constexpr const char* kMapCacheLockText = "Кэш офлайн-карт недоступен";

// The few map files kept open while the page browses them, keyed by
// canonical path, most recently used last. A file changed on disk (size or
// modification time) is opened afresh, so a rewritten file is never served
// from a stale connection.
class OfflineMapCache {
public:
    static constexpr std::size_t kCapacity = 4;

    // The open file at `path`, opening and inspecting it when needed.
    // Throws CommandError; a failed open leaves no entry.
    OpenMap& open(const std::filesystem::path& path);

    // Keys from least to most recently used.
    std::vector<std::string> keys() const;

private:
    std::vector<std::pair<std::string, std::unique_ptr<OpenMap>>> entries_;
};

}  // namespace oxd::raster
