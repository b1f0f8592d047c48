/*
 * Builds the address search index from vector tiles at one zoom. add_tile collects settlements,
 * named street pieces and house numbers with their points. build_address_index removes duplicate
 * houses, groups pieces of one name by distance, gives each group a settlement and merges nearby
 * groups that share a name and place. It then lends a house's place to streets without one, places
 * the remaining houses, and lets link_records build the lookup tables. One name table serves every
 * step and is handed to the index at the end.
 */
#include "search/address_index.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numeric>
#include <unordered_set>

#include "search/area_tiles.h"
#include "search/sphere_grid.h"
#include "search/text.h"

namespace oxd::search {

namespace {

// Tiles are enumerated at this zoom, and tile points are turned into degrees at it.
constexpr int kZoom = 14;

// Radius in kilometres for each settlement class; any other class gives 0, and add_tile drops it.
// For example, a point 6 km from a city centre has a ratio of 6 / 12 = 0.5.
double settlement_radius(std::string_view cls) {
    if (cls == "city") return 12;
    if (cls == "town") return 5;
    if (cls == "village") return 2.5;
    if (cls == "hamlet") return 1.5;
    if (cls == "isolated_dwelling") return 0.7;
    return 0;
}

// Disjoint sets over the indices 0 to n-1. join hangs the larger root under the smaller, so a
// set's root is always its smallest index; find halves the path as it walks.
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
        // Because the smaller root wins, sorting by root orders sets by their first member.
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

// floor rather than truncation keeps cells contiguous across zero: latitude -0.05 at step 0.1 is
// cell -1, not cell 0.
Cell cell_of(const LatLon& p, double lat_step, double lon_step) {
    return {static_cast<std::int64_t>(std::floor(p.lat / lat_step)),
            static_cast<std::int64_t>(std::floor(p.lon / lon_step))};
}

// Settlements in a 0.1° grid; a point belongs to the one with the smallest
// distance/radius among the 5 × 5 cells around it, when that ratio is < 1.5.
class SettlementFinder {
public:
    // Only a reference to the settlements is kept, so that vector must outlive the finder.
    explicit SettlementFinder(const std::vector<Settlement>& settlements) : settlements_(settlements) {
        for (std::size_t i = 0; i < settlements.size(); ++i) grid_[cell_of(settlements[i].at, 0.1, 0.1)].push_back(i);
    }

