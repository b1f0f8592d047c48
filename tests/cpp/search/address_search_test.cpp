/*
 * Exercises AddressSearch over a map folder holding one area where two villages share a street
 * name, checking which houses and streets a query returns, in what order, and when the per-area
 * index is built, written beside the area as a .addr.json cache, read back or rebuilt. SetUp
 * writes ryazan.mbtiles before each test, and builds() counts the index builds made by one
 * AddressSearch object, so tests read it after warm(), index_of() or search() to tell a build from
 * a cache read. Other tests plant malformed caches, broken files, a missing folder and a held
 * build through on_build_for_tests, to show that a bad or slow file affects only its own area.
 */
#include "search/address_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/command_error.h"
#include "search/area_cache.h"
#include "support/temp_dir.h"
#include "fixtures/vector_area.h"

using namespace oxd;
using namespace oxd::search;
using nlohmann::json;

namespace {

// Солотча and Ушмор are villages 20 km apart, each with a «Московская улица».
// In Солотча the street comes in two pieces 1.9 km apart.
constexpr double kSolLat = 54.800, kSolLon = 39.830;
constexpr double kUshLat = 54.900, kUshLon = 40.100;

// The three Московская pieces (two in Солотча, one in Ушмор) are expected to come back as one
// street per place, and Рязанское шоссе lies 0.01° north of Солотча, close enough to take its
// name.
test::VectorArea villages() {
    test::VectorArea a;
    a.place("Солотча", "village", kSolLat, kSolLon);
    a.place("Ушмор", "village", kUshLat, kUshLon);
    a.place("Касимов", "town", 54.94, 41.39);
    a.street("Московская улица", kSolLat, 39.815);
    a.street("Московская улица", kSolLat, 39.845);
    a.street("Московская улица", kUshLat, kUshLon);
    a.street("Рязанское шоссе", kSolLat + 0.01, kSolLon);
    // Солотча has 12 but no plain 1, while Ушмор has a plain 1 but only 12к1; the tests on exact
    // numbers hiding their variants rest on these two sets.
    const char* sol_houses[] = {"1а", "1б", "1в", "1г", "1д", "1е", "1ж", "1з", "1к2", "10", "12", "12к1", "120"};
    double lon = 39.8152;
    // Each house sits 0.0002° east of the previous one, from 39.8152 to 39.8176 for 120, so the
    // row's order is also its order of distance from any point to the east.
    for (const char* n : sol_houses) {
        a.house(n, "Московская улица", "Солотча", kSolLat + 0.0003, lon);
        lon += 0.0002;
    }
    a.house("1", "Московская улица", "Ушмор", kUshLat + 0.0003, kUshLon);
    a.house("1а", "Московская улица", "Ушмор", kUshLat + 0.0003, kUshLon + 0.0002);
    a.house("12к1", "Московская улица", "Ушмор", kUshLat + 0.0003, kUshLon + 0.0004);
    a.house("5", "", "Ушмор", kUshLat - 0.001, kUshLon);
    return a;
}

// An empty kind keeps every hit, so a test can check houses and streets in their shared order;
// otherwise only hits of that kind stay.
std::vector<std::string> names(const json& hits, const std::string& kind = "") {
    std::vector<std::string> out;
    for (const auto& h : hits) {
        if (kind.empty() || h["kind"] == kind) out.push_back(h["name"].get<std::string>() + "|" + h["place"].get<std::string>());
    }
    return out;
}

// dir_ is declared after tmp because members initialise in declaration order, and dir_ reads tmp's
// path.
class AddressSearchTest : public ::testing::Test {
protected:
    // Writing the area anew before each test means every test starts with no .addr.json cache, so
    // the first index use builds.
    void SetUp() override {
        std::filesystem::create_directories(dir_);
        villages().write(dir_ / "ryazan.mbtiles");
    }
    test::TempDir tmp;
    std::filesystem::path dir_ = tmp.path() / "vector";
};

}  // namespace

