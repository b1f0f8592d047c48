/*
 * Gathers the named places of one area from its zoom 11 and 12 tiles and caches them beside the
 * database. area_places checks the id, stamps the database and returns the cached list when the
 * stored size and time match. Otherwise it calls collect, which passes every feature through
 * wanted and feature_name and drops repeats, and then rewrites the cache.
 */
#include "search/places.h"

#include <cmath>
#include <set>
#include <tuple>

#include "core/command_error.h"
#include "search/area_cache.h"
#include "search/area_tiles.h"
#include "search/geo.h"
#include "vector/area_id.h"

namespace oxd::search {

namespace {

// Every feature of the place, outdoor, peak, park and water-name layers is taken; from poi, only
// the listed classes are taken.
bool wanted(std::string_view layer, std::string_view cls) {
    if (layer == "place" || layer == "outdoor" || layer == "mountain_peak" || layer == "park" || layer == "water_name") {
        return true;
    }
    return layer == "poi" && (cls == "fuel" || cls == "railway" || cls == "shelter" || cls == "campsite" ||
                              cls == "attraction" || cls == "place_of_worship");
}

nlohmann::json collect(const std::filesystem::path& db) {
    nlohmann::json places = nlohmann::json::array();
    std::set<std::tuple<std::string, long long, long long>> seen;
    for (int zoom : {11, 12}) {
        for_each_area_tile(db, zoom, [&](const AreaTile& t) {
            for (const TileLayer& layer : t.layers) {
                for (const TileFeature& f : layer.features) {
                    const std::string_view cls = layer.attribute(f, "class");
                    if (f.points.empty() || !wanted(layer.name, cls)) continue;
                    std::string name = feature_name(layer, f);
                    if (name.empty()) continue;
                    // The first geometry point stands for the feature, for a line its start.
                    const TilePoint& p = f.points.front();
                    const LatLon at = tile_point(zoom, t.x, t.y, static_cast<double>(p.x), static_cast<double>(p.y), layer.extent);
                    // Repeats are matched by name and by position rounded to 0.01°: a place at lat
                    // 55.751 in one tile and 55.754 in another rounds to 5575 both times and is
                    // kept once.
                    if (!seen.emplace(name, std::llround(at.lat * 100), std::llround(at.lon * 100)).second) continue;
                    places.push_back({{"n", name}, {"l", layer.name}, {"c", cls}, {"lat", at.lat}, {"lon", at.lon}});
                }
            }
        });
    }
    return places;
}

}  // namespace

nlohmann::json area_places(const std::filesystem::path& vector_dir, const std::string& id) {
    if (!vector::is_area_id(id)) throw CommandError("неверный идентификатор карты");
    const auto db = vector_dir / (id + ".mbtiles");
    const auto stamp = file_stamp(db);
    if (!stamp) throw CommandError("карта не найдена: " + db.string());

    const auto cache_file = vector_dir / (id + ".places.json");
    // A cache with a missing field or a wrong type throws inside and falls through to a rebuild,
    // as does one whose stamp differs.
    if (auto cached = read_cache_json(cache_file)) {
        try {
            const auto& c = *cached;
            if (c.at("size").get<std::uintmax_t>() == stamp->size && c.at("modified").get<std::int64_t>() == stamp->modified &&
                c.at("places").is_array()) {
                return c["places"];
            }
        } catch (const nlohmann::json::exception&) {
            // a broken cache is rebuilt
        }
    }
    nlohmann::json places;
    try {
        // Any failure to read or decode the database becomes a CommandError carrying its message;
        // a failed cache write afterwards is only logged.
        places = collect(db);
    } catch (const std::exception& e) {
        throw CommandError("Не удалось прочитать карту: " + std::string(e.what()));
    }
    write_cache_json(cache_file, {{"size", stamp->size}, {"modified", stamp->modified}, {"places", places}});
    return places;
}

}  // namespace oxd::search