    NameId place_at(const LatLon& p) const {
        const Cell c = cell_of(p, 0.1, 0.1);
        const Settlement* best = nullptr;
        // A settlement wins only below 1.5 radii, and ties keep the first one found. A hamlet (1.5
        // km) that is 2 km away gives 1.33 and can win; at 2.5 km it gives 1.67 and cannot.
        double best_ratio = 1.5;
        // Only the 5 × 5 cells around the point's cell are scanned, so a settlement more than two
        // cells off is never considered.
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
        return best ? best->name : kNoName;
    }

private:
    const std::vector<Settlement>& settlements_;
    std::unordered_map<Cell, std::vector<std::size_t>, CellHash> grid_;
};

// Takes a plain average of the degrees; members must not be empty, or the divisions are by zero.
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

// The exact bits of a point: pieces at one point are one piece to every
// distance test.
struct PointKey {
    std::uint64_t lat, lon;
    bool operator==(const PointKey&) const = default;
};
struct PointKeyHash {
    std::size_t operator()(const PointKey& k) const {
        return static_cast<std::size_t>((k.lat * 0x9E3779B97F4A7C15ULL) ^ (k.lon + 0x632BE59BD9B4E019ULL + (k.lat << 6)));
    }
};
// bit_cast makes only bit-identical coordinates equal keys, so 0.0 and -0.0 stay distinct.
PointKey point_key(const LatLon& p) { return {std::bit_cast<std::uint64_t>(p.lat), std::bit_cast<std::uint64_t>(p.lon)}; }

// Pieces of one name closer than 1.2 km form a group; a pair is looked for
// among the 3 × 3 cells of 0.01° × 0.016° around a piece. Comparing every
// pair of a cell would cost the square of a name's pieces (thousands of one
// name in a crafted tile), so pieces at one point count once, the pieces of
// one quarter cell (under 1.1 km across) form one group without a test, and
// two quarter cells are compared piece by piece only until they join.
std::vector<std::vector<std::size_t>> group_by_distance(const std::vector<StreetPiece>& pieces,
                                                        const std::vector<std::size_t>& same_name) {
    // The full cell is 0.01° of latitude by 0.016° of longitude, and a quarter cell uses half of
    // each.
    constexpr double kLat = 0.01, kLon = 0.016;
    UnionFind uf(same_name.size());
    auto at = [&](std::size_t k) -> const LatLon& { return pieces[same_name[k]].at; };

    std::unordered_map<PointKey, std::size_t, PointKeyHash> first_at;
    std::unordered_map<Cell, std::vector<std::size_t>, CellHash> quarters;
    for (std::size_t k = 0; k < same_name.size(); ++k) {
        // A repeated point joins the first piece found there and skips its quarter, so duplicates
        // cost nothing in the pair search.
        auto [it, fresh] = first_at.emplace(point_key(at(k)), k);
        if (!fresh) {
            uf.join(k, it->second);
            continue;
        }
        auto& quarter = quarters[cell_of(at(k), kLat / 2, kLon / 2)];
        // Each piece of a quarter joins the quarter's first member, making one set per quarter
        // without any distance test.
        if (!quarter.empty()) uf.join(k, quarter.front());
        quarter.push_back(k);
    }

    // Quarter cells of neighbouring cells lie at most three apart.
    for (const auto& [q, members] : quarters) {
        for (std::int64_t dy = -3; dy <= 3; ++dy) {
            for (std::int64_t dx = -3; dx <= 3; ++dx) {
                const Cell other_cell{q.first + dy, q.second + dx};
                if (other_cell <= q) continue;  // each pair of quarters once
                auto it = quarters.find(other_cell);
                if (it == quarters.end()) continue;
                const auto& others = it->second;
                // The scan stops as soon as the two quarters share a root, so pieces are compared
                // only until the first pair that joins.
                for (std::size_t a = 0; a < members.size() && uf.find(members.front()) != uf.find(others.front()); ++a) {
                    const Cell ca = cell_of(at(members[a]), kLat, kLon);
                    for (std::size_t b : others) {
                        const Cell cb = cell_of(at(b), kLat, kLon);
                        // Pieces more than one full cell apart in either direction are skipped
                        // before any distance is computed.
                        if (std::abs(ca.first - cb.first) > 1 || std::abs(ca.second - cb.second) > 1) continue;
                        if (distance_km(at(members[a]), at(b)) < 1.2) {
                            uf.join(members[a], b);
                            // One partner is enough for this piece; after the join, the loop
                            // condition ends the scan of these two quarters.
                            break;
                        }
                    }
                }
            }
        }
    }
    // Keying std::map by root orders the output groups by each group's smallest index in
    // same_name.
    std::map<std::size_t, std::vector<std::size_t>> groups;
    for (std::size_t k = 0; k < same_name.size(); ++k) groups[uf.find(k)].push_back(same_name[k]);
    std::vector<std::vector<std::size_t>> out;
    for (auto& [root, members] : groups) out.push_back(std::move(members));
    return out;
}

struct Group {
    std::uint32_t key;  // basic id of the name
    NameId place;
    std::vector<std::size_t> members;
};

// Groups of one name and one non-empty place with any pieces within 5 km of
// each other become one. Merging until nothing merges is the connected
// components of that relation, found through a grid of 5 km cubes per name
// and place.
std::vector<Group> merge_near_groups(std::vector<Group> groups, const std::vector<StreetPiece>& pieces) {
    // There is one bucket for each name and place pair, numbered in order of first appearance.
    // Groups without a place keep bucket 0 but are never added to the grid or searched from it.
    std::map<std::pair<std::uint32_t, NameId>, std::uint32_t> buckets;
    std::vector<std::uint32_t> bucket_of(groups.size(), 0);
    SphereGrid grid(5.0);
    // Each piece's entry records its group. Entries for pieces of placeless groups stay 0, but
    // those pieces are never in the grid, so nothing reads them.
    std::vector<std::uint32_t> group_of_piece(pieces.size(), 0);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].place == kNoName) continue;
        auto [it, fresh] = buckets.emplace(std::make_pair(groups[g].key, groups[g].place), static_cast<std::uint32_t>(buckets.size()));
        bucket_of[g] = it->second;
        std::unordered_set<PointKey, PointKeyHash> added;
        for (std::size_t i : groups[g].members) {
            group_of_piece[i] = static_cast<std::uint32_t>(g);
            // One piece per point of a group: the others are at the same distance.
            if (added.insert(point_key(pieces[i].at)).second) grid.add(it->second, pieces[i].at, static_cast<std::uint32_t>(i));
        }
    }
    UnionFind uf(groups.size());
    std::unordered_set<PointKey, PointKeyHash> seen;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].place == kNoName) continue;
        // A point the group holds twice finds nothing new the second time.
        seen.clear();
        for (std::size_t i : groups[g].members) {
            if (!seen.insert(point_key(pieces[i].at)).second) continue;
            // The grid's candidates are checked again with distance_km, so only pieces within 5 km
            // join two groups.
            grid.around(bucket_of[g], pieces[i].at, [&](std::uint32_t j) {
                const std::size_t other = group_of_piece[j];
                // Pieces of the group itself, or of a group it has already joined, are skipped
                // before the distance call.
                if (other == g || uf.find(other) == uf.find(g)) return;
                if (distance_km(pieces[i].at, pieces[j].at) <= 5.0) uf.join(g, other);
            });
        }
    }
    std::vector<Group> merged;
    std::map<std::size_t, std::size_t> slot;
    // Each merged street takes the slot of its lowest-index group, and later groups append their
    // members there. Placeless groups never join, so they pass through unchanged.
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
    return merged;
}