TEST_F(AddressSearchTest, AHouseNumberFindsItsVariantsButNotLongerNumbers) {
    AddressSearch s(dir_);
    // All three spellings reduce to the street word московская and house key 12, so they must give
    // identical hits.
    for (const char* query : {"Московская 12", "ул. Московская, д. 12", "московская д.12"}) {
        json hits = s.search(query, kSolLat, kSolLon);
        // Солотча has house 12 itself, so its 12к1 and 120 stay out; Ушмор has
        // no 12, so its 12к1 is what the query means there.
        EXPECT_EQ(names(hits, "дом"), (std::vector<std::string>{"Московская улица, 12|Солотча", "Московская улица, 12к1|Ушмор"}))
            << query;
        // Then the streets: the one in Солотча (two pieces, one street) nearer than the one in Ушмор.
        EXPECT_EQ(names(hits, "улица"), (std::vector<std::string>{"Московская улица|Солотча", "Московская улица|Ушмор"}))
            << query;
        // House 12 in Солотча lies 0.0128° west and 0.0003° north of the query point: about 0.0128
        // × 64.2 ≈ 0.82 km at this latitude, so the first hit must be that house and not the Ушмор
        // one about 20 km away.
        ASSERT_GE(hits.size(), 2u);
        EXPECT_EQ(hits[0]["kind"], "дом");
        EXPECT_LT(hits[0]["km"].get<double>(), 1.5);
    }
}

TEST_F(AddressSearchTest, AnExactNumberHidesItsVariantsOnlyOnItsOwnStreet) {
    AddressSearch s(dir_);
    // Searched from Ушмор with key 1: Ушмор's exact house 1 hides its 1а and 12к1, while Солотча,
    // having no plain 1, offers its variants instead.
    json hits = s.search("Московская 1", kUshLat, kUshLon);
    auto houses = names(hits, "дом");
    // Ушмор has house 1: only it. Солотча has none: its 8 nearest 1-something.
    ASSERT_EQ(houses.size(), 9u);
    EXPECT_EQ(houses[0], "Московская улица, 1|Ушмор");
    // Every later hit must be a Московская house whose number starts with 1, but never the longer
    // numbers 10 or 12 of Солотча, nor the Ушмор variants hidden by its exact 1.
    for (std::size_t i = 1; i < houses.size(); ++i) {
        EXPECT_EQ(houses[i].rfind("Московская улица, 1", 0), 0u);
        EXPECT_NE(houses[i], "Московская улица, 10|Солотча");
        EXPECT_NE(houses[i], "Московская улица, 12|Солотча");
        EXPECT_NE(houses[i], "Московская улица, 1а|Ушмор");
        EXPECT_NE(houses[i], "Московская улица, 12к1|Ушмор");
    }
}

TEST_F(AddressSearchTest, QueriesWithoutStreetWordsFindNothingAndTypeWordsStillSearch) {
    AddressSearch s(dir_);
    // A bare number has no street word and an empty query has nothing, so both return an empty
    // array rather than every house numbered 12.
    EXPECT_EQ(s.search("12", kSolLat, kSolLon), json::array());
    EXPECT_EQ(s.search("", kSolLat, kSolLon), json::array());
    // An unknown street returns nothing, even though house 12 exists on Московская.
    EXPECT_EQ(s.search("Тверская 12", kSolLat, kSolLon), json::array());
    // Alone, шоссе is a type word with nothing else left, so it is searched as itself and finds
    // the one road with that word.
    EXPECT_EQ(names(s.search("шоссе", kSolLat, kSolLon)), (std::vector<std::string>{"Рязанское шоссе|Солотча"}));
    // A house without a street is named after its place.
    json hits = s.search("Ушмор 5", kUshLat, kUshLon);
    ASSERT_FALSE(hits.empty());
    // The name is built from the place and the number, and place stays empty rather than repeating
    // Ушмор.
    EXPECT_EQ(hits[0]["name"], "Ушмор, 5");
    EXPECT_EQ(hits[0]["place"], "");
    EXPECT_EQ(hits[0]["kind"], "дом");
}

