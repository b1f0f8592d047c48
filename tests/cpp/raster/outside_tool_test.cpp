// A map file made by an independent tool must read like our own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/commands.h"
#include "fixtures/raster_maps.h"
#include "support/scripted_shell.h"

using namespace oxd;
using namespace oxd::bridge;

namespace {

// The constructor registers the application's commands against the shell's registry, the test
// context and the scripted input, so each test can run a command by name through call.
class OutsideTool : public ::testing::Test, protected test::ScriptedShell {
protected:
    OutsideTool() { app::register_commands(registry, t.context, scripted); }
};

}  // namespace

TEST_F(OutsideTool, ReadsTheMbtilesOfGdalTranslate) {
    // The picture covers exactly tile (1, 1) of zoom 2 in Web Mercator metres:
    // longitude -90..0, latitude 0..66.51.
    const auto picture = t.dir / "picture.ppm";
    // The target sits in the context's maps folder, whose parent may not exist yet in a fresh test
    // directory, hence the create_directories call before the tool writes there.
    const auto target = t.context.folders.maps / "gdal.mbtiles";
    std::filesystem::create_directories(target.parent_path());
    fixtures::write_gradient_ppm(picture);
    // Both paths are wrapped in single quotes so that a temporary path with spaces stays one shell
    // argument.
    const std::string command = "gdal_translate -q -of MBTiles -a_srs EPSG:3857 -a_ullr -10018754.171394622 "
                                "10018754.171394622 0 0 '" + picture.string() + "' '" + target.string() + "'";
    // std::system gives 0 only when the tool ran and succeeded, so a missing gdal_translate stops
    // the test here and not at the later checks.
    ASSERT_EQ(std::system(command.c_str()), 0) << "gdal_translate (Debian gdal-bin) must be installed";

    Reply info = call("inspect_offline_map", {{"path", target.string()}});
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.value["format"], "mbtiles");
    // MBTiles rows are counted from the south, so inspect reports the file's scheme as tms, not
    // xyz.
    EXPECT_EQ(info.value["scheme"], "tms");
    EXPECT_EQ(info.value["mime"], "image/png");
    EXPECT_EQ(info.value["minZoom"], 2);
    EXPECT_EQ(info.value["maxZoom"], 2);
    // The expected order is north, east, south, west: 66.51 is the top latitude, 0 the east and
    // south edges, and -90 the west edge.
    const std::array<double, 4> bounds = {66.51326044311186, 0, 0, -90};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(info.value["bounds"][i].get<double>(), bounds[i], 1e-6) << i;

    // x, y and z are asked in XYZ order for the one covered tile; the bytes 0x89 then 'P' are the
    // start of the PNG signature.
    Reply tile = call("read_offline_tile", {{"path", target.string()}, {"x", 1}, {"y", 1}, {"z", 2}});
    ASSERT_TRUE(tile.ok) << tile.error;
    ASSERT_GT(tile.bytes.size(), 8u);
    EXPECT_EQ(static_cast<unsigned char>(tile.bytes[0]), 0x89);
    EXPECT_EQ(tile.bytes[1], 'P');
    // Tile (0, 1) lies west of the picture and has no row, which still comes back as an ok binary
    // reply with no bytes, not as an error.
    Reply empty = call("read_offline_tile", {{"path", target.string()}, {"x", 0}, {"y", 1}, {"z", 2}});
    EXPECT_TRUE(empty.ok && empty.binary) << empty.error;
    EXPECT_EQ(empty.bytes, "");

    Reply outline = call("offline_map_outline", {{"path", target.string()}});
    ASSERT_TRUE(outline.ok) << outline.error;
    // Four segments of two [lat, lon] points each: the north edge, the south edge, the west edge
    // and the east edge.
    const Json expected = {{{66.51326044311186, -90}, {66.51326044311186, 0}},
                           {{0, -90}, {0, 0}},
                           {{66.51326044311186, -90}, {0, -90}},
                           {{66.51326044311186, 0}, {0, 0}}};
    ASSERT_EQ(outline.value.size(), 4u) << outline.value;
    for (std::size_t s = 0; s < 4; ++s) {
        for (int p = 0; p < 2; ++p) {
            for (int k = 0; k < 2; ++k) EXPECT_NEAR(outline.value[s][p][k].get<double>(), expected[s][p][k].get<double>(), 1e-9);
        }
    }
}
