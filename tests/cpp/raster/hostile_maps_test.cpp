// Map files and writer batches made to hang, flood or mislead the reader
// (tests/fixtures/hostile/make-sqlite-maps.js): every command that opens such
// a file or takes such a batch answers soon, with a clear text, in bounded
// memory.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <set>

#include "app/commands.h"
#include "fixtures/raster_maps.h"
#include "support/scripted_shell.h"

using namespace oxd;
using namespace oxd::bridge;
using namespace std::chrono_literals;

namespace {

// The corpus directory comes from the build as OXD_HOSTILE_DIR; its sqlite and batches folders
// hold the files these tests read.
const std::filesystem::path kCorpus = OXD_HOSTILE_DIR;
// The error text expected from every file that is not read as a map at all.
constexpr const char* kNoMap = "Неизвестная структура SQLite/MBTiles";

// ru_maxrss is the peak resident size in KiB on Linux, so a difference shows only how far the
// high-water mark rose.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class HostileMaps : public ::testing::Test, protected test::ScriptedShell {
protected:
    // Registers the commands against the scripted shell's context and copies every corpus map into
    // the maps folder, so the commands work on copies in their usual place.
    HostileMaps() {
        app::register_commands(registry, t.context, scripted);
        std::filesystem::create_directories(t.context.folders.maps);
        for (const auto& entry : std::filesystem::directory_iterator(kCorpus / "sqlite")) {
            std::filesystem::copy_file(entry.path(), map(entry.path().filename().string()));
        }
    }

    // Gives the path of a map in the maps folder, where the constructor put the corpus copies.
    std::filesystem::path map(const std::string& name) const { return t.context.folders.maps / name; }

    // The reply and how long it took.
    std::pair<Reply, std::chrono::milliseconds> timed(const std::string& name, Json args) {
        const auto began = std::chrono::steady_clock::now();
        Reply r = call(name, std::move(args));
        return {r, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)};
    }
    // Sends a batch as a raw body to offline_writer_put, with the writer handle written as text in
    // the x-ox-writer header.
    Reply put(std::uint64_t handle, const std::string& body) {
        return registry.run(Call::raw_body("offline_writer_put", {body, {{"x-ox-writer", std::to_string(handle)}}}));
    }
};

// Null bounds pass. Otherwise the first two values must be finite latitudes within ±90 and the
// last two finite longitudes within ±180, so NaN or ±1e308 fails.
bool on_the_globe(const Json& bounds) {
    if (bounds.is_null()) return true;
    for (std::size_t i = 0; i < 4; ++i) {
        const double v = bounds[i].get<double>();
        if (!std::isfinite(v) || std::abs(v) > (i < 2 ? 90.0 : 180.0)) return false;
    }
    return true;
}

}  // namespace

