// What the address search answers, pinned row by row: the index is built
// with grids and precomputed word forms for speed, and none of that may
// change a result, its order or its distance.
#include <gtest/gtest.h>

#include <cstdio>

#include "fixtures/address_area.h"
#include "fixtures/vector_area.h"
#include "search/address_search.h"
#include "support/temp_dir.h"

using namespace oxd;
using namespace oxd::search;
using nlohmann::json;

namespace {

constexpr double kSolLat = 54.800, kSolLon = 39.830;
// Out in the fields, 25 km from Солотча: no settlement of the map around.
constexpr double kFieldLat = 55.000, kFieldLon = 40.100;

test::VectorArea outskirts() {
    test::VectorArea a;
    a.place("Солотча", "village", kSolLat, kSolLon);
    a.place("Касимов", "town", 54.94, 41.39);
    a.street("Московская улица", kSolLat, 39.815);
    a.street("Московская улица", kSolLat, 39.845);
    a.street("Берёзовая улица", kSolLat + 0.004, kSolLon);
    a.house("12", "Московская улица", "Солотча", kSolLat + 0.0003, 39.8152);
    a.house("12 корпус 2", "Московская улица", "Солотча", kSolLat + 0.0003, 39.8156);
    a.house("14", "Московская улица", "", kSolLat + 0.0003, 39.8160);  // its place comes from its position
    a.house("3", "берёзовая улица", "Солотча", kSolLat + 0.0043, kSolLon);
    a.house("7", "", "Солотча", kSolLat - 0.001, kSolLon);

    // Садовая: its own houses name СНТ «Дружба» (0.3 km) and «Рассвет»
    // (1.0 km); a house of another street at 0.1 km and one of the same
    // street 2 km off must not lend their city.
    a.street("Садовая улица", kFieldLat, kFieldLon);
    a.house("1", "Садовая улица", "СНТ Рассвет", kFieldLat + 0.009, kFieldLon);
    a.house("2", "садовая улица", "СНТ Дружба", kFieldLat + 0.0027, kFieldLon);
    a.house("4", "Садовая улица", "СНТ Дальнее", kFieldLat + 0.018, kFieldLon);
    a.house("1", "Лесная улица", "СНТ Лесник", kFieldLat + 0.0009, kFieldLon);
    // Полевая: two houses at one point with different cities: the later one wins.
    a.street("Полевая улица", kFieldLat - 0.05, kFieldLon);
    a.house("5", "Полевая улица", "СНТ Первое", kFieldLat - 0.0495, kFieldLon);
    a.house("5а", "Полевая улица", "СНТ Второе", kFieldLat - 0.0495, kFieldLon);
    // Лесная: pieces 3 km apart out in the fields stay two streets, each with
    // the city of its own houses; one more piece far from any house stays
    // without a place.
    a.street("Лесная улица", kFieldLat, kFieldLon + 0.0015);
    a.street("Лесная улица", kFieldLat + 0.027, kFieldLon + 0.0015);
    a.house("9", "Лесная улица", "СНТ Родник", kFieldLat + 0.0275, kFieldLon + 0.0015);
    a.street("Лесная улица", kFieldLat - 0.2, kFieldLon);
    return a;
}

std::vector<std::string> rows(const json& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) {
        char km[32];
        std::snprintf(km, sizeof km, "%.4f", h["km"].get<double>());
        out.push_back(h["kind"].get<std::string>() + "|" + h["name"].get<std::string>() + "|" +
                      h["place"].get<std::string>() + "|" + km);
    }
    return out;
}

// FNV-1a over the full answers: every field, every digit of every distance.
std::string digest(const std::string& text) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

}  // namespace

