#include "search/address_index.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>

#include "search/area_tiles.h"
#include "search/text.h"

namespace oxd::search {

namespace {

constexpr int kZoom = 14;
constexpr int kCacheVersion = 2;

double settlement_radius(std::string_view cls) {
    if (cls == "city") return 12;
    if (cls == "town") return 5;
    if (cls == "village") return 2.5;
    if (cls == "hamlet") return 1.5;
    if (cls == "isolated_dwelling") return 0.7;
    return 0;
}

class UnionFind {
public:
    explicit UnionFind(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
    std::size_t find(std::size_t i) {
        while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
        return i;
    }
    bool join(std::size_t a, std::size_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return false;
        parent_[std::max(a, b)] = std::min(a, b);
        return true;
    }

private:
    std::vector<std::size_t> parent_;
};

using Cell = std::pair<std::int64_t, std::int64_t>;

struct CellHash {
    std::size_t operator()(const Cell& c) const { return std::hash<std::int64_t>()(c.first * 1000003 + c.second); }
};

Cell cell_of(const LatLon& p, double lat_step, double lon_step) {
    return {static_cast<std::int64_t>(std::floor(p.lat / lat_step)),
            static_cast<std::int64_t>(std::floor(p.lon / lon_step))};
}

// Settlements in a 0.1° grid; a point belongs to the one with the smallest
// distance/radius among the 5 × 5 cells around it, when that ratio is < 1.5.
class SettlementFinder {
public:
    explicit SettlementFinder(const std::vector<Settlement>& settlements) : settlements_(settlements) {
        for (std::size_t i = 0; i < settlements.size(); ++i) grid_[cell_of(settlements[i].at, 0.1, 0.1)].push_back(i);
    }

    std::string place_at(const LatLon& p) const {
        const Cell c = cell_of(p, 0.1, 0.1);
        const Settlement* best = nullptr;
        double best_ratio = 1.5;
        for (std::int64_t dy = -2; dy <= 2; ++dy) {
            for (std::int64_t dx = -2; dx <= 2; ++dx) {
                auto it = grid_.find({c.first + dy, c.second + dx});
                if (it == grid_.end()) continue;
                for (std::size_t i : it->second) {
                    const Settlement& s = settlements_[i];
                    const double ratio = distance_km(p, s.at) / s.radius_km;
                    if (ratio < best_ratio) {
                        best_ratio = ratio;
                        best = &s;
                    }
                }
            }
        }
        return best ? best->name : std::string();
    }

private:
    const std::vector<Settlement>& settlements_;
    std::unordered_map<Cell, std::vector<std::size_t>, CellHash> grid_;
};

LatLon mean_point(const std::vector<StreetPiece>& pieces, const std::vector<std::size_t>& members) {
    LatLon m;
    for (std::size_t i : members) {
        m.lat += pieces[i].at.lat;
        m.lon += pieces[i].at.lon;
    }
    m.lat /= static_cast<double>(members.size());
    m.lon /= static_cast<double>(members.size());
    return m;
}

bool any_within(const std::vector<StreetPiece>& pieces, const std::vector<std::size_t>& a,
                const std::vector<std::size_t>& b, double km) {
    for (std::size_t i : a) {
        for (std::size_t j : b) {
            if (distance_km(pieces[i].at, pieces[j].at) <= km) return true;
        }
    }
    return false;
}

// Pieces of one name closer than 1.2 km form a group (grid of 0.01° × 0.016°).
std::vector<std::vector<std::size_t>> group_by_distance(const std::vector<StreetPiece>& pieces,
                                                        const std::vector<std::size_t>& same_name) {
    constexpr double kLat = 0.01, kLon = 0.016;
    std::unordered_map<Cell, std::vector<std::size_t>, CellHash> grid;
    for (std::size_t k = 0; k < same_name.size(); ++k) grid[cell_of(pieces[same_name[k]].at, kLat, kLon)].push_back(k);
    UnionFind uf(same_name.size());
    for (std::size_t k = 0; k < same_name.size(); ++k) {
        const Cell c = cell_of(pieces[same_name[k]].at, kLat, kLon);
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                auto it = grid.find({c.first + dy, c.second + dx});
                if (it == grid.end()) continue;
                for (std::size_t other : it->second) {
                    if (other > k && distance_km(pieces[same_name[k]].at, pieces[same_name[other]].at) < 1.2) {
                        uf.join(k, other);
                    }
                }
            }
        }
    }
    std::map<std::size_t, std::vector<std::size_t>> groups;
    for (std::size_t k = 0; k < same_name.size(); ++k) groups[uf.find(k)].push_back(same_name[k]);
    std::vector<std::vector<std::size_t>> out;
    for (auto& [root, members] : groups) out.push_back(std::move(members));
    return out;
}

}  // namespace