TEST_F(HostileMaps, EveryReadingCommandAnswersSoonWithAClearText) {
    struct Case {
        const char* file;
        std::string inspect;  // the error, empty when the file is read as a map
    };
    // Each case names a corpus file and the error that inspect_offline_map must give, or empty
    // when the file reads as a map.
    const Case cases[] = {
        {"view-tiles.mbtiles", kNoMap},
        {"zeroblob-view.mbtiles", kNoMap},
        {"recursive-view.mbtiles", kNoMap},
        {"recursive-view.sqlitedb", kNoMap},
        {"recursive-metadata.mbtiles", kNoMap},
        {"vector-view.mbtiles", kNoMap},
        {"fts5-tiles.mbtiles", kNoMap},
        {"pragma-view.sqlitedb", kNoMap},
        {"generated-column.mbtiles", kNoMap},
        {"empty.mbtiles", kNoMap},
        {"not-sqlite.mbtiles", "file is not a database"},
        {"absurd-metadata.mbtiles", ""},
        {"off-grid.mbtiles", ""},
        {"wrong-types.mbtiles", ""},
        {"big-tile.mbtiles", ""},
    };
    std::set<std::string> seen;
    const long rss_before = peak_rss_kib();
    for (const auto& c : cases) {
        seen.insert(c.file);
        const Json path = map(c.file).string();
        auto [inspected, took] = timed("inspect_offline_map", {{"path", path}});
        EXPECT_EQ(inspected.error, c.inspect) << c.file;
        EXPECT_LT(took, 1s) << c.file;
        // A file read as a map must report zooms within 0..30 and bounds on the globe, whatever
        // its metadata claims.
        if (inspected.ok) {
            EXPECT_GE(inspected.value["minZoom"].get<int>(), 0) << c.file;
            EXPECT_LE(inspected.value["maxZoom"].get<int>(), 30) << c.file;
            EXPECT_TRUE(on_the_globe(inspected.value["bounds"])) << c.file << " " << inspected.value;
        }
        // Tiles and outline of every file: an answer or a clear refusal, soon.
        for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
                 {"read_offline_tile", {{"path", path}, {"x", 0}, {"y", 0}, {"z", 0}}},
                 {"read_offline_tile", {{"path", path}, {"x", 1}, {"y", 0}, {"z", 1}}},
                 {"offline_map_outline", {{"path", path}}}}) {
            auto [r, spent] = timed(name, args);
            EXPECT_LT(spent, 1s) << c.file << " " << name;
            // A file refused by inspect must be refused with the same text by tile reads and
            // outline; files that read as maps are held here only to the time limit and, for the
            // outline, to longitudes.
            if (!c.inspect.empty()) {
                EXPECT_EQ(r.error, c.inspect) << c.file << " " << name;
            }
            if (r.ok && name == "offline_map_outline") {
                for (const auto& segment : r.value) {
                    for (const auto& point : segment) {
                        EXPECT_LE(std::abs(point[1].get<double>()), 180.0) << c.file;
                    }
                }
            }
        }
    }
    // Nothing of a 900 MB value or an endless view was ever held.
    EXPECT_LT(peak_rss_kib() - rss_before, 200 * 1024);
    // Every file of the corpus is in the table.
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus / "sqlite")) {
        // A file added to the corpus without a row in the table fails here.
        EXPECT_TRUE(seen.count(entry.path().filename().string())) << entry.path();
    }
}

TEST_F(HostileMaps, AbsurdNumbersAreKeptToTheTileGrid) {
    // Zooms of -5 and 1,000,000 and bounds of ±1e308 in the metadata: the
    // one tile tells instead (zoom 2, column 1, TMS row 2 = XYZ row 1).
    Reply r = call("inspect_offline_map", {{"path", map("absurd-metadata.mbtiles").string()}});
    // The one stored tile is column 1, XYZ row 1 at zoom 2: that row spans latitudes 0 to
    // 66.51326° and that column longitudes -90 to 0, which the four bounds repeat as north, south,
    // east and west.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["minZoom"], 2);
    EXPECT_EQ(r.value["maxZoom"], 2);
    ASSERT_TRUE(r.value["bounds"].is_array()) << r.value;
    EXPECT_NEAR(r.value["bounds"][0].get<double>(), 66.51326044311186, 1e-9);
    EXPECT_NEAR(r.value["bounds"][1].get<double>(), 0.0, 1e-9);
    EXPECT_NEAR(r.value["bounds"][2].get<double>(), 0.0, 1e-9);
    EXPECT_NEAR(r.value["bounds"][3].get<double>(), -90.0, 1e-9);

    // Tiles at column 10^12 and at -7 lie on no map: bounds, outline and
    // reads see only the tile (2, 5) of zoom 3 (TMS row 2).
    const auto grid = map("off-grid.mbtiles");
    r = call("inspect_offline_map", {{"path", grid.string()}});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(r.value["bounds"].is_array()) << r.value;
    // Column 2 of zoom 3 spans longitudes -90 to -45, since each column there is 45 degrees wide.
    EXPECT_NEAR(r.value["bounds"][2].get<double>(), -45.0, 1e-9);
    EXPECT_NEAR(r.value["bounds"][3].get<double>(), -90.0, 1e-9);
    Reply outline = call("offline_map_outline", {{"path", grid.string()}});
    ASSERT_TRUE(outline.ok) << outline.error;
    // The outline of the single real tile has four entries; the off-grid tiles add nothing.
    EXPECT_EQ(outline.value.size(), 4u) << outline.value;
    struct Read {
        std::int64_t x, y, z;
        bool found;
    };
    // Only (2, 5, 3) is stored. Column 10^12, negative numbers, column 8 (equal to 2^3) and zoom
    // 31 lie off the grid, and each reads as an empty tile rather than an error.
    const Read reads[] = {
        {2, 5, 3, true},
        {1000000000000, 5, 3, false},
        {-7, -7, 3, false},
        {8, 0, 3, false},
        {0, 0, 31, false},
    };
    for (const auto& read : reads) {
        Reply tile = call("read_offline_tile", {{"path", grid.string()}, {"x", read.x}, {"y", read.y}, {"z", read.z}});
        ASSERT_TRUE(tile.ok) << tile.error;
        EXPECT_EQ(!tile.bytes.empty(), read.found) << read.x << "/" << read.y << "/" << read.z;
    }
}

