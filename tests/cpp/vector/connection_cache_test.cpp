/*
 * Checks ConnectionCache with real MBTiles files in a temporary directory: a lease held past the
 * cache's wait makes another read fail as busy, and dropping a path runs its callback and forgets
 * the entry while a leased connection stays usable.
 */
#include "vector/connection_cache.h"

#include <gtest/gtest.h>

#include "support/mbtiles.h"
#include "support/temp_dir.h"
#include "vector/tile_lookup.h"

using namespace oxd;
using namespace oxd::vector;

TEST(ConnectionCache, AWaitThatOutlastsItsBoundIsBusy) {
    test::TempDir dir;
    test::write_mbtiles(dir / "a.mbtiles", {{"format", "pbf"}}, {{0, 0, 0, "t"}});
    // While held is leased, read_tile on the same path must give up after the 50 ms wait with
    // TileError; once the scope releases held, the same read returns the tile.
    ConnectionCache cache({8, 1, std::chrono::milliseconds(50)});
    {
        auto held = cache.acquire(dir / "a.mbtiles", false);
        try {
            read_tile(cache, dir / "a.mbtiles", false, 0, 0, 0);
            ADD_FAILURE() << "a second connection was handed out";
        } catch (const TileError& e) {
            EXPECT_EQ(std::string(e.what()), "база занята");
        }
    }
    EXPECT_EQ(read_tile(cache, dir / "a.mbtiles", false, 0, 0, 0), "t");
}

TEST(ConnectionCache, ADroppedEntryKeepsItsRunningQueryAlive) {
    test::TempDir dir;
    test::write_mbtiles(dir / "a.mbtiles", {{"format", "pbf"}}, {{0, 0, 0, "t"}});
    ConnectionCache cache;
    auto held = cache.acquire(dir / "a.mbtiles", false);
    bool ran = false;
    // drop_then runs its callback before returning, even with a lease still out.
    cache.drop_then({dir / "a.mbtiles"}, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(cache.cached_paths().empty());
    // The leased connection still answers; it closes when it comes back.
    SQLite::Statement q(held->db, "SELECT count(*) FROM tiles");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt(), 1);
}
