/*
 * Tests the two path checks. parse_oxmap_path turns a request path into one of three variants
 * (vector tile, terrain tile or asset name) or into nothing when the path is refused.
 * is_safe_relative_path judges a relative file name. Each table row states the expected outcome,
 * so a new rule can be added as one more row.
 */
#include "vector/oxmap_path.h"

#include <gtest/gtest.h>

using namespace oxd::vector;

TEST(OxmapPath, TileAddressesAndTheirLimits) {
    struct Case {
        const char* path;
        bool ok;
        int z;
        std::uint32_t x, y;
    };
    // Zoom runs from 0 to 24, and x and y must be below 2^z. At z=3 there are 8 columns, so 7
    // passes and 8 is refused, while at z=24 the largest is 16777215. A query after ".pbf" is
    // ignored, a leading '+' is accepted, and a ten-digit number is refused even when its value is
    // 1.
    const Case cases[] = {
        {"/vector/a/0/0/0.pbf", true, 0, 0, 0},
        {"/vector/a/3/7/2.pbf?v=17", true, 3, 7, 2},
        {"/vector/russia-overview/+4/+15/3.pbf", true, 4, 15, 3},
        {"/vector/a/24/16777215/16777215.pbf", true, 24, 16777215, 16777215},
        {"/vector/a/25/0/0.pbf", false, 0, 0, 0},            // deeper than zoom 24
        {"/vector/a/3/8/0.pbf", false, 0, 0, 0},             // x = 2^z
        {"/vector/a/3/0/8.pbf", false, 0, 0, 0},             // y = 2^z
        {"/vector/a/0000000001/0/0.pbf", false, 0, 0, 0},    // ten digits
        {"/vector/a/-1/0/0.pbf", false, 0, 0, 0},
        {"/vector/a/1/0/0.png", false, 0, 0, 0},
        {"/vector/A/1/0/0.pbf", false, 0, 0, 0},             // upper case id
        {"/vector/a.b/1/0/0.pbf", false, 0, 0, 0},
        {"/vector/a/1/0/0/0.pbf", false, 0, 0, 0},
        {"/vector/a/1/0.pbf", false, 0, 0, 0},
        {"/vector/%61/1/0/0.pbf", true, 1, 0, 0},            // escapes are decoded first
        {"/vector/a/1/0/%zz.pbf", false, 0, 0, 0},
        {"/vector/a/1/0/0.pbf%", false, 0, 0, 0},
        {"/tiles/a/1/0/0.pbf", false, 0, 0, 0},
        {"/", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto parsed = parse_oxmap_path(c.path);
        // The ASSERT stops the test before std::get, which would throw on a missing value or a
        // different variant.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.path;
        if (!c.ok) continue;
        const auto& tile = std::get<VectorTileRequest>(*parsed);
        EXPECT_EQ(tile.z, c.z) << c.path;
        EXPECT_EQ(tile.x, c.x) << c.path;
        EXPECT_EQ(tile.y, c.y) << c.path;
    }
}

TEST(OxmapPath, TerrainLayers) {
    // The segment "<id>.<kind>" is split at the dot, giving id "kasimov" and kind "dem". Only
    // "dem" and "slope" are accepted, and only with ".png".
    auto dem = parse_oxmap_path("/extra/kasimov.dem/2/1/3.png");
    ASSERT_TRUE(dem);
    EXPECT_EQ(std::get<TerrainTileRequest>(*dem).id, "kasimov");
    EXPECT_EQ(std::get<TerrainTileRequest>(*dem).kind, "dem");
    EXPECT_EQ(std::get<TerrainTileRequest>(*parse_oxmap_path("/extra/a.slope/0/0/0.png")).kind, "slope");
    for (const char* bad : {"/extra/a.hillshade/0/0/0.png", "/extra/a/0/0/0.png", "/extra/a.dem/0/0/0.pbf",
                            "/extra/.dem/0/0/0.png"}) {
        EXPECT_FALSE(parse_oxmap_path(bad)) << bad;
    }
    // 65 characters of id is refused while 64 is accepted, so the id limit is 64.
    const std::string long_id(65, 'a');
    EXPECT_FALSE(parse_oxmap_path("/extra/" + long_id + ".dem/0/0/0.png"));
    EXPECT_TRUE(parse_oxmap_path("/extra/" + long_id.substr(1) + ".dem/0/0/0.png"));
}

TEST(OxmapPath, AssetNames) {
    struct Case {
        const char* path;
        const char* name;  // nullptr: a bad request
    };
    // Names are percent-decoded before checking, and the decoded bytes must be valid UTF-8. The
    // rows test that dot segments, empty segments, backslash, NUL and an overlong slash are all
    // refused after decoding.
    const Case cases[] = {
        {"/assets/style-liberty.json", "style-liberty.json"},
        {"/assets/sprites/osm-liberty@2x.png", "sprites/osm-liberty@2x.png"},
        {"/assets/fonts/Roboto%20Regular/0-255.pbf", "fonts/Roboto Regular/0-255.pbf"},
        {"/assets/fonts/%D0%A8%D1%80%D0%B8%D1%84%D1%82/0-255.pbf", "fonts/Шрифт/0-255.pbf"},
        {"/assets/../x.json", nullptr},
        {"/assets/a//b.json", nullptr},
        {"/assets/a/./b.json", nullptr},
        {"/assets//x.json", nullptr},
        {"/assets/x.js", nullptr},
        {"/assets/a%5Cb.json", nullptr},     // backslash
        {"/assets/a%00b.json", nullptr},     // NUL
        {"/assets/%FF.json", nullptr},       // not UTF-8
        {"/assets/%C0%AF.json", nullptr},    // overlong form of '/'
        {"/assets/", nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = parse_oxmap_path(c.path);
        if (c.name == nullptr) {
            EXPECT_FALSE(parsed) << c.path;
        } else {
            ASSERT_TRUE(parsed) << c.path;
            EXPECT_EQ(std::get<AssetRequest>(*parsed).name, c.name);
        }
    }
    // 196 characters plus ".png" make 200, which is accepted. One more character is refused,
    // matching the 201-character case in is_safe_relative_path below.
    const std::string long_name = std::string(196, 'a') + ".png";
    EXPECT_TRUE(parse_oxmap_path("/assets/" + long_name));
    EXPECT_FALSE(parse_oxmap_path("/assets/a" + long_name));
}

TEST(OxmapPath, SafeRelativePaths) {
    for (const char* good : {"a.json", "sprites/x@2x.png", "fonts/Roboto Regular/0-255.pbf"}) {
        EXPECT_TRUE(is_safe_relative_path(good)) << good;
    }
    // Refused here: an empty name, a leading slash, a backslash, a colon, an empty segment, and
    // any segment starting with a dot. The dot rule covers both hidden names and "..".
    for (const char* bad : {"", "/a.json", "a\\b.json", "c:x.json", "a//b", ".hidden/a.json", "a/.b", "../x.json"}) {
        EXPECT_FALSE(is_safe_relative_path(bad)) << bad;
    }
    EXPECT_FALSE(is_safe_relative_path(std::string(201, 'a')));
}