TEST_F(HostileMaps, ATileOverTheLimitIsRefusedUnread) {
    const long rss_before = peak_rss_kib();
    // Stored at zoom 1, column 1, TMS row 1: XYZ row 0.
    Reply r = call("read_offline_tile", {{"path", map("big-tile.mbtiles").string()}, {"x", 1}, {"y", 0}, {"z", 1}});
    // 16777217 is 2^24 + 1 bytes; the refusal comes from the size alone, and peak memory may grow
    // by less than 8 MiB, so the tile is never loaded.
    EXPECT_EQ(r.error, "Тайл в файле карты слишком большой: 16777217 байт");
    EXPECT_LT(peak_rss_kib() - rss_before, 8 * 1024);
    // The small tile beside it still reads.
    r = call("read_offline_tile", {{"path", map("big-tile.mbtiles").string()}, {"x", 0}, {"y", 0}, {"z", 0}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(HostileMaps, BrokenBatchesStoreNothing) {
    struct Case {
        const char* batch;
        const char* format;
        std::string error;  // empty: stored
    };
    // Each batch goes to a fresh writer file; the error says why the whole batch was refused, and
    // the tile count reported at close shows whether anything was stored.
    const Case cases[] = {
        {"cut-header", "osmand", "Обрезанная запись тайла"},
        {"zero-length", "osmand", "Некорректная длина тайла"},
        {"length-past-end", "osmand", "Некорректная длина тайла"},
        {"length-4-gib", "osmand", "Некорректная длина тайла"},
        {"negative-x", "osmand", "Некорректные координаты тайла"},
        {"z-31", "osmand", "Некорректные координаты тайла"},
        {"x-2-pow-z", "osmand", "Некорректные координаты тайла"},
        {"y-int32-max", "osmand", "Некорректные координаты тайла"},
        {"x-int32-max-z-0", "osmand", "Некорректные координаты тайла"},
        {"locus-level-minus-20", "locus", "Некорректные координаты тайла"},
        {"good-then-bad", "osmand", "Некорректные координаты тайла"},
        // Level 3 of a "locus" file is zoom 14: column 8 fits there.
        {"x-2-pow-z", "locus", ""},
        {"many-records", "osmand", ""},
    };
    std::set<std::string> seen;
    for (const auto& c : cases) {
        seen.insert(c.batch);
        const auto target = map(std::string(c.batch) + "-" + c.format + ".sqlitedb");
        // Every writer is opened for zooms 0 to 18 in the batch's format, so the same record can
        // be valid in one format and not in the other.
        Reply opened = call("offline_writer_open", {{"path", target.string()}, {"format", c.format}, {"zMin", 0}, {"zMax", 18}});
        ASSERT_TRUE(opened.ok) << opened.error;
        const auto handle = opened.value.get<std::uint64_t>();
        const std::string body = test::read_file(kCorpus / "batches" / (std::string(c.batch) + ".bin"));
        const auto began = std::chrono::steady_clock::now();
        Reply r = put(handle, body);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << c.batch;
        // good-then-bad must fail as a whole: its valid first record is not stored either, as the
        // count of zero at close shows.
        EXPECT_EQ(r.error, c.error) << c.batch << " " << c.format;
        // With keep set to true the file stays, and the reply's value is the number of tiles
        // stored in it.
        Reply closed = call("offline_writer_close", {{"handle", handle}, {"keep", true}});
        // A refused batch leaves the file without a tile; 64 distinct tiles of
        // zoom 3 among the many records.
        const std::int64_t expected = !c.error.empty() ? 0 : std::string(c.batch) == "many-records" ? 64 : 1;
        EXPECT_EQ(closed.value, expected) << c.batch;
    }
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus / "batches")) {
        // Batch files are matched by their name without the .bin extension, so every batch in the
        // corpus needs a row in the table.
        EXPECT_TRUE(seen.count(entry.path().stem().string())) << entry.path();
    }
}