TEST_F(AddressSearchTest, TheIndexIsCachedBesideTheAreaAndRebuiltWhenTheAreaChanges) {
    {
        AddressSearch s(dir_);
        // warm builds each area's index up front, and the search that follows reuses it, so
        // builds() stays at 1.
        s.warm();
        EXPECT_EQ(s.builds(), 1);
        s.search("Московская 12", kSolLat, kSolLon);
        EXPECT_EQ(s.builds(), 1);
    }
    ASSERT_TRUE(std::filesystem::exists(dir_ / "ryazan.addr.json"));
    AddressSearch again(dir_);
    // Two 12к1 houses, one per village, show the cache answered with the whole index and no build.
    EXPECT_EQ(names(again.search("Московская 12к1", kSolLat, kSolLon), "дом").size(), 2u);
    EXPECT_EQ(again.builds(), 0) << "a valid cache file must be read, not rebuilt";

    // A new download of the area: a house more, another time stamp.
    auto area = villages();
    area.house("12к5", "Московская улица", "Солотча", kSolLat + 0.0004, 39.816);
    area.write(dir_ / "ryazan.mbtiles");
    // Moving the modification time 5 s later makes the stored stamp differ even if the rewrite
    // fell in the same clock tick; the same object must notice this on its next search, without
    // being recreated.
    std::filesystem::last_write_time(dir_ / "ryazan.mbtiles",
                                     std::filesystem::last_write_time(dir_ / "ryazan.mbtiles") + std::chrono::seconds(5));
    EXPECT_EQ(names(again.search("Московская 12к5", kSolLat, kSolLon), "дом"),
              (std::vector<std::string>{"Московская улица, 12к5|Солотча"}));
    EXPECT_EQ(again.builds(), 1);
}

TEST_F(AddressSearchTest, CachesOfTheEarlierLayoutOrPointingNowhereAreRebuiltNotRead) {
    // All written for this very database (same size and time). The earlier
    // layout carries no normalised words; the others point past their tables.
    const auto stamp = file_stamp(dir_ / "ryazan.mbtiles");
    ASSERT_TRUE(stamp);
    const json head = {{"size", stamp->size}, {"modified", stamp->modified}};
    // Each names row holds a display name, its lowered form and its word list; row 0 is the empty
    // name, which the first-name-not-empty case breaks by repeating Тверская there.
    const json table = {json::array({"", "", json::array()}), json::array({"Тверская улица", "тверская улица", {"тверская", "улица"}})};
    const struct {
        const char* what;
        json body;
    } caches[] = {
        {"earlier layout",
         {{"version", 2},
          {"streets", {{{"n", "Тверская улица"}, {"p", "Солотча"}, {"lat", kSolLat}, {"lon", kSolLon}}}},
          {"houses", json::array()}}},
        {"street name past the names",
         {{"version", 3}, {"names", table}, {"numbers", json::array()}, {"streets", {{7, 0, kSolLat, kSolLon}}}, {"houses", json::array()}}},
        {"house number past the numbers",
         {{"version", 3}, {"names", table}, {"numbers", json::array()}, {"streets", {{1, 0, kSolLat, kSolLon}}},
          {"houses", {{3, 1, 0, kSolLat, kSolLon}}}}},
        {"first name not empty",
         {{"version", 3}, {"names", {table[1], table[1]}}, {"numbers", json::array()}, {"streets", {{1, 0, kSolLat, kSolLon}}},
          {"houses", json::array()}}},
    };
    // Each planted cache must be refused: Тверская, which exists only in the cache, never appears,
    // Московская 12 from the real area does, exactly one build happens, and the file is rewritten
    // as version 3.
    for (const auto& c : caches) {
        json cache = head;
        // update merges the body's keys into the head, giving each cache the real size and time.
        cache.update(c.body);
        test::write_file(dir_ / "ryazan.addr.json", cache.dump());
        AddressSearch s(dir_);
        EXPECT_EQ(s.search("Тверская", kSolLat, kSolLon), json::array()) << c.what;
        EXPECT_EQ(names(s.search("Московская 12", kSolLat, kSolLon), "дом").size(), 2u) << c.what;
        EXPECT_EQ(s.builds(), 1) << c.what;
        EXPECT_EQ(json::parse(test::read_file(dir_ / "ryazan.addr.json"))["version"], 3) << c.what;
    }
}

