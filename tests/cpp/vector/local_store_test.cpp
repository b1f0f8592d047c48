/*
 * Tests VectorMaps against a fresh temporary folder and a fake map server. It covers fetching the
 * catalogue and falling back to the last good copy, the area list built from files in the folder,
 * deleting an area with all its side files, and a missing work folder. Each test gets its own
 * fixture, so files and server contents never carry over between tests. Errors are compared as the
 * exact user-facing texts.
 */
#include <gtest/gtest.h>

#include "core/command_error.h"
#include "core/sha256.h"
#include "support/error_of.h"
#include "support/fake_map_server.h"
#include "support/mbtiles.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "vector/oxmap_route.h"
#include "vector/vector_maps.h"

using namespace oxd;
using namespace oxd::vector;
using nlohmann::json;

namespace {

// Members are built in declaration order, and `maps` uses the three members above it, so it must
// stay declared last.
class LocalStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::FakeMapServer server;
    test::RecordingEvents events;
    VectorMaps maps{dir.path(), MapServer(server.base() + "/"), &events};
};

}  // namespace

TEST_F(LocalStoreTest, TheCatalogueFallsBackToItsLastGoodCopy) {
    // The server has no "maps.json" yet and nothing is kept, so the 404 itself becomes the error.
    EXPECT_EQ(test::error_of([&] { maps.catalogue(); }), "нет связи с сервером карт: HTTP 404");
    server.put("maps.json", "{\"maps\": [{\"id\": \"a\"}], \"extra\": 1}");
    auto fresh = maps.catalogue();
    EXPECT_EQ(fresh["fromCache"], false);
    // The unknown "extra" field comes back, so the catalogue is passed through whole rather than
    // rebuilt from known fields.
    EXPECT_EQ(fresh["catalog"]["extra"], 1);
    EXPECT_TRUE(fresh["savedAt"].is_number_integer());
    EXPECT_FALSE(std::filesystem::exists(dir / "catalog.json.tmp"));

    struct Case {
        const char* body;  // nullptr: the server has no catalogue
        const char* error;
    };
    // Three server faults: the file is gone, "maps" is not a list, and the JSON is cut off. In
    // each case the kept copy answers with its original savedAt, so a failed fetch never
    // overwrites it.
    for (const Case& c : {Case{nullptr, "нет связи с сервером карт: HTTP 404"},
                          Case{"{\"maps\": {}}", "в каталоге нет списка карт"}, Case{"[1, 2", "каталог повреждён: "}}) {
        if (c.body) {
            server.put("maps.json", c.body);
        } else {
            server.remove("maps.json");
        }
        auto cached = maps.catalogue();
        EXPECT_EQ(cached["fromCache"], true) << c.error;
        EXPECT_EQ(cached["catalog"], fresh["catalog"]);
        EXPECT_EQ(cached["savedAt"], fresh["savedAt"]);
    }
    // Without a good copy the server's fault is the message.
    std::filesystem::remove(dir / "catalog.json");
    // "[1, 2" is still on the server from the last case, so with the copy removed the parse error
    // surfaces. Only its prefix is checked, since the parser's text follows it.
    EXPECT_EQ(test::error_of([&] { maps.catalogue(); }).rfind("каталог повреждён: ", 0), 0u);
    server.put("maps.json", "{\"maps\": 5}");
    EXPECT_EQ(test::error_of([&] { maps.catalogue(); }), "в каталоге нет списка карт");
    // Nothing listens on loopback port 1. The text after the prefix comes from the connection
    // failure, so it is not compared.
    VectorMaps unreachable(dir.path(), MapServer("http://127.0.0.1:1"), &events);
    EXPECT_EQ(test::error_of([&] { unreachable.catalogue(); }).rfind("нет связи с сервером карт: ", 0), 0u);
}