TEST(AddressResults, StreetsInAndOutsideSettlementsAnswerAsPinned) {
    test::TempDir tmp;
    const auto dir = tmp.path() / "vector";
    std::filesystem::create_directories(dir);
    outskirts().write(dir / "fields.mbtiles");

    struct Case {
        const char* query;
        double lat, lon;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"Московская 12", kSolLat, kSolLon,
         {"дом|Московская улица, 12|Солотча|0.9493",
          "улица|Московская улица|Солотча|0.9614"}},
        {"Московская", kSolLat, kSolLon,
         {"улица|Московская улица|Солотча|0.9614"}},
        {"Масковская 12", kSolLat, kSolLon, {}},
        {"Моск 14", kSolLat, kSolLon,
         {"дом|Московская улица, 14|Солотча|0.8981",
          "улица|Московская улица|Солотча|0.9614"}},
        {"ул. Московская, д. 12 корп. 2", kSolLat, kSolLon,
         {"дом|Московская улица, 12 корпус 2|Солотча|0.9235",
          "улица|Московская улица|Солотча|0.9614"}},
        {"березовая 3", kSolLat, kSolLon,
         {"дом|берёзовая улица, 3|Солотча|0.4781",
          "улица|Берёзовая улица|Солотча|0.4447"}},
        {"Солотча 7", kSolLat, kSolLon,
         {"дом|Солотча, 7||0.1112"}},
        {"Садовая", kFieldLat, kFieldLon,
         {"улица|Садовая улица|СНТ Дружба|0.0002"}},
        {"садовая ул 2", kFieldLat, kFieldLon,
         {"дом|садовая улица, 2|СНТ Дружба|0.3002",
          "улица|Садовая улица|СНТ Дружба|0.0002"}},
        {"Садовая Дружба", kFieldLat, kFieldLon,
         {"улица|Садовая улица|СНТ Дружба|0.0002"}},
        {"Полевая 5", kFieldLat, kFieldLon,
         {"дом|Полевая улица, 5а|СНТ Второе|5.5041",
          "дом|Полевая улица, 5|СНТ Первое|5.5041",
          "улица|Полевая улица|СНТ Второе|5.5596"}},
        {"Полевая второе", kFieldLat, kFieldLon,
         {"улица|Полевая улица|СНТ Второе|5.5596"}},
        {"Лесная", kFieldLat, kFieldLon,
         {"улица|Лесная улица|СНТ Лесник|0.0955",
          "улица|Лесная улица|СНТ Родник|3.0039",
          "улица|Лесная улица||22.2388"}},
        {"лесная родник 9", kFieldLat, kFieldLon,
         {"дом|Лесная улица, 9|СНТ Родник|3.0593",
          "улица|Лесная улица|СНТ Родник|3.0039"}},
        {"улица", kFieldLat, kFieldLon,
         {"улица|Садовая улица|СНТ Дружба|0.0002",
          "улица|Лесная улица|СНТ Лесник|0.0955",
          "улица|Лесная улица|СНТ Родник|3.0039",
          "улица|Полевая улица|СНТ Второе|5.5596",
          "улица|Лесная улица||22.2388",
          "улица|Берёзовая улица|Солотча|27.8025",
          "улица|Московская улица|Солотча|28.7509"}},
    };
    for (int pass = 0; pass < 2; ++pass) {  // built, then read back from the cache file
        AddressSearch s(dir);
        for (const Case& c : cases) {
            const auto got = rows(s.search(c.query, c.lat, c.lon));
            EXPECT_EQ(got, c.expected) << c.query;
        }
        EXPECT_EQ(s.builds(), pass == 0 ? 1 : 0);
    }
}

TEST(AddressResults, AGeneratedCountrysideAnswersAsPinned) {
    test::TempDir tmp;
    const auto dir = tmp.path() / "vector";
    std::filesystem::create_directories(dir);
    test::AddressArea generated({.houses = 3000, .pieces = 300, .outside_share_percent = 25}, 7);
    test::VectorArea area;
    generated.fill(area);
    area.write(dir / "country.mbtiles");
    const auto queries = generated.queries(300);

    for (int pass = 0; pass < 2; ++pass) {
        AddressSearch s(dir);
        std::string all;
        std::size_t hits = 0;
        for (const auto& q : queries) {
            const json answer = s.search(q.text, q.lat, q.lon);
            hits += answer.size();
            all += q.text + "\n" + answer.dump() + "\n";
        }
        EXPECT_EQ(hits, 3100u);
        EXPECT_EQ(digest(all), "cd63550d0fb74e3a") << (pass == 0 ? "built" : "from the cache file");
    }
}