void AddressSource::add_tile(std::int64_t x, std::int64_t y, const std::vector<TileLayer>& layers) {
    for (const TileLayer& layer : layers) {
        const bool is_place = layer.name == "place";
        const bool is_street = layer.name == "transportation_name";
        const bool is_house = layer.name == "housenumber";
        if (!is_place && !is_street && !is_house) continue;
        const double extent = layer.extent;
        for (const TileFeature& f : layer.features) {
            if (f.points.empty()) continue;
            const TilePoint& pt = is_street ? f.points[f.points.size() / 2] : f.points.front();
            if (pt.x < 0 || pt.y < 0 || pt.x >= extent || pt.y >= extent) continue;
            const LatLon at = tile_point(kZoom, x, y, static_cast<double>(pt.x), static_cast<double>(pt.y), extent);
            if (is_place) {
                const double radius = settlement_radius(layer.attribute(f, "class"));
                std::string name = feature_name(layer, f);
                if (radius > 0 && !name.empty()) settlements.push_back({std::move(name), radius, at});
            } else if (is_street) {
                std::string name = feature_name(layer, f);
                if (!name.empty()) pieces.push_back({std::move(name), at});
            } else {
                std::string number = trimmed(layer.attribute(f, "housenumber"));
                std::string street = trimmed(layer.attribute(f, "street"));
                std::string place = trimmed(layer.attribute(f, street.empty() ? "place" : "city"));
                if (number.empty() || (street.empty() && place.empty())) continue;
                houses.push_back({std::move(number), std::move(street), std::move(place), at});
            }
        }
    }
}

