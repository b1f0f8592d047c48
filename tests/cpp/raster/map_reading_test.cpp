/*
 * Exercises reading offline raster maps through the registered commands inspect_offline_map,
 * read_offline_tile and offline_map_outline, through the raster tile route, the open-file cache
 * and the lock wrapper. The MapReading fixture registers every app command on the scripted shell
 * it inherits and keeps the returned routes. Tests build SQLite or MBTiles files in the context's
 * maps folder with the fixture helpers, then call commands by name. Each helper checks its reply
 * with EXPECT, not ASSERT, so a failing case still returns its value and the loops go on to the
 * next case.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <optional>

#include "app/commands.h"
#include "fixtures/raster_maps.h"
#include "core/guarded.h"
#include "raster/map_cache.h"
#include "raster/writer.h"
#include "support/scripted_shell.h"

using namespace oxd;
using namespace oxd::bridge;
using namespace oxd::fixtures;

namespace {

// Latitude of the edge between the first two rows at zoom 2, and the
// northern limit of the grid.
constexpr double kLat66 = 66.51326044311186;
// Both follow from lat = atan(sinh(π·(1 − 2y/2^z))) in degrees: y/2^z = 1/4 (row 1 of 4 at zoom 2)
// gives 66.513°, and y = 0 gives 85.051°.
constexpr double kLat85 = 85.0511287798066;

class MapReading : public ::testing::Test, protected test::ScriptedShell {
protected:
    // The routes returned by register_commands are kept so the route test can call routes.raster
    // directly.
    MapReading() { routes = app::register_commands(registry, t.context, scripted); }

    // Files here lie inside the readable scope; a file under t.dir / "elsewhere" is refused unless
    // granted, as the first test shows.
    std::filesystem::path map(const std::string& name) const { return t.context.folders.maps / name; }

    Reply inspect(const std::filesystem::path& p) { return call("inspect_offline_map", {{"path", p.string()}}); }
    Json info(const std::filesystem::path& p) {
        Reply r = inspect(p);
        EXPECT_TRUE(r.ok) << p << ": " << r.error;
        return r.value;
    }
    // A missing tile is still an ok binary reply, only with empty bytes, which is how the tests
    // check for absence.
    std::string tile(const std::filesystem::path& p, std::int64_t x, std::int64_t y, std::int64_t z) {
        Reply r = call("read_offline_tile", {{"path", p.string()}, {"x", x}, {"y", y}, {"z", z}});
        EXPECT_TRUE(r.ok && r.binary) << r.error;
        return r.bytes;
    }
    Json outline(const std::filesystem::path& p) {
        Reply r = call("offline_map_outline", {{"path", p.string()}});
        EXPECT_TRUE(r.ok) << r.error;
        return r.value;
    }

    app::DoorRoutes routes;
};

// A path as the page's encodeURIComponent writes it into a tile address.
std::string escaped(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unreserved ASCII letters, digits and - _ . ~ pass through; every other byte, each byte of a
    // multi-byte UTF-8 letter included, becomes %XX, so a space gives %20 and '/' gives %2F.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            // c >> 4 picks the high nibble and c & 15 the low one, in uppercase hex: byte 0xD0
            // becomes "%D0".
            out += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return out;
}

// Compares a four-element bounds array with a 1e-9 tolerance; the ASSERTs return from this helper
// only, so the calling test goes on.
void expect_bounds(const Json& bounds, std::array<double, 4> expected) {
    ASSERT_TRUE(bounds.is_array()) << bounds;
    ASSERT_EQ(bounds.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(bounds[i].get<double>(), expected[i], 1e-9) << i;
}

}  // namespace

// Each unusable file must give the same error text from all three commands. missing.sqlitedb is
// never created, and the empty file under elsewhere is refused for scope before anything is read.
TEST_F(MapReading, RefusesWhatIsNoRasterMap) {
    make_mbtiles(map("vector.mbtiles"), {{"format", "pbf"}}, {{0, 0, 0, vector_tile()}});
    make_sqlitedb(map("html.sqlitedb"), {{0, 0, 5, "<html>error</html>"}});
    make_sqlite(map("columns.sqlitedb"), "CREATE TABLE tiles (zoom INTEGER, col INTEGER, row INTEGER, data BLOB);");
    make_sqlite(map("notiles.sqlitedb"), "CREATE TABLE other (a INTEGER);");
    test::write_file(map("text.sqlitedb"), "just some text that is long enough to be no database at all......");
    test::write_file(t.dir / "elsewhere" / "x.sqlitedb", "");
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {map("vector.mbtiles"), "Векторные MBTiles пока не поддерживаются"},
        {map("html.sqlitedb"), "Файл не похож на растровую SQLite-карту"},
        {map("columns.sqlitedb"), "Неизвестная структура SQLite/MBTiles"},
        {map("notiles.sqlitedb"), "Неизвестная структура SQLite/MBTiles"},
        {map("text.sqlitedb"), "file is not a database"},
        {map("missing.sqlitedb"), "Не удалось прочитать файл карты: No such file or directory"},
        {t.dir / "elsewhere" / "x.sqlitedb", "Нет доступа к файлу карты"},
        // a file nobody may read, not even its owner
        {"/proc/sys/vm/drop_caches", "Не удалось открыть SQLite карту: unable to open database file"},
    };
    // Granting the /proc file lets it pass the scope check, so its error comes from SQLite failing
    // to open it rather than from the access rule.
    t.context.scope.grant("/proc/sys/vm/drop_caches");
    for (const auto& c : cases) {
        EXPECT_EQ(inspect(c.path).error, c.error) << c.path;
        EXPECT_EQ(call("read_offline_tile", {{"path", c.path.string()}, {"x", 0}, {"y", 0}, {"z", 0}}).error, c.error);
        EXPECT_EQ(call("offline_map_outline", {{"path", c.path.string()}}).error, c.error);
    }
}

TEST_F(MapReading, DetectsTheZoomConventionFromTheTiles) {
    struct Case {
        const char* name;
        std::vector<StoredTile> tiles;
        bool inverted;
        int min_zoom, max_zoom;
    };
    // Inverted levels read as zoom = 17 − level. For plain-14, x = 9000 fits zoom 14 (9000 < 2^14
    // = 16384) but not the inverted reading, zoom 3 with 8 columns, so the file is plain. For
    // inverted-3 the same x cannot be zoom 3, so level 3 reads as zoom 14. In levels-2-5, levels 2
    // and 5 give zooms 15 and 12.
    const std::vector<Case> cases = {
        // another program's inverted file: finer levels hold larger numbers
        {"levels-2-5.sqlitedb", {named_tile(30000, 10, 2), named_tile(4000, 5, 5)}, true, 12, 15},
        {"plain-14.sqlitedb", {named_tile(9000, 100, 14)}, false, 14, 14},      // 9000 < 16384, 9000 >= 8
        {"inverted-3.sqlitedb", {named_tile(9000, 100, 3)}, true, 14, 14},      // 9000 >= 8: not zoom 3
        {"plain-17.sqlitedb", {named_tile(3, 100, 17)}, false, 17, 17},         // 2^0 = 1 <= 100 < 2^17
        {"plain-two.sqlitedb", {named_tile(1, 1, 9), named_tile(300, 2, 10)}, false, 9, 10},
        {"empty.sqlitedb", {}, true, 0, 16},                                    // levels 1 and 18 assumed
        {"deep.sqlitedb", {named_tile(300000, 0, -1), named_tile(1, 0, 3)}, true, 14, 18},
    };
    for (const auto& c : cases) {
        // The info row lies on purpose: it must not matter.
        make_sqlitedb(map(c.name), c.tiles, 0, 99);
        const Json i = info(map(c.name));
        EXPECT_EQ(i["format"], "rmaps") << c.name;
        EXPECT_EQ(i["scheme"], "xyz") << c.name;
        EXPECT_EQ(i["inverted"], c.inverted) << c.name;
        EXPECT_EQ(i["minZoom"], c.min_zoom) << c.name;
        EXPECT_EQ(i["maxZoom"], c.max_zoom) << c.name;
    }
    // With no tiles there is nothing to derive bounds from, and the mime falls back to PNG.
    EXPECT_EQ(info(map("empty.sqlitedb"))["bounds"], nullptr);
    EXPECT_EQ(info(map("empty.sqlitedb"))["mime"], "image/png");
}

TEST_F(MapReading, ReadsMbtilesMetadataAndFallsBackToTheTiles) {
    // One tile at zoom 1, the north-east quarter: XYZ row 0 is TMS row 1.
    const auto ne_tms = StoredTile{1, 1, 1, webp_tile("ne")};
    const auto ne_xyz = StoredTile{1, 0, 1, jpeg_tile("ne")};
    // Bounds come back as north, south, east, west: the north-east quarter spans lat 0 to 85.05
    // and lng 0 to 180.
    const std::array<double, 4> ne = {kLat85, 0, 180, 0};
    struct Case {
        const char* name;
        std::map<std::string, std::string> metadata;
        std::vector<StoredTile> tiles;
        Json expected;  // without bounds
        std::optional<std::array<double, 4>> bounds;
    };
    // Every MBTiles case expects inverted false; only scheme, mime and the zoom span vary.
    auto expect = [](const char* scheme, const char* mime, int min_zoom, int max_zoom) {
        return Json{{"format", "mbtiles"}, {"scheme", scheme}, {"mime", mime}, {"minZoom", min_zoom},
                    {"maxZoom", max_zoom}, {"inverted", false}};
    };
    // Metadata keys and the scheme value match without regard to case, and zoom text may carry a
    // sign or surrounding spaces ("+1", " 7 "). A bad value falls back to what the tiles show. The
    // MBTiles order west,south,east,north is turned around: -10.5,-20,30,40.25 becomes
    // 40.25,-20,30,-10.5. An empty file takes its mime from the format key and spans zoom 1 to 18.
    const std::vector<Case> cases = {
        {"plain.mbtiles", {}, {ne_tms}, expect("tms", "image/webp", 1, 1), ne},
        {"xyz.mbtiles", {{"SCHEME", "XYZ"}, {"minzoom", "+1"}, {"maxzoom", " 7 "}}, {ne_xyz},
         expect("xyz", "image/jpeg", 1, 7), ne},
        // four letters are no "xyz"; three numbers are no bounds
        {"not-xyz.mbtiles", {{"scheme", "xyz "}, {"bounds", "10, 20, 30"}}, {ne_tms}, expect("tms", "image/webp", 1, 1), ne},
        // "1.5" is no zoom: from the tiles
        {"bounds.mbtiles", {{"bounds", "-10.5,-20,30,40.25"}, {"minzoom", "1.5"}}, {ne_tms},
         expect("tms", "image/webp", 1, 1), std::array<double, 4>{40.25, -20, 30, -10.5}},
        {"empty.mbtiles", {{"format", "JPG"}}, {}, expect("tms", "image/jpeg", 1, 18), std::nullopt},
    };
    for (const auto& c : cases) {
        make_mbtiles(map(c.name), c.metadata, c.tiles);
        Json i = info(map(c.name));
        const Json bounds = i["bounds"];
        // Bounds are taken out before the whole-object compare because they need the tolerance
        // check.
        i.erase("bounds");
        EXPECT_EQ(i, c.expected) << c.name;
        if (c.bounds) {
            expect_bounds(bounds, *c.bounds);
        } else {
            EXPECT_EQ(bounds, nullptr) << c.name;
        }
    }
}

TEST_F(MapReading, FindsTilesInTheFilesOwnAndInForeignNumbering) {
    // zoom 3: the TMS row of XYZ row 2 is 5
    make_mbtiles(map("tms.mbtiles"), {}, {{4, 5, 3, png_tile("tms")}});
    // The metadata says xyz, yet the row stored is the TMS one, 7 − 2 = 5.
    make_mbtiles(map("lying.mbtiles"), {{"scheme", "xyz"}}, {{4, 5, 3, png_tile("lying")}});
    make_sqlitedb(map("own.sqlitedb"), {named_tile(4, 2, 17 - 3), named_tile(100, 100, 17 - 9)});
    make_sqlitedb(map("tms-rows.sqlitedb"), {named_tile(4, 5, 17 - 3), named_tile(100, 100, 17 - 9)});
    // Plain levels 3 and 9, but the row stored for XYZ row 2 is the TMS row 5.
    make_sqlitedb(map("tms-plain-level.sqlitedb"), {named_tile(4, 5, 3), named_tile(300, 300, 9)});
    struct Case {
        const char* name;
        std::string image;
    };
    const std::vector<Case> cases = {
        {"tms.mbtiles", png_tile("tms")},
        {"lying.mbtiles", png_tile("lying")},  // the second query, with the other row
        {"own.sqlitedb", png_tile(tile_payload(4, 2, 14))},
        {"tms-rows.sqlitedb", png_tile(tile_payload(4, 5, 14))},        // third attempt
        {"tms-plain-level.sqlitedb", png_tile(tile_payload(4, 5, 3))},  // plain file, TMS rows: third attempt
    };
    // Each file must answer (4, 2, 3). It must return empty for row 3, whose TMS row 4 is never
    // stored, and return empty rather than fail for zoom 31.
    for (const auto& c : cases) {
        EXPECT_EQ(tile(map(c.name), 4, 2, 3), c.image) << c.name;
        EXPECT_EQ(tile(map(c.name), 4, 3, 3), "") << c.name;
        EXPECT_EQ(tile(map(c.name), 4, 2, 31), "") << c.name;
    }
    // An inverted file whose level 3 holds zoom 3 tiles: the fourth attempt.
    make_sqlitedb(map("mixed.sqlitedb"), {named_tile(4, 5, 3), named_tile(1000, 1000, 2)});
    // Column 1000 cannot exist at zoom 2, which has 4 columns, so the file reads as inverted, yet
    // its level 3 holds the zoom 3 tile.
    ASSERT_EQ(info(map("mixed.sqlitedb"))["inverted"], true);
    EXPECT_EQ(tile(map("mixed.sqlitedb"), 4, 2, 3), png_tile(tile_payload(4, 5, 3)));
}

// An outline is a list of edges, each a pair of [lat, lng] points, drawn at one zoom; tile edges
// lying on one line join into a single segment.
TEST_F(MapReading, OutlinesMergeCollinearEdges) {
    make_sqlitedb(map("one.sqlitedb"), {named_tile(1, 1, 2), named_tile(300, 300, 9)});  // plain, zooms 2-9
    make_sqlitedb(map("ell.sqlitedb"), {named_tile(1, 1, 2), named_tile(2, 1, 2), named_tile(1, 2, 2), named_tile(0, 0, 1)});
    const Json one = outline(map("one.sqlitedb"));
    // zoom 9 is the finest: a single tile there
    ASSERT_EQ(one.size(), 4u);
    const double n = 512;
    // Column x at zoom 9 starts at x/512·360 − 180: column 300 at 30.9375° and column 301 at
    // 31.640625°.
    const double lng300 = 300 / n * 360 - 180, lng301 = 301 / n * 360 - 180;
    // The first edge runs west to east along a row edge; the third and fourth edges are the west
    // and east sides.
    EXPECT_NEAR(one[0][0][1].get<double>(), lng300, 1e-9);
    EXPECT_NEAR(one[0][1][1].get<double>(), lng301, 1e-9);
    EXPECT_NEAR(one[2][0][1].get<double>(), lng300, 1e-9);
    EXPECT_NEAR(one[3][0][1].get<double>(), lng301, 1e-9);

    // At zoom 2, tiles (1,1), (2,1) and (1,2) form an L over lng −90..90 and lat −66.51..66.51,
    // and the coarser zoom 1 tile plays no part. The top edges of the two upper tiles join into
    // one from −90 to 90, which leaves three horizontal and three vertical edges.
    const Json ell = outline(map("ell.sqlitedb"));
    const Json expected = {
        {{kLat66, -90}, {kLat66, 90}},  {{0, 0}, {0, 90}},     {{-kLat66, -90}, {-kLat66, 0}},
        {{kLat66, -90}, {-kLat66, -90}}, {{0, 0}, {-kLat66, 0}}, {{kLat66, 90}, {0, 90}},
    };
    ASSERT_EQ(ell.size(), expected.size()) << ell;
    for (std::size_t s = 0; s < expected.size(); ++s) {
        for (int p = 0; p < 2; ++p) {
            for (int k = 0; k < 2; ++k) {
                EXPECT_NEAR(ell[s][p][k].get<double>(), expected[s][p][k].get<double>(), 1e-9) << s << " " << ell[s];
            }
        }
    }
}

TEST_F(MapReading, OutlinesUseTheFinestZoomWithAtMost40000Tiles) {
    // Fills a side × side block of tiles from (0, 0) at zoom z.
    auto square = [](std::int64_t side, std::int64_t z, std::vector<StoredTile>& out) {
        for (std::int64_t x = 0; x < side; ++x) {
            for (std::int64_t y = 0; y < side; ++y) out.push_back({x, y, z, png_tile("")});
        }
    };
    std::vector<StoredTile> exact, over;
    square(200, 10, exact);  // 40,000 tiles
    square(2, 9, exact);
    square(201, 10, over);   // 40,401 tiles
    square(2, 9, over);
    make_sqlitedb(map("exact.sqlitedb"), exact);
    make_sqlitedb(map("over.sqlitedb"), over);
    // Exactly 40,000 tiles keep zoom 10: the block's east edge is column 200, and 200/1024·360 −
    // 180 = −109.6875°.
    const Json e = outline(map("exact.sqlitedb"));
    ASSERT_EQ(e.size(), 4u);
    EXPECT_NEAR(e[0][1][1].get<double>(), 200.0 / 1024 * 360 - 180, 1e-9);
    // At 40,401 tiles, zoom 10 gives way to zoom 9, whose 2×2 block ends at column 2: −178.59375°.
    const Json o = outline(map("over.sqlitedb"));
    ASSERT_EQ(o.size(), 4u);
    EXPECT_NEAR(o[0][1][1].get<double>(), 2.0 / 512 * 360 - 180, 1e-9);

    // Zoom 31 taken from the metadata is refused rather than outlined.
    make_mbtiles(map("deep.mbtiles"), {{"minzoom", "31"}, {"maxzoom", "31"}}, {{0, 0, 31, png_tile("")}});
    EXPECT_EQ(call("offline_map_outline", {{"path", map("deep.mbtiles").string()}}).error, "Некорректный zoom карты");
    // The metadata claims zooms 3 to 4 while the only tile sits at zoom 7, so the outline is empty
    // rather than an error.
    make_mbtiles(map("none.mbtiles"), {{"minzoom", "3"}, {"maxzoom", "4"}}, {{0, 0, 7, png_tile("")}});
    EXPECT_EQ(outline(map("none.mbtiles")), Json::array());
}

TEST(OfflineMapCache, KeepsFourFilesAndReopensChangedOnes) {
    test::TempDir dir;
    raster::OfflineMapCache cache;
    std::vector<std::string> keys;
    // The cache holds four open files keyed by canonical path and lists them from least to most
    // recently used. The open order m0, m1, m2, m0, m3, m4 leaves m1 the oldest when m4 arrives,
    // so m1 is dropped.
    for (int i = 0; i < 5; ++i) {
        const auto p = dir / ("m" + std::to_string(i) + ".sqlitedb");
        make_sqlitedb(p, {named_tile(i, i, 10)});
        cache.open(p);
        keys.push_back(std::filesystem::canonical(p).string());
        if (i == 2) cache.open(dir / "m0.sqlitedb");  // m0 becomes the most recent: m1 is now the oldest
    }
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{keys[2], keys[0], keys[3], keys[4]}));

    // A file rewritten between two reads: the second read sees the new file.
    const auto p = dir / "m0.sqlitedb";
    EXPECT_EQ(cache.open(p).info.min_zoom, 7);  // one inverted level 10: zoom 7
    std::filesystem::remove(p);
    make_sqlitedb(p, {named_tile(1, 1, 2), named_tile(2, 2, 3)});
    // The write time moves two seconds ahead so the rewrite shows in the file's time even when it
    // lands within the same clock tick.
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + std::chrono::seconds(2));
    const auto& reopened = cache.open(p);
    EXPECT_FALSE(reopened.info.inverted);
    EXPECT_EQ(reopened.info.min_zoom, 2);
    // The changed file replaces its own entry, so the count stays at four.
    EXPECT_EQ(cache.keys().size(), 4u);
}

TEST(RasterLocks, AnUnusableLockIsReportedNotFatal) {
    // Each Guarded value carries the error text given here. After a callback throws, the next
    // with() call, even a harmless one, must throw CommandError with that text; if it returns
    // normally the lambda yields "" and the check fails.
    Guarded<raster::OfflineMapCache> cache(raster::kMapCacheLockText);
    Guarded<raster::WriterRegistry> writers(raster::kWriterLockText);
    auto answer_after_a_fault = [](auto& guarded) -> std::string {
        try {
            guarded.with([](auto&) -> int { throw std::runtime_error("fault"); });
        } catch (const std::runtime_error&) {
        }
        try {
            guarded.with([](auto&) { return 0; });
        } catch (const CommandError& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(answer_after_a_fault(cache), "Кэш офлайн-карт недоступен");
    EXPECT_EQ(answer_after_a_fault(writers), "writer lock");
}

// The image route the page's map layers load their tiles from: the same
// files, scope and reading as read_offline_tile, told apart by status.
TEST_F(MapReading, TheTileRouteServesWhatTheCommandReads) {
    // Column 5 holds raw HTML rather than a fixture image, for the octet-stream case; the copy
    // under elsewhere lies outside the scope.
    make_sqlitedb(map("own.sqlitedb"), {named_tile(4, 2, 17 - 3), {5, 2, 17 - 3, "<html>not an image</html>"}});
    make_mbtiles(map("Поле и лес.mbtiles"), {}, {{4, 5, 3, jpeg_tile("tms")}});
    make_sqlitedb(t.dir / "elsewhere" / "x.sqlitedb", {named_tile(4, 2, 17 - 3)});
    // Targets read /z/x/y?path=…, so /3/4/2 asks for zoom 3, column 4, row 2.
    const auto own = escaped(map("own.sqlitedb").string());
    struct Case {
        std::string target;
        int status;
        std::string type;
        std::string body;
    };
    // The status tells the cases apart: 200 with the tile, 204 for a missing or off-grid tile, 403
    // for scope and control-character refusals, and 422 for a file that cannot be read. A target
    // that is not three non-negative numbers with a non-empty path gets 400. The appended \x01
    // travels as %01 and is refused once decoded.
    const std::vector<Case> cases = {
        {"/3/4/2?path=" + own, 200, "image/png", png_tile(tile_payload(4, 2, 14))},
        // TMS rows, a name with spaces and Cyrillic letters; the page key is the door's
        {"/3/4/2?key=abc&path=" + escaped(map("Поле и лес.mbtiles").string()), 200, "image/jpeg", jpeg_tile("tms")},
        // outside bytes that are no image go out as bytes, never as a page
        {"/3/5/2?path=" + own, 200, "application/octet-stream", "<html>not an image</html>"},
        // a tile the file does not have, and one off the grid
        {"/3/4/3?path=" + own, 204, "", ""},
        {"/31/4/2?path=" + own, 204, "", ""},
        {"/3/4/2?path=" + escaped((t.dir / "elsewhere" / "x.sqlitedb").string()), 403, "text/plain; charset=utf-8",
         "Нет доступа к файлу карты"},
        {"/3/4/2?path=" + escaped(map("own.sqlitedb").string() + "\x01"), 403, "text/plain; charset=utf-8",
         "Путь содержит недопустимый управляющий символ (код 1)"},
        {"/3/4/2?path=" + escaped(map("missing.sqlitedb").string()), 422, "text/plain; charset=utf-8",
         "Не удалось прочитать файл карты: No such file or directory"},
        {"/3/4/2", 400, "text/plain; charset=utf-8", "Неверный адрес тайла"},
        {"/3/4?path=" + own, 400, "text/plain; charset=utf-8", "Неверный адрес тайла"},
        {"/3/4/2/1?path=" + own, 400, "text/plain; charset=utf-8", "Неверный адрес тайла"},
        {"/3/-4/2?path=" + own, 400, "text/plain; charset=utf-8", "Неверный адрес тайла"},
        {"/3/4/2?path=", 400, "text/plain; charset=utf-8", "Неверный адрес тайла"},
    };
    ASSERT_TRUE(routes.raster);
    for (const auto& c : cases) {
        const shell::RouteResponse r = routes.raster(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.content_type, c.type) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
        // Every answer, errors and empty ones included, carries nosniff and no-store.
        EXPECT_EQ(r.headers.at("X-Content-Type-Options"), "nosniff") << c.target;
        EXPECT_EQ(r.headers.at("Cache-Control"), "no-store") << c.target;
    }
    // The command reads the same bytes.
    EXPECT_EQ(tile(map("own.sqlitedb"), 4, 2, 3), png_tile(tile_payload(4, 2, 14)));
}
