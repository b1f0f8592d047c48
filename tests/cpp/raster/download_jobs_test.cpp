/*
 * Checks the pure helpers behind tile downloads. tile_url fills a URL template from a tile's
 * column, row and zoom, and tile_quadkey and tile_subdomain give the parts it fills in.
 * tile_touches_polygon decides whether a tile meets an area, and detect_image_type names a
 * response by its first bytes.
 */
#include "raster/download_jobs.h"

#include <gtest/gtest.h>

#include "raster/image_type.h"

using namespace oxd::raster;

TEST(TileUrl, FillsEveryPlaceholderEverywhere) {
    const std::vector<std::string> abc = {"a", "b", "c"};
    struct Case {
        std::string tmpl;
        std::int64_t x, y;
        int z;
        bool tms;
        std::vector<std::string> subdomains;
        std::string url;
    };
    // With tms set, {y} becomes 2^z - 1 - y, so row 2 at zoom 3 gives 8 - 1 - 2 = 5; {x}, {z} and
    // {q} are filled the same way in either case.
    const std::vector<Case> cases = {
        // 1*31 + 2*17 + 3 = 68, 68 mod 3 = 2
        {"http://{s}.t/{z}/{x}/{y}.png", 1, 2, 3, false, abc, "http://c.t/3/1/2.png"},
        {"http://{s}.t/{z}/{x}/{y}.png", 1, 2, 3, false, {}, "http://.t/3/1/2.png"},
        // the TMS row of row 2 at zoom 3 is 5; the subdomain still follows the XYZ row
        {"http://{s}.t/{z}/{x}/{y}.png", 1, 2, 3, true, abc, "http://c.t/3/1/5.png"},
        {"http://t/{q}?x={x}&again={x}", 3, 5, 3, false, {}, "http://t/213?x=3&again=3"},
        // the quadkey uses the unflipped row
        {"http://t/{q}", 3, 5, 3, true, {}, "http://t/213"},
        {"http://t/q{q}/{z}", 0, 0, 0, false, {}, "http://t/q/0"},
        {"http://t/{z}/{x}/{y}", 1000000, 2000000, 21, false, {}, "http://t/21/1000000/2000000"},
    };
    for (const auto& c : cases) {
        // An empty subdomain list leaves {s} empty, a placeholder that appears twice is filled
        // both times, and zoom 0 yields an empty quadkey.
        EXPECT_EQ(tile_url(c.tmpl, c.x, c.y, c.z, c.tms, c.subdomains), c.url) << c.tmpl;
    }
}

TEST(TileUrl, QuadkeysAndSubdomains) {
    // Each quadkey digit takes one bit of x and one of y, from the highest bit down, as the x bit
    // plus twice the y bit: x = 3 (011) and y = 5 (101) give 2, 1, 3.
    EXPECT_EQ(tile_quadkey(3, 5, 3), "213");
    EXPECT_EQ(tile_quadkey(0, 0, 1), "0");
    EXPECT_EQ(tile_quadkey(1, 1, 1), "3");
    EXPECT_EQ(tile_quadkey(0, 1, 2), "02");
    // (0, 0, 0) gives index 0 and so a; with a single subdomain, every tile gets that one.
    EXPECT_EQ(tile_subdomain(1, 2, 3, {"a", "b", "c"}), "c");
    EXPECT_EQ(tile_subdomain(0, 0, 0, {"a", "b", "c"}), "a");
    EXPECT_EQ(tile_subdomain(5, 5, 5, {"only"}), "only");
}

TEST(TileTouchesPolygon, FollowsTheTileEdges) {
    // Zoom 2 tiles are 90 degrees wide; rows 1 and 2 meet at the equator,
    // columns 1 and 2 at the prime meridian.
    const std::vector<LatLng> small_square = {{10, 10}, {10, 20}, {20, 20}, {20, 10}};  // inside tile (2, 1)
    const std::vector<LatLng> big = {{-80, -170}, {-80, 170}, {80, 170}, {80, -170}};   // holds tile (1, 1)
    // Its vertex (6, 5) lies in tile (2, 1), east of the prime meridian, while its first edge
    // along latitude 5 runs from longitude -100 to 100 straight across tile (1, 1).
    const std::vector<LatLng> sliver = {{5, -100}, {5, 100}, {6, 5}};  // crosses tile (1, 1) without a vertex in it
    const std::vector<LatLng> corner_touch = {{0, 0}, {-10, -10}, {-10, 10}};  // a vertex on the corner of four tiles
    struct Case {
        const char* what;
        const std::vector<LatLng>& polygon;
        std::int64_t x, y;
        bool touches;
    };
    const std::vector<Case> cases = {
        {"vertex inside the tile", small_square, 2, 1, true},
        {"far tile", small_square, 0, 0, false},
        {"neighbour below", small_square, 2, 2, false},
        {"tile corners inside the polygon", big, 1, 1, true},
        {"edges cross only", sliver, 1, 1, true},
        {"vertex inside, east", sliver, 2, 1, true},
        {"sliver does not reach the south", sliver, 1, 2, false},
        {"vertex exactly on the corner, north-west tile", corner_touch, 1, 1, true},
        {"vertex exactly on the corner, north-east tile", corner_touch, 2, 1, true},
        {"touching tile south-west", corner_touch, 1, 2, true},
        {"far away", corner_touch, 3, 3, false},
    };
    // All cases use zoom 2, so columns and rows run from 0 to 3, and a vertex exactly on a shared
    // corner counts as touching both tiles north of it.
    for (const auto& c : cases) EXPECT_EQ(tile_touches_polygon(c.x, c.y, 2, c.polygon), c.touches) << c.what;
}

TEST(ImageType, BySignatureOnly) {
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {std::string("\xFF\xD8", 2), "image/jpeg"},
        {std::string("\xFF", 1), kNotAnImage},
        {std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
        {std::string("\x89P\x00\x00", 4), "image/png"},  // broken after the signature: still PNG
        {std::string("\x89PN", 3), kNotAnImage},
        {"RIFF\x01\x02\x03\x04WEBPVP8 ", "image/webp"},
        {"RIFF\x01\x02\x03\x04WEBX", kNotAnImage},
        {"RIFF\x01\x02\x03\x04WEB", kNotAnImage},
        {"<html>404</html>", kNotAnImage},
        {"", kNotAnImage},
        {std::string("\x1f\x8b\x08\x00", 4), kNotAnImage},
    };
    for (const auto& [bytes, type] : cases) {
        // Only the leading bytes decide, so an HTML page or gzip data is not an image, and
        // is_raster_image must agree with detect_image_type in every case.
        EXPECT_EQ(detect_image_type(bytes), type) << bytes;
        EXPECT_EQ(is_raster_image(bytes), type != kNotAnImage) << bytes;
    }
}