AddressIndex build_address_index(AddressSource source) {
    AddressIndex index;
    const SettlementFinder settlements(source.settlements);
    const auto& pieces = source.pieces;

    // A house on a tile edge is in both tiles: keep it once.
    {
        std::set<std::tuple<std::string, std::string, std::string, long long, long long>> seen;
        std::vector<House> unique;
        for (auto& h : source.houses) {
            auto key = std::make_tuple(h.number, h.street, h.place, std::llround(h.at.lat * 1e7), std::llround(h.at.lon * 1e7));
            if (seen.insert(key).second) unique.push_back(std::move(h));
        }
        source.houses = std::move(unique);
    }

    // 1. pieces by basic name, 2. grouped by distance, 3. placed.
    std::map<std::string, std::vector<std::size_t>> by_name;
    for (std::size_t i = 0; i < pieces.size(); ++i) by_name[basic_form(pieces[i].name)].push_back(i);

    struct Group {
        std::string key;
        std::string place;
        std::vector<std::size_t> members;
    };
    std::vector<Group> groups;
    for (const auto& [key, members] : by_name) {
        for (auto& g : group_by_distance(pieces, members)) {
            std::string place = settlements.place_at(mean_point(pieces, g));
            groups.push_back({key, std::move(place), std::move(g)});
        }
    }

    // 4. Same name and place, any pieces within 5 km: one street. Merging
    // until nothing merges is the connected components of that relation.
    {
        std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> buckets;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (!groups[g].place.empty()) buckets[{groups[g].key, groups[g].place}].push_back(g);
        }
        UnionFind uf(groups.size());
        for (const auto& [key, members] : buckets) {
            for (std::size_t a = 0; a < members.size(); ++a) {
                for (std::size_t b = a + 1; b < members.size(); ++b) {
                    if (uf.find(members[a]) == uf.find(members[b])) continue;
                    if (any_within(pieces, groups[members[a]].members, groups[members[b]].members, 5.0)) {
                        uf.join(members[a], members[b]);
                    }
                }
            }
        }
        std::vector<Group> merged;
        std::map<std::size_t, std::size_t> slot;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const std::size_t root = uf.find(g);
            auto [it, fresh] = slot.emplace(root, merged.size());
            if (fresh) {
                merged.push_back(std::move(groups[g]));
            } else {
                auto& into = merged[it->second].members;
                into.insert(into.end(), groups[g].members.begin(), groups[g].members.end());
            }
        }
        groups = std::move(merged);
    }

    // 5. One street per group, at the piece nearest to the group's mean.
    for (const Group& g : groups) {
        std::vector<std::size_t> members = g.members;
        std::sort(members.begin(), members.end());
        const LatLon mean = mean_point(pieces, members);
        std::size_t best = members.front();
        double best_d = INFINITY;
        for (std::size_t i : members) {
            const double d = std::pow(pieces[i].at.lat - mean.lat, 2) + std::pow(pieces[i].at.lon - mean.lon, 2);
            if (d < best_d) {
                best_d = d;
                best = i;
            }
        }
        Street street{pieces[best].name, g.place, pieces[best].at};
        if (street.place.empty()) {
            double nearest = 1.5;
            for (const House& h : source.houses) {
                if (h.street.empty() || h.place.empty() || basic_form(h.street) != g.key) continue;
                const double d = distance_km(h.at, street.at);
                if (d <= nearest) {
                    nearest = d;
                    street.place = h.place;
                }
            }
        }
        index.streets.push_back(std::move(street));
    }

    // 6. Houses without a place get the settlement around them.
    for (House& h : source.houses) {
        if (h.place.empty()) h.place = settlements.place_at(h.at);
    }
    index.houses = std::move(source.houses);
    return index;
}

AddressIndex build_address_index(const std::filesystem::path& database) {
    AddressSource source;
    for_each_area_tile(database, kZoom, [&](const AreaTile& t) { source.add_tile(t.x, t.y, t.layers); });
    return build_address_index(std::move(source));
}

nlohmann::json index_to_json(const AddressIndex& index, std::uintmax_t size, std::int64_t modified) {
    nlohmann::json streets = nlohmann::json::array(), houses = nlohmann::json::array();
    for (const auto& s : index.streets) streets.push_back({{"n", s.name}, {"p", s.place}, {"lat", s.at.lat}, {"lon", s.at.lon}});
    for (const auto& h : index.houses) {
        houses.push_back({{"n", h.number}, {"s", h.street}, {"p", h.place}, {"lat", h.at.lat}, {"lon", h.at.lon}});
    }
    return {{"size", size}, {"modified", modified}, {"version", kCacheVersion}, {"streets", streets}, {"houses", houses}};
}

std::optional<AddressIndex> index_from_json(const nlohmann::json& cache, std::uintmax_t size, std::int64_t modified) {
    try {
        if (!cache.is_object() || cache.at("version").get<int>() != kCacheVersion ||
            cache.at("size").get<std::uintmax_t>() != size || cache.at("modified").get<std::int64_t>() != modified) {
            return std::nullopt;
        }
        AddressIndex index;
        for (const auto& s : cache.at("streets")) {
            index.streets.push_back({s.at("n").get<std::string>(), s.at("p").get<std::string>(),
                                     {s.at("lat").get<double>(), s.at("lon").get<double>()}});
        }
        for (const auto& h : cache.at("houses")) {
            index.houses.push_back({h.at("n").get<std::string>(), h.at("s").get<std::string>(), h.at("p").get<std::string>(),
                                    {h.at("lat").get<double>(), h.at("lon").get<double>()}});
        }
        return index;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace oxd::search