// A house on a tile edge is in both tiles: keep it once, in first-seen order.
std::vector<House> unique_houses(std::vector<House> houses) {
    // Coordinates are rounded to 1e-7 of a degree, so the same house read from two tiles matches
    // despite tiny float differences, for example 55.123456781 and 55.123456779 both become
    // 551234568.
    struct Key {
        std::uint32_t number, street, place;
        long long lat, lon;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            std::uint64_t h = k.number;
            for (std::uint64_t v : {std::uint64_t{k.street}, std::uint64_t{k.place}, static_cast<std::uint64_t>(k.lat),
                                    static_cast<std::uint64_t>(k.lon)}) {
                h = (h ^ v) * 0x9E3779B97F4A7C15ULL;
            }
            return static_cast<std::size_t>(h ^ (h >> 31));
        }
    };
    std::unordered_set<Key, KeyHash> seen;
    seen.reserve(houses.size());
    std::vector<House> unique;
    unique.reserve(houses.size());
    for (const House& h : houses) {
        if (seen.insert({h.number, h.street, h.place, std::llround(h.at.lat * 1e7), std::llround(h.at.lon * 1e7)}).second) {
            unique.push_back(h);
        }
    }
    return unique;
}

}  // namespace

// Reads only the three known layers and skips all others. The feature count runs across all three,
// and once it passes max_tile_features the rest of the tile is dropped with a warning.
void AddressSource::add_tile(std::int64_t x, std::int64_t y, const std::vector<TileLayer>& layers) {
    std::size_t read = 0;
    for (const TileLayer& layer : layers) {
        const bool is_place = layer.name == "place";
        const bool is_street = layer.name == "transportation_name";
        const bool is_house = layer.name == "housenumber";
        if (!is_place && !is_street && !is_house) continue;
        const double extent = layer.extent;
        for (const TileFeature& f : layer.features) {
            if (++read > max_tile_features) {
                spdlog::warn("адресный указатель: в тайле {}/{}/{} больше {} названий и домов, остальные не учтены",
                             kZoom, x, y, max_tile_features);
                return;
            }
            if (f.points.empty()) continue;
            // A street uses the middle vertex of its line and other features their first point;
            // for example, a five-point line uses index 2.
            const TilePoint& pt = is_street ? f.points[f.points.size() / 2] : f.points.front();
            // Points outside the tile's own extent are dropped, so a feature in a tile's buffer is
            // taken only from the tile that owns it.
            if (pt.x < 0 || pt.y < 0 || pt.x >= extent || pt.y >= extent) continue;
            const LatLon at = tile_point(kZoom, x, y, static_cast<double>(pt.x), static_cast<double>(pt.y), extent);
            if (is_place) {
                // Only a place whose class has a radius and whose name is not empty becomes a
                // settlement.
                const double radius = settlement_radius(layer.attribute(f, "class"));
                const std::string name = feature_name(layer, f);
                if (radius > 0 && !name.empty()) settlements.push_back({names.name(name), radius, at});
            } else if (is_street) {
                const std::string name = feature_name(layer, f);
                if (!name.empty()) pieces.push_back({names.name(name), at});
            } else {
                const std::string number = trimmed(layer.attribute(f, "housenumber"));
                const std::string street = trimmed(layer.attribute(f, "street"));
                // A house without a street is named by its `place` attribute; a house with a
                // street takes its `city`.
                const std::string place = trimmed(layer.attribute(f, street.empty() ? "place" : "city"));
                // A house needs a number and at least one of street and place.
                if (number.empty() || (street.empty() && place.empty())) continue;
                houses.push_back({names.number(number), names.name(street), names.name(place), at});
            }
        }
    }
}

