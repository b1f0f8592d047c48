#pragma once
#include <SQLiteCpp/Database.h>

#include <filesystem>
#include <memory>

namespace oxd::raster {

// Creates a new SQLiteDB map file at `path` for the zoom range, replacing a
// file that was there: folder, removal of the old file and its journals,
// creation script and the one `info` row in the file's convention. A file
// left half-created is removed again. Throws CommandError.
std::unique_ptr<SQLite::Database> create_map_file(const std::filesystem::path& path, bool inverted, int min_zoom,
                                                  int max_zoom);

// Leaves the file in rollback-journal mode so any reader opens it alone.
void finish_map_file(SQLite::Database& db) noexcept;

// Tiles in a SQLiteDB file; 0 when the count fails.
std::int64_t count_tiles(SQLite::Database& db) noexcept;

}  // namespace oxd::raster
