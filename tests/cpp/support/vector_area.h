/*
 * Builds gzip-compressed vector-tile MBTiles fixtures from features given in latitude and
 * longitude. add and its helpers only collect features. For each requested zoom, write groups them
 * by tile through by_tile, which projects each vertex with world into tile-local pixels; encode
 * turns each tile's layers into protobuf, and each tile becomes one row with its y flipped to TMS
 * order. Placed holds pointers into features_, so features_ must not change while write runs.
 */
#pragma once
#include <SQLiteCpp/SQLiteCpp.h>
#include <protozero/pbf_writer.hpp>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/gzip.h"

namespace oxd::test {

// A vector map area written feature by feature at real coordinates: the
// features land in the tiles that hold them, encoded as vector tiles and
// stored gzip-compressed in an MBTiles database, as downloaded areas are.
class VectorArea {
public:
    struct Feature {
        std::string layer;
        std::map<std::string, std::string> tags;
        // At least one point is needed, since by_tile and encode read the first one without a size
        // check.
        std::vector<std::pair<double, double>> points;  // lat, lon
        int type = 1;                                  // 1 point, 2 line
    };

    void add(Feature f) { features_.push_back(std::move(f)); }

    void place(const std::string& name, const std::string& cls, double lat, double lon) {
        add({"place", {{"name", name}, {"class", cls}}, {{lat, lon}}, 1});
    }
    // A short line whose middle vertex is (lat, lon).
    void street(const std::string& name, double lat, double lon) {
        // The extra points lie 0.0004 degrees of longitude to each side, so the line has three
        // vertices and by_tile anchors it on index 3/2 = 1, the given point.
        add({"transportation_name", {{"name", name}}, {{lat, lon - 0.0004}, {lat, lon}, {lat, lon + 0.0004}}, 2});
    }
    void house(const std::string& number, const std::string& street, const std::string& city, double lat, double lon) {
        std::map<std::string, std::string> tags{{"housenumber", number}};
        if (!street.empty()) tags["street"] = street;
        // Without a street, the city goes under the key place instead of city; house("5", "", "c",
        // ...) gives the tags housenumber and place.
        if (!city.empty()) tags[street.empty() ? "place" : "city"] = city;
        add({"housenumber", tags, {{lat, lon}}, 1});
    }

    // Writes the features of `zooms` into a new MBTiles file.
    void write(const std::filesystem::path& path, const std::vector<int>& zooms = {14}) const {
        // The parent folder must already exist, because nothing here creates it.
        std::filesystem::remove(path);
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("create table metadata (name text, value text)");
        db.exec("create table tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob)");
        db.exec("insert into metadata values ('format', 'pbf')");
        SQLite::Transaction tx(db);
        for (int z : zooms) {
            for (const auto& [tile, layers] : by_tile(z)) {
                const auto [x, y] = tile;
                const std::string data = gzip(encode(layers));
                SQLite::Statement put(db, "insert into tiles values (?, ?, ?, ?)");
                put.bind(1, z);
                put.bind(2, static_cast<int64_t>(x));
                // by_tile counts y from the top (XYZ), but rows are stored as TMS: at z 14, y 5000
                // is stored as 16383 - 5000 = 11383.
                put.bind(3, static_cast<int64_t>((int64_t{1} << z) - 1 - y));
                put.bind(4, data.data(), static_cast<int>(data.size()));
                put.exec();
            }
        }
        tx.commit();
    }

    static constexpr int kExtent = 4096;

private:
    struct Placed {
        const Feature* feature;
        // Offsets from the anchor tile's top-left corner. A vertex outside that tile gives values
        // below 0 or above kExtent, and these are kept as they are.
        std::vector<std::pair<int64_t, int64_t>> pixels;
    };
    using Layers = std::map<std::string, std::vector<Placed>>;

    // Fractional Web Mercator tile coordinates at zoom z, with y growing southward: lat 0, lon 0
    // at z 1 gives n 2, x 1, y 1.
    static std::pair<double, double> world(int z, double lat, double lon) {
        const double n = std::ldexp(1.0, z);
        const double x = (lon + 180.0) / 360.0 * n;
        const double r = lat * M_PI / 180.0;
        const double y = (1.0 - std::asinh(std::tan(r)) / M_PI) / 2.0 * n;
        return {x, y};
    }

