/*
 * Checks area_places, which collects named features from some layers of the area whose id names a
 * .mbtiles file in the given folder, keeps one per name, layer and class per hundredth of a
 * degree, stores them as <id>.places.json and answers later calls from that file. Bad ids and
 * missing areas are refused with CommandError.
 */
#include "search/places.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "support/temp_dir.h"
#include "fixtures/vector_area.h"

using namespace oxd;
using nlohmann::json;

namespace {

// Returns the CommandError message, or an empty string when the call succeeds.
std::string error_of(const std::filesystem::path& dir, const std::string& id) {
    try {
        search::area_places(dir, id);
    } catch (const CommandError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Places, NamesOfTheChosenLayersOncePerHundredthOfADegree) {
    test::TempDir tmp;
    test::VectorArea a;
    // The first two points are the same village 0.0001° and 0.0002° apart, one giving name:ru with
    // spaces around it; the third lies 0.7° north and counts apart.
    a.add({"place", {{"name", "Solotcha"}, {"name:ru", " Солотча "}, {"class", "village"}}, {{54.80, 39.83}}});
    a.add({"place", {{"name:ru", "Солотча"}, {"class", "village"}}, {{54.8001, 39.8302}}});  // the same village again
    a.add({"place", {{"name", "Солотча"}, {"class", "village"}}, {{55.50, 39.83}}});         // a namesake elsewhere
    a.add({"poi", {{"name", "АЗС"}, {"class", "fuel"}}, {{54.81, 39.84}}});
    a.add({"poi", {{"name", "Сбербанк"}, {"class", "bank"}}, {{54.81, 39.85}}});
    a.add({"water_name", {{"name", "Ока"}}, {{54.70, 39.90}}});
    a.add({"mountain_peak", {{"name", "  "}}, {{54.75, 39.95}}});
    a.add({"transportation_name", {{"name", "Московская улица"}}, {{54.80, 39.83}}});
    a.write(tmp / "ryazan.mbtiles", {11, 12});

    json places = search::area_places(tmp.path(), "ryazan");
    std::vector<std::string> got;
    for (const auto& p : places) got.push_back(p["n"].get<std::string>() + "/" + p["l"].get<std::string>() + "/" + p["c"].get<std::string>());
    std::sort(got.begin(), got.end());
    // Of the three Солотча points the two close ones count once, leaving two; the bank, the street
    // label and the blank peak name do not appear, and Ока has no class.
    EXPECT_EQ(got, (std::vector<std::string>{"АЗС/poi/fuel", "Ока/water_name/", "Солотча/place/village", "Солотча/place/village"}));
    for (const auto& p : places) {
        if (p["n"] == "Ока") {
            EXPECT_NEAR(p["lat"].get<double>(), 54.70, 0.001);
            EXPECT_NEAR(p["lon"].get<double>(), 39.90, 0.001);
        }
    }
    // The second call answers from the cache file.
    auto cache = json::parse(test::read_file(tmp / "ryazan.places.json"));
    EXPECT_EQ(cache["places"], places);
    // A sentinel replaces the cached places; getting it back proves the second call read the file
    // instead of the tiles.
    cache["places"] = json::array({{{"n", "из кэша"}, {"l", "place"}, {"c", ""}, {"lat", 1}, {"lon", 2}}});
    test::write_file(tmp / "ryazan.places.json", cache.dump());
    EXPECT_EQ(search::area_places(tmp.path(), "ryazan")[0]["n"], "из кэша");
}

TEST(Places, RefusesBadIdsAndMissingAreas) {
    test::TempDir tmp;
    // Empty, parent-path, uppercase, spaced, extension-bearing and Cyrillic ids are all refused
    // with one message.
    for (const char* id : {"", "../etc", "Ryazan", "a b", "x.mbtiles", "абв"}) {
        EXPECT_EQ(error_of(tmp.path(), id), "неверный идентификатор карты") << id;
    }
    // A 65-letter id of plain lowercase letters is refused, so its length alone fails it.
    EXPECT_EQ(error_of(tmp.path(), std::string(65, 'a')), "неверный идентификатор карты");
    // A well-formed id with no file names the full path it looked for.
    EXPECT_EQ(error_of(tmp.path(), "ryazan"), "карта не найдена: " + (tmp / "ryazan.mbtiles").string());
}
