/*
 * Checks compose_tile and fetch_and_compose_batch by building solid-colour PNG and JPEG tiles with
 * libpng and libjpeg, composing them, then decoding the result with those same libraries rather
 * than with the composer. Each table case lists the layers bottom first, one opacity per layer and
 * the JPEG flag. It then names the expected kind, the leading bytes and one RGBA value that is
 * checked at three points. The batch test serves the layers over HTTP from a local server and
 * checks each composed tile in the order of its URLs.
 */
#include "tiles/tile_compose.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include "support/test_server.h"

#include <array>
#include <cstdio>
#include <cstdlib>

using namespace oxd::tiles;

namespace {

using Rgba = std::array<int, 4>;

// A tile of one colour, encoded the way tile services send them.
std::string png_tile(Rgba c, int size = 256) {
    // Four bytes per pixel in RGBA order, every pixel set to c, so any point of the tile has the
    // same colour.
    std::vector<unsigned char> px(static_cast<std::size_t>(size) * size * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        for (int k = 0; k < 4; ++k) px[i + k] = static_cast<unsigned char>(c[k]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = size;
    image.height = size;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t n = 0;
    // The first call passes no buffer, so libpng only reports the encoded size in n; the second
    // writes into a buffer of that size and may lower n, which the resize then keeps.
    png_image_write_to_memory(&image, nullptr, &n, 0, px.data(), 0, nullptr);
    std::string out(n, '\0');
    png_image_write_to_memory(&image, out.data(), &n, 0, px.data(), 0, nullptr);
    out.resize(n);
    return out;
}

std::string jpeg_tile(Rgba c) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buf = nullptr;
    unsigned long n = 0;
    jpeg_mem_dest(&info, &buf, &n);
    // Tiles are fixed at 256 by 256 with three components, so the alpha in c is dropped.
    info.image_width = info.image_height = 256;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // One row of the colour is built once and fed for all 256 scanlines.
    std::vector<unsigned char> row(256 * 3);
    for (int x = 0; x < 256; ++x) {
        for (int k = 0; k < 3; ++k) row[3 * x + k] = static_cast<unsigned char>(c[k]);
    }
    while (info.next_scanline < 256) {
        unsigned char* rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest left the encoded bytes in a malloc'd buffer that the caller owns, so they are
    // copied into the string and the buffer is freed.
    std::string out(reinterpret_cast<char*>(buf), n);
    std::free(buf);
    return out;
}

// Decodes a composed tile with libjpeg's or libpng's own reader (not the
// composer's) and answers the pixel at (x, y).
Rgba pixel(const std::string& bytes, int x, int y) {
    // A result starting with the JPEG start-of-image bytes is read with libjpeg; anything else is
    // taken to be PNG.
    if (bytes.rfind("\xFF\xD8\xFF", 0) == 0) {
        jpeg_decompress_struct info{};
        jpeg_error_mgr err{};
        info.err = jpeg_std_error(&err);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        std::vector<unsigned char> row(info.output_width * 3);
        Rgba got{};
        // Every scanline is read, not just row y, so that jpeg_finish_decompress sees a fully
        // consumed image; only the row whose index equals y is kept. JPEG has no alpha, so this
        // branch always answers alpha 255.
        while (info.output_scanline < info.output_height) {
            unsigned char* rows[] = {row.data()};
            const auto line = info.output_scanline;
            jpeg_read_scanlines(&info, rows, 1);
            if (static_cast<int>(line) == y) got = {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        return got;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // The simplified libpng API converts whatever the composer wrote to RGBA; EXPECT_TRUE records
    // a decode failure without leaving the helper.
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> px(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
    // Offset of (x, y) in a tightly packed RGBA buffer; for (128, 77) on a 256-wide tile it is
    // (77·256 + 128)·4 = 79360.
    const auto at = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {px[at], px[at + 1], px[at + 2], px[at + 3]};
}

const std::string kHtml = "<html><body>Service unavailable</body></html>";
// A colour no decode can produce; the cases that expect no image skip the pixel checks, so this
// value is never compared.
const Rgba kNone{-1, -1, -1, -1};

}  // namespace

// Expected pixels are worked out by hand from source-over with the layer's
// opacity times its alpha (what a canvas draws), so they do not come from
// the code under test.
TEST(TileCompose, LayersOverEachOtherWithOpacity) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> layers;
        std::vector<double> opacities;
        bool jpeg;
        ComposedTile::Kind kind;
        const char* magic;  // the output's first bytes
        Rgba want;
        int tolerance;
    };
    const std::string png = "\x89PNG";
    const std::string jpg = "\xFF\xD8\xFF";
    // Worked values: red under blue at 0.5 gives 255·0.5 ≈ 128 in both red and blue; white under
    // black of alpha 128 gives 255·(1 − 128/255) = 127; a base at 0.6 keeps alpha 0.6·255 = 153;
    // grey 128 under white at 0.5 gives 128 + 127·0.5 ≈ 192; black, then red and green each at
    // 0.5, gives red 127.5·0.5 ≈ 64 and green ≈ 128.
    const std::vector<Case> cases = {
        {"opaque overlay at half opacity", {png_tile({255, 0, 0, 255}), png_tile({0, 0, 255, 255})}, {1, 0.5}, false,
         ComposedTile::Kind::Image, "\x89PNG", {128, 0, 128, 255}, 1},
        {"transparent overlay leaves the base as it is", {png_tile({10, 200, 30, 255}), png_tile({255, 255, 255, 0})},
         {1, 1}, false, ComposedTile::Kind::Image, "\x89PNG", {10, 200, 30, 255}, 0},
        {"half-transparent overlay", {png_tile({255, 255, 255, 255}), png_tile({0, 0, 0, 128})}, {1, 1}, false,
         ComposedTile::Kind::Image, "\x89PNG", {127, 127, 127, 255}, 1},
        {"base at partial opacity keeps its alpha", {png_tile({0, 255, 0, 255}), std::nullopt}, {0.6, 1}, false,
         ComposedTile::Kind::Image, "\x89PNG", {0, 255, 0, 153}, 1},
        {"a missing base leaves the overlay alone", {std::nullopt, png_tile({0, 0, 255, 255})}, {1, 0.4}, true,
         ComposedTile::Kind::Image, "\x89PNG", {0, 0, 255, 102}, 1},
        {"a base that is a page of text is left out", {kHtml, png_tile({0, 0, 255, 255})}, {1, 1}, false,
         ComposedTile::Kind::Image, "\x89PNG", {0, 0, 255, 255}, 0},
        {"a cut-off overlay is left out", {png_tile({9, 9, 9, 255}), png_tile({1, 2, 3, 255}).substr(0, 40)}, {1, 1},
         false, ComposedTile::Kind::Image, "\x89PNG", {9, 9, 9, 255}, 0},
        {"JPEG base gives a JPEG tile", {jpeg_tile({128, 128, 128, 255}), png_tile({255, 255, 255, 255})}, {1, 0.5},
         true, ComposedTile::Kind::Image, "\xFF\xD8\xFF", {192, 192, 192, 255}, 3},
        {"three layers in order", {png_tile({0, 0, 0, 255}), png_tile({255, 0, 0, 255}), png_tile({0, 255, 0, 255})},
         {1, 0.5, 0.5}, false, ComposedTile::Kind::Image, "\x89PNG", {64, 128, 0, 255}, 1},
        {"no layer is an image", {std::nullopt, kHtml}, {1, 1}, false, ComposedTile::Kind::Nothing, "", kNone, 0},
        {"empty answers", {std::string(), std::string()}, {1, 1}, false, ComposedTile::Kind::Nothing, "", kNone, 0},
        {"a tile of another size is the page's", {png_tile({1, 1, 1, 255}), png_tile({2, 2, 2, 255}, 512)}, {1, 1},
         false, ComposedTile::Kind::Elsewhere, "", kNone, 0},
        {"a GIF is the page's", {png_tile({1, 1, 1, 255}), std::string("GIF89a\x01\x00\x01\x00", 10)}, {1, 1}, false,
         ComposedTile::Kind::Elsewhere, "", kNone, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The missing-base case asks for JPEG yet expects PNG with a partial alpha of 102, so the
        // flag alone does not decide the format.
        const auto tile = compose_tile(c.layers, c.opacities, c.jpeg);
        ASSERT_EQ(tile.kind, c.kind);
        // Nothing and Elsewhere must both come with an empty byte string; only Image tiles are
        // decoded.
        if (c.kind != ComposedTile::Kind::Image) {
            EXPECT_TRUE(tile.bytes.empty());
            continue;
        }
        ASSERT_EQ(tile.bytes.rfind(c.magic, 0), 0u);
        // Two corners and an interior point are sampled; the inputs are uniform, so all three must
        // show the same colour.
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{128, 77}, std::pair{255, 255}}) {
            const auto got = pixel(tile.bytes, x, y);
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.want[k], c.tolerance) << "channel " << k << " at " << x << "," << y;
        }
    }
}

// Tiles whose layers come from a tile service: each in its own place, a
// layer the service refuses or answers with a page left out, a tile with
// no layer left missing.
TEST(TileCompose, BatchFetchesAndComposesEachTileInItsPlace) {
    oxd::test::TestServer server;
    // Tile t has a red base of t·20, except when t % 4 == 3: then the base answers 404 and the
    // overlay an HTML page, so no layer is an image. Overlays for t % 4 == 1 answer 503 and drop
    // out, leaving the base alone; the other overlays are opaque blue.
    server.http.Get(R"(/base/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int t = std::stoi(req.matches[1]);
        if (t % 4 == 3) {
            res.status = 404;
            return;
        }
        res.set_content(png_tile({t * 20, 0, 0, 255}), "image/png");
    });
    server.http.Get(R"(/over/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int t = std::stoi(req.matches[1]);
        if (t % 4 == 3) res.set_content(kHtml, "text/html");
        else if (t % 4 == 1) res.status = 503;
        else res.set_content(png_tile({0, 0, 255, 255}), "image/png");
    });
    server.start();
    // URLs go tile by tile, base then overlay, so with two opacities the 18 URLs come back as 9
    // tiles.
    std::vector<std::string> urls;
    for (int t = 0; t < 9; ++t) {
        urls.push_back(server.url("/base/" + std::to_string(t)));
        urls.push_back(server.url("/over/" + std::to_string(t)));
    }
    const auto tiles = fetch_and_compose_batch(urls, {1, 0.5}, false, 3);
    ASSERT_EQ(tiles.size(), 9u);
    for (int t = 0; t < 9; ++t) {
        SCOPED_TRACE(t);
        if (t % 4 == 3) {
            EXPECT_EQ(tiles[t].kind, ComposedTile::Kind::Nothing);
            continue;
        }
        ASSERT_EQ(tiles[t].kind, ComposedTile::Kind::Image);
        // Blue at 0.5 over red r gives red (r + 1) / 2 in integer division and blue 128; for t = 6
        // that is (120 + 1) / 2 = 60.
        const Rgba want = t % 4 == 1 ? Rgba{t * 20, 0, 0, 255} : Rgba{(t * 20 + 1) / 2, 0, 128, 255};
        const auto got = pixel(tiles[t].bytes, 5, 5);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1) << "channel " << k;
    }
}