TEST_F(LocalStoreTest, TheListDescribesEachAreaFromItsFiles) {
    // maxzoom "1e12" is expected to be clamped to 2147483647, the largest int.
    test::write_mbtiles(dir / "kasimov.mbtiles",
                        {{"format", "pbf"}, {"name", "Касимов"}, {"bounds", "41.2,54.8,41.6,55.1"}, {"minzoom", "0"},
                         {"maxzoom", "1e12"}},
                        {});
    // The checksum file holds upper-case hex and a newline. The list shows 64 lower-case 'f', so
    // it is trimmed and lower-cased.
    test::write_file(dir / "kasimov.mbtiles.sha256", std::string(64, 'F') + "\n");
    // The ".dem" file attaches to the kasimov record. "3.0" reads as zoom 3, while "x" gives null.
    test::write_mbtiles(dir / "kasimov.dem.mbtiles", {{"format", "png"}, {"minzoom", "3.0"}, {"maxzoom", "x"}}, {});
    // Three numbers are not a valid bounds, so bounds is null. The "png" format makes this the
    // not-vector record.
    test::write_mbtiles(dir / "raster.mbtiles", {{"format", "png"}, {"bounds", "1,2,3"}}, {});
    test::write_file(dir / "junk.mbtiles", "text");
    test::write_file(dir / "Upper.mbtiles", "not an id");
    test::write_file(dir / "next.mbtiles.part", "12345");
    test::write_file(dir / "next.dem.mbtiles.part", "12");

    auto local = maps.local();
    EXPECT_EQ(local["dir"], dir.path().string());
    // Only "next" appears among the partial downloads, with its byte size of 5. The ".dem" part
    // file is not counted.
    EXPECT_EQ(local["partial"], json({{"next", 5}}));
    // Upper.mbtiles is absent, so only ids that pass the id rules are listed. The three records
    // come back ordered by id: junk, kasimov, raster.
    ASSERT_EQ(local["maps"].size(), 3u);
    const auto& k = local["maps"][1];
    EXPECT_EQ(k["id"], "kasimov");
    EXPECT_EQ(k["name"], "Касимов");
    EXPECT_EQ(k["sha256"], std::string(64, 'f'));
    EXPECT_EQ(k["bounds"], json({41.2, 54.8, 41.6, 55.1}));
    EXPECT_EQ(k["minZoom"], 0);
    EXPECT_EQ(k["maxZoom"], 2147483647);
    EXPECT_EQ(k["error"], nullptr);
    EXPECT_EQ(k["size"], std::filesystem::file_size(dir / "kasimov.mbtiles"));
    EXPECT_TRUE(k["modified"].is_number_integer());
    EXPECT_EQ(k["dem"]["minZoom"], 3);
    EXPECT_EQ(k["dem"]["maxZoom"], nullptr);
    EXPECT_EQ(k["dem"]["sha256"], nullptr);
    EXPECT_EQ(k["slope"], nullptr);

    EXPECT_EQ(local["maps"][0]["id"], "junk");
    EXPECT_EQ(local["maps"][0]["error"], "файл не открывается");
    EXPECT_EQ(local["maps"][0]["name"], nullptr);
    EXPECT_EQ(local["maps"][2]["error"], "это не векторная карта");
    EXPECT_EQ(local["maps"][2]["bounds"], nullptr);
}

TEST_F(LocalStoreTest, DeletingAnAreaRemovesEverythingItLeft) {
    test::write_mbtiles(dir / "a.mbtiles", {{"format", "pbf"}}, {{0, 0, 0, "tile"}});
    std::vector<std::string> names = {"a.mbtiles.sha256", "a.mbtiles.part", "a.mbtiles.part.meta", "a.dem.mbtiles",
                                      "a.dem.mbtiles.sha256", "a.slope.mbtiles.part", "a.places.json", "a.addr.json"};
    for (const auto& n : names) test::write_file(dir / n, "x");
    // "ab" shares the prefix "a" but must survive, so deletion matches the exact id, not a name
    // prefix.
    test::write_file(dir / "ab.mbtiles", "another area");
    auto route = maps.route({});
    ASSERT_EQ(route("/vector/a/0/0/0.pbf").body, "tile");
    // Serving one tile puts the area's file in the connection cache. remove must drop it from
    // there as well as from the disk.
    ASSERT_EQ(maps.cache().cached_paths().size(), 1u);

    maps.remove("a");
    EXPECT_TRUE(maps.cache().cached_paths().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mbtiles"));
    for (const auto& n : names) EXPECT_FALSE(std::filesystem::exists(dir / n)) << n;
    EXPECT_TRUE(std::filesystem::exists(dir / "ab.mbtiles"));
    EXPECT_EQ(route("/vector/a/0/0/0.pbf").status, 404);
    maps.remove("a");  // nothing left: not an error

    EXPECT_EQ(test::error_of([&] { maps.remove("../a"); }), "Неверный id карты");
    // A non-empty folder named like an area cannot be removed. The error starts with the full path
    // and ": ", and the system's reason follows it.
    std::filesystem::create_directories(dir / "b.mbtiles" / "inside");
    EXPECT_EQ(test::error_of([&] { maps.remove("b"); }).rfind("Не удалось удалить " + (dir / "b.mbtiles").string() + ": ", 0),
              0u);
}

TEST_F(LocalStoreTest, WithoutTheWorkFolderEveryCommandSaysSo) {
    // The "missing" folder is never created. All four commands must give the same text, including
    // download and remove.
    VectorMaps gone(dir / "missing", MapServer(server.base()), &events);
    for (const auto& f : std::vector<std::function<void()>>{[&] { gone.catalogue(); }, [&] { gone.local(); },
                                                            [&] { gone.download("a"); }, [&] { gone.remove("a"); }}) {
        EXPECT_EQ(test::error_of(f), "Папка Documents/Orvex недоступна");
    }
}
