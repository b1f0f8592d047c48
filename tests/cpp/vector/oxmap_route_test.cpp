/*
 * Checks the map server's answers against small MBTiles databases, built-in style assets and a
 * downloaded style pack. Each test writes databases into a temporary folder and then calls
 * answer_oxmap through the fixture's get. It reads back the status, body, content type and
 * headers. The fixture shares one ConnectionCache across requests, so the later tests can check
 * which databases stay open, how a renamed-over file is handled and how parallel requests behave.
 * The pack folder comes through a callback that is read on every request, so setting pack partway
 * through a test changes which assets are served.
 */
#include "vector/oxmap_route.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/gzip.h"
#include "support/mbtiles.h"
#include "support/temp_dir.h"
#include "vector/tile_lookup.h"

using namespace oxd;
using namespace oxd::vector;

namespace {

// Metadata that marks a database as vector tiles, with no scheme given.
const std::map<std::string, std::string> kVector = {{"format", "pbf"}};

class OxmapRouteTest : public ::testing::Test {
protected:
    test::TempDir dir;
    ConnectionCache cache;
    std::optional<std::filesystem::path> pack;
    // The members are declared in this order so that dir, cache and pack already exist when
    // sources captures them. The lambda reads pack at call time rather than copying it.
    OxmapSources sources{dir.path(), &cache, [this] { return pack; }};

    shell::RouteResponse get(const std::string& path) { return answer_oxmap(sources, path); }
};

}  // namespace

// With the default TMS scheme, row = 2^z − 1 − y. For /3/1/2 that is 8 − 1 − 2 = 5, so the body is
// "tms-row-5". With scheme XYZ, y = 2 is used as stored, so the body is "xyz-row-2". At zoom 0
// both schemes give row 0.
TEST_F(OxmapRouteTest, RowsFollowTheSchemeOfTheDatabase) {
    // Each tile names its stored row, so a wrong flip shows as another body.
    test::write_mbtiles(dir / "tms.mbtiles", kVector, {{0, 0, 0, "z0"}, {3, 1, 5, "tms-row-5"}, {3, 1, 2, "row-2"}});
    test::write_mbtiles(dir / "xyz.mbtiles", {{"format", "pbf"}, {"scheme", "XYZ"}},
                        {{0, 0, 0, "z0"}, {3, 1, 5, "row-5"}, {3, 1, 2, "xyz-row-2"}});
    struct Case {
        const char* path;
        const char* body;
    };
    for (const Case& c : {Case{"/vector/tms/0/0/0.pbf", "z0"}, Case{"/vector/xyz/0/0/0.pbf", "z0"},
                          Case{"/vector/tms/3/1/2.pbf", "tms-row-5"}, Case{"/vector/xyz/3/1/2.pbf", "xyz-row-2"}}) {
        auto r = get(c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        EXPECT_EQ(r.content_type, "application/x-protobuf");
        EXPECT_EQ(r.headers["Access-Control-Allow-Origin"], "*");
        EXPECT_EQ(r.headers["Cache-Control"], "no-store");
    }
}

TEST_F(OxmapRouteTest, VectorTileAnswers) {
    // One byte over the inflated limit must be refused, while exactly the limit must still be
    // served.
    const std::string bomb = gzip(std::string(kInflatedTileLimit + 1, 'x'));
    const std::string exactly = gzip(std::string(kInflatedTileLimit, 'y'));
    std::string broken = gzip("a vector tile");
    // Cutting six bytes from the end leaves the gzip trailer incomplete, so inflating stops with
    // an unexpected end of stream.
    broken.resize(broken.size() - 6);
    test::write_mbtiles(dir / "a.mbtiles", kVector,
                        {{1, 0, 1, gzip("inflated")}, {1, 1, 1, "plain"}, {2, 0, 3, bomb}, {2, 1, 3, exactly},
                         {2, 2, 3, broken}, {2, 3, 3, std::string(kStoredTileLimit + 1, 'z')}});
    test::write_mbtiles(dir / "raster.mbtiles", {{"format", "png"}}, {});
    test::write_file(dir / "junk.mbtiles", "not a database at all, just text");

    struct Case {
        const char* path;
        int status;
        std::string body;
    };
    // Request /1/0/0 maps to stored row 2^1 − 1 − 0 = 1, which is where the gzipped "inflated" row
    // sits. Request /1/0/1 maps to row 0, which was never written. The 422 for the oversize stored
    // row reports its byte count, kStoredTileLimit + 1.
    const Case cases[] = {
        {"/vector/a/1/0/0.pbf", 200, "inflated"},
        {"/vector/a/1/1/0.pbf", 200, "plain"},
        {"/vector/a/1/0/1.pbf", 200, ""},  // absent: an empty tile
        {"/vector/a/2/0/0.pbf", 422, "распакованный тайл слишком большой"},
        {"/vector/a/2/1/0.pbf", 200, std::string(kInflatedTileLimit, 'y')},
        {"/vector/a/2/2/0.pbf", 422, "повреждённый gzip: unexpected end of stream"},
        {"/vector/a/2/3/0.pbf", 422, "тайл слишком большой: 8388609 байт"},
        {"/vector/missing/0/0/0.pbf", 404, "нет файла"},
        {"/vector/raster/0/0/0.pbf", 422, "не та карта: format=png, нужен pbf"},
        {"/vector/junk/0/0/0.pbf", 422, "карта не открылась"},
        {"/vector/a/25/0/0.pbf", 400, "bad oxmap request"},
    };
    for (const auto& c : cases) {
        auto r = get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_TRUE(r.body == c.body) << c.path << ": " << r.body.substr(0, 80);
        // The bytes come from a file: never taken for a page or a script.
        EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff") << c.path;
    }
    // Error answers are plain text rather than protobuf.
    EXPECT_EQ(get("/vector/a/25/0/0.pbf").content_type, "text/plain");
}

// Terrain lives under /extra and uses the same row flip: /1/1/1 maps to stored row 0. An absent
// tile gives 204 here, not the empty 200 of vector tiles. A format mismatch gives 404 here, not
// 422.
TEST_F(OxmapRouteTest, TerrainAnswers) {
    test::write_mbtiles(dir / "k.dem.mbtiles", {{"format", "png"}}, {{1, 1, 0, "\x89PNG dem"}});
    test::write_mbtiles(dir / "k.slope.mbtiles", {{"format", "pbf"}}, {});
    struct Case {
        const char* path;
        int status;
        const char* body;
        const char* type;
    };
    const Case cases[] = {
        {"/extra/k.dem/1/1/1.png", 200, "\x89PNG dem", "image/png"},
        {"/extra/k.dem/1/0/0.png", 204, "", "image/png"},
        {"/extra/k.slope/0/0/0.png", 404, "не та карта: format=pbf, нужен png", "text/plain"},
        {"/extra/none.dem/0/0/0.png", 404, "нет файла", "text/plain"},
    };
    for (const auto& c : cases) {
        auto r = get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        EXPECT_EQ(r.content_type, c.type) << c.path;
        EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff") << c.path;
    }
}

TEST_F(OxmapRouteTest, WithoutTheMapFolderTilesAreNotServed) {
    // A vector folder that does not exist gives a 404 for every tile.
    sources.vector_dir = dir / "gone";
    auto r = get("/vector/a/0/0/0.pbf");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "no maps dir");
}

