// Street pieces of one name become streets: pieces closer than 1.2 km (looked
// for in the 3 × 3 cells of 0.01° × 0.016° around each) are one street. The
// grouping must give what comparing every pair gives, however many pieces
// share a name; how fast it is the benchmark measures
// (bench/address_index_bench.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "search/address_index.h"

using namespace oxd::search;

namespace {

const std::string kName = "Лесная улица";

// Every pair compared: the rule as stated, for the layouts below.
std::set<std::pair<double, double>> streets_by_pairs(const std::vector<LatLon>& points) {
    const std::size_t n = points.size();
    std::vector<std::size_t> root(n);
    std::iota(root.begin(), root.end(), 0);
    std::function<std::size_t(std::size_t)> find = [&](std::size_t i) { return root[i] == i ? i : root[i] = find(root[i]); };
    auto cell = [](const LatLon& p) {
        return std::make_pair(static_cast<long long>(std::floor(p.lat / 0.01)), static_cast<long long>(std::floor(p.lon / 0.016)));
    };
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a + 1; b < n; ++b) {
            const auto ca = cell(points[a]), cb = cell(points[b]);
            if (std::llabs(ca.first - cb.first) <= 1 && std::llabs(ca.second - cb.second) <= 1 &&
                distance_km(points[a], points[b]) < 1.2) {
                root[find(a)] = find(b);
            }
        }
    }
    // Each group's street stands at its piece nearest to the group's mean.
    std::map<std::size_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < n; ++i) groups[find(i)].push_back(i);
    std::set<std::pair<double, double>> out;
    for (const auto& [r, members] : groups) {
        LatLon mean;
        for (std::size_t i : members) {
            mean.lat += points[i].lat;
            mean.lon += points[i].lon;
        }
        mean.lat /= static_cast<double>(members.size());
        mean.lon /= static_cast<double>(members.size());
        std::size_t best = members.front();
        double best_d = INFINITY;
        for (std::size_t i : members) {
            const double d = std::pow(points[i].lat - mean.lat, 2) + std::pow(points[i].lon - mean.lon, 2);
            if (d < best_d) {
                best_d = d;
                best = i;
            }
        }
        out.insert({points[best].lat, points[best].lon});
    }
    return out;
}

std::set<std::pair<double, double>> streets_built(const std::vector<LatLon>& points) {
    AddressSource source;
    const NameId name = source.names.name(kName);
    for (const LatLon& p : points) source.pieces.push_back({name, p});
    std::set<std::pair<double, double>> out;
    for (const Street& s : build_address_index(std::move(source)).streets) out.insert({s.at.lat, s.at.lon});
    return out;
}

}  // namespace

TEST(AddressGrouping, PiecesOfOneNameGroupAsComparingEveryPairWould) {
    std::mt19937 random(7);
    auto around = [&](double lat, double lon, double spread, int n) {
        std::uniform_real_distribution<double> d(-spread, spread);
        std::vector<LatLon> points;
        for (int i = 0; i < n; ++i) points.push_back({lat + d(random), lon + d(random)});
        return points;
    };
    std::vector<LatLon> chain, apart, crowd = around(54.95, 41.40, 0.004, 400);
    for (int i = 0; i < 60; ++i) chain.push_back({54.0 + i * 0.0095, 40.0});  // 1.06 km steps: one street
    for (int i = 0; i < 60; ++i) apart.push_back({54.0 + i * 0.0115, 40.0});  // 1.28 km steps: sixty
    std::vector<LatLon> one_point(3000, LatLon{55.75, 37.62});
    auto mixed = around(56.30, 43.90, 0.05, 1500);
    mixed.insert(mixed.end(), one_point.begin(), one_point.begin() + 500);
    const struct {
        const char* what;
        std::vector<LatLon> points;
        std::size_t streets;  // 0: whatever every pair gives
    } cases[] = {
        {"three thousand pieces at one point", one_point, 1},
        {"a chain of steps under 1.2 km", chain, 1},
        {"steps over 1.2 km", apart, 60},
        {"a crowd within a few hundred metres", crowd, 1},
        {"a scattered town and a crowd at one point", mixed, 0},
        {"a cell border (0.01°) between two close pieces", {{54.0099999, 40.0}, {54.0100001, 40.0}}, 1},
    };
    for (const auto& c : cases) {
        const auto built = streets_built(c.points);
        EXPECT_EQ(built, streets_by_pairs(c.points)) << c.what;
        if (c.streets) {
            EXPECT_EQ(built.size(), c.streets) << c.what;
        }
    }
}

// A crafted tile holds as many features as its bytes allow: reading stops at
// the bound, and what was read before it counts.
TEST(AddressGrouping, ATileIsReadUpToItsBoundOfFeatures) {
    TileLayer streets{"transportation_name", 4096, {"name"}, {kName}, {}};
    for (int i = 0; i < 25; ++i) streets.features.push_back({{0, 0}, {{100 + i, 100}, {110 + i, 100}}});
    TileLayer houses{"housenumber", 4096, {"housenumber", "street"}, {"1", kName}, {}};
    for (int i = 0; i < 25; ++i) houses.features.push_back({{0, 0, 1, 1}, {{200 + i, 200}}});
    AddressSource source;
    source.max_tile_features = 30;
    source.add_tile(9000, 5000, {streets, houses});
    EXPECT_EQ(source.pieces.size(), 25u);
    EXPECT_EQ(source.houses.size(), 5u);
    EXPECT_EQ(AddressSource().max_tile_features, AddressSource::kMaxTileFeatures);
}
