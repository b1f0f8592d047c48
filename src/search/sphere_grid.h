#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "search/geo.h"

namespace oxd::search {

// Points in cubes of the unit sphere's surrounding space. A straight chord is
// never longer than the great-circle distance, so two points within `km` of
// each other always lie in neighbouring cubes, at any latitude and across the
// antimeridian. A tag keeps unrelated sets (other street names) apart in one
// grid.
class SphereGrid {
public:
    explicit SphereGrid(double km) : edge_(km / 6371.0 * 1.001 + 1e-12) {}

    void add(std::uint32_t tag, const LatLon& p, std::uint32_t item) { cells_[key(tag, p)].push_back(item); }

    // Calls `visit(item)` for every item of `tag` in the 27 cubes around `p`:
    // a superset of those within `km`.
    template <class F>
    void around(std::uint32_t tag, const LatLon& p, F&& visit) const {
        const Key c = key(tag, p);
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dz = -1; dz <= 1; ++dz) {
                    auto it = cells_.find({c[0], c[1] + dx, c[2] + dy, c[3] + dz});
                    if (it == cells_.end()) continue;
                    for (std::uint32_t item : it->second) visit(item);
                }
            }
        }
    }

private:
    using Key = std::array<std::int64_t, 4>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            std::uint64_t h = static_cast<std::uint64_t>(k[0]);
            for (int i = 1; i < 4; ++i) h = (h ^ static_cast<std::uint64_t>(k[i])) * 0x9E3779B97F4A7C15ULL;
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };

    Key key(std::uint32_t tag, const LatLon& p) const {
        constexpr double kRad = M_PI / 180.0;
        const double x = std::cos(p.lat * kRad) * std::cos(p.lon * kRad);
        const double y = std::cos(p.lat * kRad) * std::sin(p.lon * kRad);
        const double z = std::sin(p.lat * kRad);
        return {static_cast<std::int64_t>(tag), static_cast<std::int64_t>(std::floor(x / edge_)),
                static_cast<std::int64_t>(std::floor(y / edge_)), static_cast<std::int64_t>(std::floor(z / edge_))};
    }

    double edge_;
    std::unordered_map<Key, std::vector<std::uint32_t>, KeyHash> cells_;
};

}  // namespace oxd::search
