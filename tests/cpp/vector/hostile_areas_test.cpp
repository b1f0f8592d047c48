// Area databases made to hang, flood or mislead the reader
// (tests/fixtures/hostile/make-sqlite-maps.js), put where downloaded areas
// lie: tile requests and the list of areas answer soon, with a clear text.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <map>

#include "support/temp_dir.h"
#include "vector/local_store.h"
#include "vector/tile_lookup.h"

using namespace oxd;
using namespace oxd::vector;
using namespace std::chrono_literals;

namespace {

// The fixtures are read from the "sqlite" folder under OXD_HOSTILE_DIR and copied before use.
const std::filesystem::path kCorpus = OXD_HOSTILE_DIR;

// ru_maxrss is the process's peak resident size, not its current size. A before/after difference
// therefore only shows how far the high-water mark rose during the test.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// "view-tiles.mbtiles" -> "view-tiles"; ids have no dots.
std::string area_id_of(const std::filesystem::path& file) {
    // Every dot becomes a dash: "recursive-view.sqlitedb" becomes "recursive-view-sqlitedb". The
    // test then adds ".mbtiles", so fixtures that differ only in extension still get separate area
    // ids.
    std::string id = file.filename().string();
    for (char& c : id) {
        if (c == '.') c = '-';
    }
    return id;
}

}  // namespace

TEST(HostileAreas, TilesAndTheListAnswerSoonWithAClearText) {
    test::TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus / "sqlite")) {
        std::filesystem::copy_file(entry.path(), dir / (area_id_of(entry.path()) + ".mbtiles"));
    }
    struct Expected {
        std::string tile;  // the tile request's error
        std::string list;  // the record's error in the list
    };
    const std::string no_map = "карта не открылась";
    const std::string no_vector = "это не векторная карта";
    // Keyed by area id. The list gives "файл не открывается" only for files that cannot be opened
    // at all ("empty", "not-sqlite"). Each other file gets the same not-vector text.
    const std::map<std::string, Expected> expected = {
        {"view-tiles-mbtiles", {no_map, no_vector}},
        {"zeroblob-view-mbtiles", {no_map, no_vector}},
        {"recursive-view-mbtiles", {no_map, no_vector}},
        {"recursive-view-sqlitedb", {no_map, no_vector}},
        {"vector-view-mbtiles", {no_map, no_vector}},
        {"recursive-metadata-mbtiles", {no_map, no_vector}},
        {"fts5-tiles-mbtiles", {no_map, no_vector}},
        {"pragma-view-sqlitedb", {no_map, no_vector}},
        {"generated-column-mbtiles", {no_map, no_vector}},
        {"empty-mbtiles", {no_map, "файл не открывается"}},
        {"not-sqlite-mbtiles", {no_map, "файл не открывается"}},
        {"absurd-metadata-mbtiles", {"не та карта: format=, нужен pbf", no_vector}},
        {"off-grid-mbtiles", {"не та карта: format=, нужен pbf", no_vector}},
        {"wrong-types-mbtiles", {"не та карта: format=, нужен pbf", no_vector}},
        {"big-tile-mbtiles", {"не та карта: format=, нужен pbf", no_vector}},
    };

    const long rss_before = peak_rss_kib();
    // One cache is shared by every read in the loop, so the files are read one after another
    // through the same cache.
    ConnectionCache cache;
    for (const auto& [id, want] : expected) {
        const auto began = std::chrono::steady_clock::now();
        std::string error;
        try {
            // Only the thrown text is checked. If no TileError is thrown, `error` stays empty and
            // the comparison fails. Any other exception escapes and fails the test.
            read_tile(cache, dir / (id + ".mbtiles"), false, 0, 0, 0);
        } catch (const TileError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, want.tile) << id;
        // The one-second limit is timed for each file separately.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << id;
    }

    const auto began = std::chrono::steady_clock::now();
    const nlohmann::json listed = list_local_maps(dir.path());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
    std::map<std::string, std::string> errors;
    // get<std::string> throws on a null error. So every listed record must carry an error text,
    // and no file in the corpus may pass as a good area.
    for (const auto& record : listed["maps"]) errors[record["id"]] = record["error"].get<std::string>();
    for (const auto& [id, want] : expected) EXPECT_EQ(errors[id], want.list) << id;
    // operator[] on the previous line inserts an empty entry for each expected id the list left
    // out. The size check therefore catches records for ids that are not expected.
    EXPECT_EQ(errors.size(), expected.size());
    // The limit is 200 × 1024 KiB, that is 200 MiB of peak growth across all tile reads and the
    // list.
    EXPECT_LT(peak_rss_kib() - rss_before, 200 * 1024);
}
