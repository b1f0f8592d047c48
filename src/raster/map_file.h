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

// Switches a new file to a write-ahead log for a long run of commits: with
// synchronous=NORMAL a commit then costs no flush to disk of its own, only the
// checkpoints that fold the log into the file do, one per `checkpoint_pages`
// pages written. A crash loses at most the commits since the last checkpoint
// and never leaves a broken file; finish_map_file makes it one file again.
void use_write_ahead_log(SQLite::Database& db, int checkpoint_pages);

// Folds a write-ahead log into the file and returns it to rollback-journal
// mode, so that any reader opens it alone, without a "-wal" beside it.
void finish_map_file(SQLite::Database& db) noexcept;

// Tiles in a SQLiteDB file; 0 when the count fails.
std::int64_t count_tiles(SQLite::Database& db) noexcept;

}  // namespace oxd::raster