    // A feature goes to the tile of its first (point) or middle (line) vertex.
    std::map<std::pair<int64_t, int64_t>, Layers> by_tile(int z) const {
        std::map<std::pair<int64_t, int64_t>, Layers> out;
        for (const auto& f : features_) {
            // Index size/2 picks the middle vertex of a line with an odd count; a two-point line
            // anchors on its second point.
            const auto& anchor = f.points[f.type == 2 ? f.points.size() / 2 : 0];
            const auto [ax, ay] = world(z, anchor.first, anchor.second);
            const int64_t tx = static_cast<int64_t>(std::floor(ax)), ty = static_cast<int64_t>(std::floor(ay));
            Placed placed{&f, {}};
            for (const auto& [lat, lon] : f.points) {
                const auto [wx, wy] = world(z, lat, lon);
                // With wx 1.25 and tx 1, pixel x is 0.25 * 4096 = 1024.
                placed.pixels.emplace_back(std::llround((wx - tx) * kExtent), std::llround((wy - ty) * kExtent));
            }
            out[{tx, ty}][f.layer].push_back(std::move(placed));
        }
        return out;
    }

    // Zigzag turns signed deltas into unsigned numbers: 0, -1, 1, -2 become 0, 1, 2, 3.
    static uint32_t zz(int64_t v) { return static_cast<uint32_t>((v << 1) ^ (v >> 63)); }

    static std::string encode(const Layers& layers) {
        std::string data;
        protozero::pbf_writer tile(data);
        for (const auto& [name, features] : layers) {
            std::string layer_data;
            protozero::pbf_writer layer(layer_data);
            // Layer fields follow the vector tile format: 15 version, 1 name, 2 features, 3 keys,
            // 4 values, 5 extent.
            layer.add_uint32(15, 2);
            layer.add_string(1, name);
            std::vector<std::string> keys, values;
            // Returns the index of an existing entry or appends a new one, so each distinct key or
            // value is stored once per layer.
            auto index_of = [](std::vector<std::string>& list, const std::string& v) {
                for (std::size_t i = 0; i < list.size(); ++i) {
                    if (list[i] == v) return static_cast<uint32_t>(i);
                }
                list.push_back(v);
                return static_cast<uint32_t>(list.size() - 1);
            };
            for (const auto& p : features) {
                std::string feature_data;
                protozero::pbf_writer feature(feature_data);
                std::vector<uint32_t> tags;
                for (const auto& [k, v] : p.feature->tags) {
                    tags.push_back(index_of(keys, k));
                    tags.push_back(index_of(values, v));
                }
                feature.add_packed_uint32(2, tags.begin(), tags.end());
                feature.add_enum(3, p.feature->type);
                std::vector<uint32_t> geometry;
                int64_t cx = 0, cy = 0;
                // A command integer is (count << 3) | id, so MoveTo with count 1 is 9.
                geometry.push_back((1u << 3) | 1u);  // MoveTo 1
                geometry.push_back(zz(p.pixels[0].first - cx));
                geometry.push_back(zz(p.pixels[0].second - cy));
                cx = p.pixels[0].first;
                cy = p.pixels[0].second;
                if (p.pixels.size() > 1) {
                    // A single LineTo covers the remaining vertices; three vertices give (2 << 3)
                    // | 2 = 18, followed by each vertex as zigzag deltas from the one before.
                    geometry.push_back((static_cast<uint32_t>(p.pixels.size() - 1) << 3) | 2u);  // LineTo n
                    for (std::size_t i = 1; i < p.pixels.size(); ++i) {
                        geometry.push_back(zz(p.pixels[i].first - cx));
                        geometry.push_back(zz(p.pixels[i].second - cy));
                        cx = p.pixels[i].first;
                        cy = p.pixels[i].second;
                    }
                }
                feature.add_packed_uint32(4, geometry.begin(), geometry.end());
                layer.add_message(2, feature_data);
            }
            // Keys and values are written after all features so the lists are complete, and their
            // order matches the indices used in tags.
            for (const auto& k : keys) layer.add_string(3, k);
            for (const auto& v : values) {
                std::string value_data;
                protozero::pbf_writer value(value_data);
                // Every value is written as a string value, field 1, even numeric ones.
                value.add_string(1, v);
                layer.add_message(4, value_data);
            }
            layer.add_uint32(5, kExtent);
            tile.add_message(3, layer_data);
        }
        return data;
    }

    std::vector<Feature> features_;
};

}  // namespace oxd::test