// Groups houses by street and place in first-seen order, then indexes streets by name and house
// groups by street, or by place when the street is empty. Both tables are sized to the name table,
// so every stored NameId must be below names.size().
void link_records(AddressIndex& index) {
    struct PairHash {
        std::size_t operator()(const std::pair<NameId, NameId>& p) const {
            return std::hash<std::uint64_t>()((std::uint64_t{p.first} << 32) | p.second);
        }
    };
    std::unordered_map<std::pair<NameId, NameId>, std::size_t, PairHash> slot;
    index.house_groups.clear();
    for (std::size_t h = 0; h < index.houses.size(); ++h) {
        const House& house = index.houses[h];
        auto [it, fresh] = slot.emplace(std::make_pair(house.street, house.place), index.house_groups.size());
        if (fresh) index.house_groups.push_back({house.street, house.place, {}});
        index.house_groups[it->second].houses.push_back(static_cast<std::uint32_t>(h));
    }
    index.streets_by_name.assign(index.names.size(), {});
    for (std::size_t s = 0; s < index.streets.size(); ++s) {
        index.streets_by_name[index.streets[s].name].push_back(static_cast<std::uint32_t>(s));
    }
    index.groups_by_name.assign(index.names.size(), {});
    for (std::size_t g = 0; g < index.house_groups.size(); ++g) {
        const HouseGroup& group = index.house_groups[g];
        index.groups_by_name[group.street != kNoName ? group.street : group.place].push_back(static_cast<std::uint32_t>(g));
    }
}

