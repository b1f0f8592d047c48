/*
 * Builds MBTiles fixtures for tests: write_mbtiles replaces whatever is at a path with a new
 * SQLite database holding a metadata table and a tiles table, filled from the given map and rows.
 */
#pragma once
#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <map>
#include <string>

namespace oxd::test {

// Writes a small MBTiles file: the metadata given and tiles addressed by their
// stored (TMS or XYZ, as the metadata says) row.
struct TileRow {
    int z;
    int x;
    // Stored exactly as given, with no flip, so the caller picks the convention its metadata
    // declares.
    int row;
    std::string data;
};

inline void write_mbtiles(const std::filesystem::path& path, const std::map<std::string, std::string>& metadata,
                          const std::vector<TileRow>& tiles) {
    std::filesystem::create_directories(path.parent_path());
    // Removing first means a rerun never adds rows to an older fixture; a missing file is not an
    // error here.
    std::filesystem::remove(path);
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE metadata (name TEXT, value TEXT)");
    db.exec("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)");
    // All inserts share one transaction; if one throws, the uncommitted transaction is rolled back
    // when tx leaves scope.
    SQLite::Transaction tx(db);
    for (const auto& [name, value] : metadata) {
        SQLite::Statement q(db, "INSERT INTO metadata VALUES (?, ?)");
        q.bind(1, name);
        q.bind(2, value);
        q.exec();
    }
    for (const auto& t : tiles) {
        SQLite::Statement q(db, "INSERT INTO tiles VALUES (?, ?, ?, ?)");
        q.bind(1, t.z);
        q.bind(2, t.x);
        q.bind(3, t.row);
        q.bind(4, t.data.data(), static_cast<int>(t.data.size()));
        q.exec();
    }
    tx.commit();
}

}  // namespace oxd::test