TEST_F(OxmapRouteTest, AssetsComeFromTheActivePackThenTheBuiltInOnes) {
    // Without a downloaded pack: the built-in files.
    auto builtin = get("/assets/manifest.json");
    EXPECT_EQ(builtin.status, 200);
    EXPECT_EQ(builtin.content_type, "application/json");
    // The built-in manifest carries version 19, so its answer can be told apart from the pack's
    // version 20.
    EXPECT_NE(builtin.body.find("\"version\": 19"), std::string::npos);

    pack = dir / "stylepack" / "v20";
    test::write_file(*pack / "manifest.json", "{\"version\":20}");
    test::write_file(*pack / "sprites/x.png", "png bytes");
    EXPECT_EQ(get("/assets/manifest.json").body, "{\"version\":20}");
    auto sprite = get("/assets/sprites/x.png");
    EXPECT_EQ(sprite.body, "png bytes");
    EXPECT_EQ(sprite.content_type, "image/png");
    EXPECT_EQ(sprite.headers["X-Content-Type-Options"], "nosniff");
    // Not in the pack: the built-in file.
    EXPECT_EQ(get("/assets/sprites/osm-liberty.json").status, 200);

    // A glyph range that has no file still gets a 200 with an empty protobuf body. A missing asset
    // of any other kind is a 404.
    auto glyphs = get("/assets/fonts/Roboto%20Regular/9999-10254.pbf");
    EXPECT_EQ(glyphs.status, 200);
    EXPECT_EQ(glyphs.body, "");
    EXPECT_EQ(glyphs.content_type, "application/x-protobuf");
    auto missing = get("/assets/nothing.json");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
    // A ".." segment and an empty segment are both refused as bad requests.
    EXPECT_EQ(get("/assets/../x.json").status, 400);
    EXPECT_EQ(get("/assets/a//b.json").body, "bad oxmap request");
}