// source is taken by value: its houses move into the index, and its name table is emptied into it.
AddressIndex build_address_index(AddressSource source) {
    AddressIndex index;
    // The finder only reads settlements and keeps a reference to source.settlements, which stays
    // alive until the function returns.
    const SettlementFinder settlements(source.settlements);
    const auto& pieces = source.pieces;
    NameTable& names = source.names;
    source.houses = unique_houses(std::move(source.houses));

    // 1. pieces by basic name (in the order of that name), 2. grouped by
    // distance, 3. placed.
    std::map<std::string, std::vector<std::size_t>> by_name;
    // std::map sorts by basic name, so groups are built in the same order on every run.
    for (std::size_t i = 0; i < pieces.size(); ++i) by_name[names[pieces[i].name].basic].push_back(i);
    std::vector<Group> groups;
    for (const auto& [basic, members] : by_name) {
        // Every piece here shares one basic name, so the first piece's basic id stands for all of
        // them.
        const std::uint32_t key = names.basic_id(pieces[members.front()].name);
        for (auto& g : group_by_distance(pieces, members)) {
            const NameId place = settlements.place_at(mean_point(pieces, g));
            groups.push_back({key, place, std::move(g)});
        }
    }

    // 4. Same name and place, any pieces within 5 km: one street.
    groups = merge_near_groups(std::move(groups), pieces);

    // Houses that can lend their `city` to a street without a place, by
    // street name and 1.5 km cube.
    SphereGrid lenders(1.5);
    for (std::size_t h = 0; h < source.houses.size(); ++h) {
        const House& house = source.houses[h];
        // Only a house that has both a street and a place can lend its place.
        if (house.street == kNoName || house.place == kNoName) continue;
        lenders.add(names.basic_id(house.street), house.at, static_cast<std::uint32_t>(h));
    }

    // 5. One street per group, at the piece nearest to the group's mean.
    std::vector<std::uint32_t> near;
    for (Group& g : groups) {
        // Sorting the members makes ties reproducible: among equally near pieces, the strict <
        // keeps the lowest index.
        std::sort(g.members.begin(), g.members.end());
        const LatLon mean = mean_point(pieces, g.members);
        std::size_t best = g.members.front();
        double best_d = INFINITY;
        for (std::size_t i : g.members) {
            // Uses squared degree offsets, for ranking only. Pieces at offsets (0.001, 0) and (0,
            // 0.002) score 1e-6 and 4e-6, so the first is chosen.
            const double d = std::pow(pieces[i].at.lat - mean.lat, 2) + std::pow(pieces[i].at.lon - mean.lon, 2);
            if (d < best_d) {
                best_d = d;
                best = i;
            }
        }
        Street street{pieces[best].name, g.place, pieces[best].at};
        if (street.place == kNoName) {
            // The nearest within 1.5 km; of equally near houses the last one.
            near.clear();
            lenders.around(g.key, street.at, [&](std::uint32_t h) { near.push_back(h); });
            // Sorting by house index fixes which house counts as last among equal distances.
            std::sort(near.begin(), near.end());
            // Starting at 1.5 means only houses within 1.5 km can lend a place, whatever the grid
            // offers.
            double nearest = 1.5;
            for (std::uint32_t h : near) {
                const double d = distance_km(source.houses[h].at, street.at);
                if (d <= nearest) {
                    nearest = d;
                    street.place = source.houses[h].place;
                }
            }
        }
        index.streets.push_back(street);
    }

    // 6. Houses without a place get the settlement around them.
    for (House& h : source.houses) {
        // This runs after lending, so a place taken from a settlement is never lent to a street.
        if (h.place == kNoName) h.place = settlements.place_at(h.at);
    }
    index.houses = std::move(source.houses);
    // The name table is emptied into the index and must not be used afterwards.
    index.names = names.take_names();
    index.numbers = names.take_numbers();
    // Runs last, because it needs the final houses, streets and name count.
    link_records(index);
    return index;
}

// Feeds every tile that for_each_area_tile yields at kZoom into one source, then builds the index
// from it.
AddressIndex build_address_index(const std::filesystem::path& database) {
    AddressSource source;
    for_each_area_tile(database, kZoom, [&](const AreaTile& t) { source.add_tile(t.x, t.y, t.layers); });
    return build_address_index(std::move(source));
}

}  // namespace oxd::search