TEST_F(AddressSearchTest, ASearchDuringAnotherAreasFirstBuildAnswersFromTheOthersAtOnce) {
    test::VectorArea other;
    other.place("Ушмор", "village", kUshLat, kUshLon);
    other.street("Тверская улица", kUshLat, kUshLon);
    other.house("12", "Тверская улица", "Ушмор", kUshLat + 0.0003, kUshLon);
    other.write(dir_ / "slow.mbtiles");
    {
        AddressSearch warm(dir_);
        // This object builds and writes ryazan's cache, so in the next object warm has only slow
        // left to build.
        warm.index_of(dir_ / "ryazan.mbtiles");  // ryazan is already cached: only slow is built below
    }

    AddressSearch s(dir_);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    // The hook runs for each build with its database path; for slow it signals that the build
    // began and blocks until release, holding that build open.
    s.on_build_for_tests([&](const std::filesystem::path& db) {
        if (db.stem() != "slow") return;
        entered.set_value();
        released.wait();
    });
    // warm runs on its own thread because the hook blocks it, and waiting for entered ensures the
    // build of slow is under way before any search starts.
    auto building = std::async(std::launch::async, [&] { s.warm(); });
    entered.get_future().wait();

    // The build of slow is held: searches answer from ryazan alone.
    auto searching = std::async(std::launch::async, [&] {
        return std::make_pair(s.search("Московская 12", kSolLat, kSolLon), s.search("Тверская 12", kUshLat, kUshLon));
    });
    // The wait is bounded at 10 s, and release is set before the ASSERT, so a failing check does
    // not leave the warm thread blocked and the async futures' destructors waiting on it forever.
    const bool answered = searching.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(answered) << "the search waited for another area's build";
    const auto [moscow, tver] = searching.get();
    EXPECT_EQ(names(moscow, "дом"), (std::vector<std::string>{"Московская улица, 12|Солотча", "Московская улица, 12к1|Ушмор"}));
    // Тверская exists only in slow, whose index is not ready yet, so the search answers empty
    // instead of waiting.
    EXPECT_EQ(tver, json::array());

    // Joining the warm-up ensures slow's index is finished before searching it.
    building.get();
    EXPECT_EQ(names(s.search("Тверская 12", kUshLat, kUshLon), "дом"), (std::vector<std::string>{"Тверская улица, 12|Ушмор"}));
    EXPECT_EQ(s.builds(), 1) << "slow was built once, by the warm-up; the searches did not build it again";
}

TEST_F(AddressSearchTest, BrokenFilesCostOnlyThemselves) {
    // A garbage tile inside the area, a database that is not one, a cache
    // file cut short: the search still answers from what is sound.
    {
        // Two rows whose data is not a readable tile are added to the area's own tiles table,
        // beside the sound ones.
        SQLite::Database db((dir_ / "ryazan.mbtiles").string(), SQLite::OPEN_READWRITE);
        db.exec("insert into tiles values (14, 1, 1, x'1f8b0800deadbeef')");
        db.exec("insert into tiles values (14, 2, 2, x'1a05ffffffffff')");
    }
    test::write_file(dir_ / "broken.mbtiles", "not a database at all");
    // A cache cut short in the middle of its streets array.
    test::write_file(dir_ / "ryazan.addr.json", "{\"version\": 2, \"streets\": [");
    test::write_file(dir_ / "russia-overview.mbtiles", "the overview is never searched");
    AddressSearch s(dir_);
    EXPECT_EQ(names(s.search("Московская 12к1", kSolLat, kSolLon), "дом").size(), 2u);
    // The cache was rewritten as version 3 with the database's current size, so the truncated file
    // was replaced by a fresh build.
    auto cache = json::parse(test::read_file(dir_ / "ryazan.addr.json"));
    EXPECT_EQ(cache["version"], 3);
    EXPECT_EQ(cache["size"], std::filesystem::file_size(dir_ / "ryazan.mbtiles"));
}

TEST(AddressSearchFolder, WithoutTheMapFolderTheSearchSaysSo) {
    test::TempDir tmp;
    // The folder does not exist, and both search and warm must throw CommandError with the
    // user-facing message instead of answering empty.
    AddressSearch s(tmp.path() / "missing");
    try {
        s.search("Московская 12", 0, 0);
        // Reached only if search returned without throwing.
        FAIL();
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "Папка Documents/Orvex недоступна");
    }
    EXPECT_THROW(s.warm(), CommandError);
}
