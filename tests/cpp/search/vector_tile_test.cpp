/*
 * Checks decode_vector_tile on a tile taken from a generated area: its layers, attributes and
 * points decode as written, negative coordinate deltas stay negative, and any prefix or seeded
 * corruption of the bytes either decodes or throws std::runtime_error.
 */
#include "search/vector_tile.h"

#include <gtest/gtest.h>

#include <random>

#include "support/temp_dir.h"
#include "fixtures/vector_area.h"
#include "core/gzip.h"

using namespace oxd::search;

TEST(VectorTile, HostileBytesAreRefusedOrReadWithoutHanging) {
    // Every prefix of a real tile, and seeded random flips of it: each either
    // decodes or throws std::runtime_error, quickly.
    oxd::test::TempDir tmp;
    oxd::test::VectorArea a;
    a.street("Московская улица", 54.8, 39.83);
    a.house("12к1", "Московская улица", "Солотча", 54.8003, 39.8301);
    a.write(tmp / "a.mbtiles");
    SQLite::Database db((tmp / "a.mbtiles").string());
    SQLite::Statement q(db, "select tile_data from tiles limit 1");
    ASSERT_TRUE(q.executeStep());
    // Tiles are stored gzipped, so the raw tile is unpacked first, with output capped at 1 MiB.
    std::string tile = oxd::gunzip(q.getColumn(0).getString(), 1 << 20);

    auto layers = decode_vector_tile(tile);
    // The housenumber layer comes first, and the street's single feature has three points.
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].name, "housenumber");
    EXPECT_EQ(layers[0].attribute(layers[0].features[0], "housenumber"), "12к1");
    EXPECT_EQ(layers[1].features[0].points.size(), 3u);

    // Vertices that go back west and north: negative deltas decode as such.
    oxd::test::VectorArea back;
    back.add({"transportation_name", {{"name", "Обратная"}}, {{54.80, 39.8300}, {54.80, 39.8290}, {54.801, 39.8280}}, 2});
    back.write(tmp / "b.mbtiles");
    SQLite::Database bdb((tmp / "b.mbtiles").string());
    SQLite::Statement bq(bdb, "select tile_data from tiles limit 1");
    ASSERT_TRUE(bq.executeStep());
    auto line = decode_vector_tile(oxd::gunzip(bq.getColumn(0).getString(), 1 << 20))[0].features[0].points;
    ASSERT_EQ(line.size(), 3u);
    EXPECT_LT(line[1].x, line[0].x);
    EXPECT_LT(line[2].y, line[1].y);
    // At zoom 14 a tile spans 360/16384 ≈ 0.02197° of longitude, so with 4096 units per tile,
    // 0.001° is 0.001/0.02197 × 4096 ≈ 186.
    EXPECT_EQ(line[1].x - line[0].x, -186);  // 0.001° of longitude at zoom 14

    std::mt19937 rng(7);
    // Every prefix from empty up to the whole tile; any exception other than std::runtime_error,
    // or a crash, fails the test.
    for (std::size_t n = 0; n <= tile.size(); ++n) {
        try {
            decode_vector_tile(std::string_view(tile).substr(0, n));
        } catch (const std::runtime_error&) {
        }
    }
    // The seed fixes the corruption, so a failing round repeats; each round overwrites three
    // random bytes.
    for (int round = 0; round < 2000; ++round) {
        std::string broken = tile;
        for (int k = 0; k < 3; ++k) broken[rng() % broken.size()] = static_cast<char>(rng());
        try {
            decode_vector_tile(broken);
        } catch (const std::runtime_error&) {
        }
    }
}
