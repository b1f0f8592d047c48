#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oxd::search {

struct TilePoint {
    std::int64_t x = 0, y = 0;
};

struct TileFeature {
    std::vector<std::uint32_t> tags;  // key index, value index, ...
    std::vector<TilePoint> points;    // every vertex, in order
};

struct TileLayer {
    std::string name;
    std::uint32_t extent = 4096;
    std::vector<std::string> keys;
    std::vector<std::string> values;  // strings as they are; numbers and booleans as text
    std::vector<TileFeature> features;

    // The value of `key` on `feature`, empty when absent.
    std::string_view attribute(const TileFeature& feature, std::string_view key) const;
};

// Decodes one vector tile (Mapbox Vector Tile encoding). Throws
// std::runtime_error on a malformed tile; never loops on hostile input:
// every step consumes input.
std::vector<TileLayer> decode_vector_tile(std::string_view data);

}  // namespace oxd::search
