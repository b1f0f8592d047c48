#include "raster/map_file.h"

#include <SQLiteCpp/Statement.h>

#include "core/command_error.h"
#include "raster/layouts.h"

namespace oxd::raster {

namespace {

// A commit of a download or a writer batch appends a few MB of images. Each
// commit costs two flushes to disk (journal, file); what else it costs is
// set here: 16 KiB pages keep a 20 KB tile on two pages instead of six, and
// a page cache that holds a whole commit never spills pages into the file
// mid-transaction, which would flush the journal once more. (A write-ahead
// log was measured slower: every image is written twice.)
constexpr const char* kCreationScript =
    "PRAGMA page_size=16384;"
    "PRAGMA journal_mode=DELETE;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA cache_size=-32768;"
    "CREATE TABLE tiles (x INTEGER, y INTEGER, z INTEGER, s INTEGER, image BLOB, PRIMARY KEY (x,y,z,s));"
    "CREATE TABLE info (minzoom INTEGER, maxzoom INTEGER);";

}  // namespace

std::unique_ptr<SQLite::Database> create_map_file(const std::filesystem::path& path, bool inverted, int min_zoom,
                                                  int max_zoom) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) throw CommandError("Не удалось создать папку карты: " + ec.message());
    }
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        throw CommandError("Не удалось заменить старый файл карты: " + ec.message());
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::remove(path.string() + suffix, ec);
    }

    std::unique_ptr<SQLite::Database> db;
    try {
        db = std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
    } catch (const SQLite::Exception& e) {
        std::filesystem::remove(path, ec);
        throw CommandError(std::string("Не удалось создать SQLite карту: ") + e.what());
    }
    try {
        db->exec(kCreationScript);
        SQLite::Statement info(*db, "INSERT INTO info VALUES (?, ?)");
        info.bind(1, inverted ? kInvertedBase - max_zoom : min_zoom);
        info.bind(2, inverted ? kInvertedBase - min_zoom : max_zoom);
        info.exec();
    } catch (const SQLite::Exception& e) {
        const std::string text = e.what();
        db.reset();
        std::filesystem::remove(path, ec);
        throw CommandError(text);
    }
    return db;
}

void finish_map_file(SQLite::Database& db) noexcept {
    db.tryExec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;");
}

std::int64_t count_tiles(SQLite::Database& db) noexcept {
    try {
        SQLite::Statement q(db, "SELECT COUNT(*) FROM tiles");
        return q.executeStep() ? std::max<std::int64_t>(0, q.getColumn(0).getInt64()) : 0;
    } catch (const SQLite::Exception&) {
        return 0;
    }
}

}  // namespace oxd::raster