TEST_F(OxmapRouteTest, BuiltInGlyphRangesCoverRussianLabelsInEveryStack) {
    // The renderer asks one range per block of 256 code points a label uses:
    // Latin digits, Cyrillic letters and dashes/quotes must all be there.
    for (const char* stack : {"Roboto%20Regular", "Roboto%20Medium", "Roboto%20Condensed%20Italic"}) {
        // These are the Unicode blocks U+0000–00FF, U+0100–01FF, U+0400–04FF (Cyrillic) and
        // U+2000–20FF (general punctuation). Requiring more than 10000 bytes tells real glyph data
        // apart from the empty answer used for absent ranges.
        for (const char* range : {"0-255", "256-511", "1024-1279", "8192-8447"}) {
            const std::string path = std::string("/assets/fonts/") + stack + "/" + range + ".pbf";
            auto r = get(path);
            EXPECT_EQ(r.status, 200) << path;
            EXPECT_EQ(r.content_type, "application/x-protobuf") << path;
            EXPECT_GT(r.body.size(), 10000u) << path;
        }
    }
}

// The cache holds eight databases. Opening m0–m7 fills it, touching m0 again makes m1 the least
// recently used, and opening m8 evicts m1. cached_paths lists the least recent entry first (m2)
// and the most recent last (m8).
TEST_F(OxmapRouteTest, TheNinthDatabaseClosesTheLeastRecentlyUsed) {
    for (int i = 0; i < 9; ++i) {
        test::write_mbtiles(dir / ("m" + std::to_string(i) + ".mbtiles"), kVector, {{0, 0, 0, "t"}});
    }
    for (int i = 0; i < 8; ++i) ASSERT_EQ(get("/vector/m" + std::to_string(i) + "/0/0/0.pbf").status, 200);
    ASSERT_EQ(get("/vector/m0/0/0/0.pbf").status, 200);  // m0 becomes the most recent
    ASSERT_EQ(get("/vector/m8/0/0/0.pbf").status, 200);
    auto cached = cache.cached_paths();
    ASSERT_EQ(cached.size(), 8u);
    EXPECT_EQ(std::count(cached.begin(), cached.end(), (dir / "m1.mbtiles").string()), 0);
    EXPECT_EQ(cached.front(), (dir / "m2.mbtiles").string());
    EXPECT_EQ(cached.back(), (dir / "m8.mbtiles").string());
}

TEST_F(OxmapRouteTest, AReplacedFileIsReadAfresh) {
    test::write_mbtiles(dir / "a.mbtiles", kVector, {{0, 0, 0, "old"}});
    ASSERT_EQ(get("/vector/a/0/0/0.pbf").body, "old");
    // A new file of another size, renamed over the cached one.
    test::write_mbtiles(dir / "next.tmp", kVector, {{0, 0, 0, "new tile, longer"}, {1, 0, 0, std::string(5000, 'p')}});
    std::filesystem::rename(dir / "next.tmp", dir / "a.mbtiles");
    EXPECT_EQ(get("/vector/a/0/0/0.pbf").body, "new tile, longer");
}

TEST_F(OxmapRouteTest, ManyRequestsForOneDatabaseAreAllAnswered) {
    // The renderer asks for a screenful of tiles of one area at once.
    std::vector<test::TileRow> rows;
    // At zoom 4, request y = 0 maps to stored row 2^4 − 1 − 0 = 15. Each column holds a different
    // letter, so any mix-up between threads shows in the body.
    for (int x = 0; x < 16; ++x) rows.push_back({4, x, 15, gzip(std::string(20000, char('a' + x)))});
    test::write_mbtiles(dir / "a.mbtiles", kVector, rows);
    std::vector<std::future<std::vector<shell::RouteResponse>>> clients;
    for (int x = 0; x < 16; ++x) {
        // Sixteen threads each make twenty requests against one shared cached connection.
        clients.push_back(std::async(std::launch::async, [this, x] {
            std::vector<shell::RouteResponse> answers;
            for (int round = 0; round < 20; ++round) answers.push_back(get("/vector/a/4/" + std::to_string(x) + "/0.pbf"));
            return answers;
        }));
    }
    for (int x = 0; x < 16; ++x) {
        for (const auto& r : clients[x].get()) {
            ASSERT_EQ(r.status, 200) << r.body;
            ASSERT_EQ(r.body, std::string(20000, char('a' + x)));
        }
    }
}
