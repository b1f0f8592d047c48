/*
 * Decodes Mapbox Vector Tile protobuf data with protozero into layers whose features keep only
 * their tag pairs and decoded points. decode_vector_tile reads each layer message. decode_layer
 * collects the name, keys, values and extent, then decodes the saved feature messages, and
 * decode_geometry turns their command streams into absolute points. attribute later resolves tag
 * indices against a layer's keys and values. A field is read only when its wire type matches;
 * anything else is skipped.
 */
#include "search/vector_tile.h"

#include <protozero/pbf_reader.hpp>

#include <stdexcept>

namespace oxd::search {

namespace {

using protozero::pbf_wire_type;

// protozero trusts the caller about wire types; hostile tiles must not be
// read with the wrong one.
bool wire(const protozero::pbf_reader& r, pbf_wire_type expected) { return r.wire_type() == expected; }
constexpr auto kBytes = pbf_wire_type::length_delimited;
constexpr auto kVarint = pbf_wire_type::varint;

// Tags 1 to 7 are the string, float, double, int, uint, sint and bool kinds. When several are
// present the last one wins, and a value with none reads as the empty string. Numbers become text
// through std::to_string, so 1.5 reads «1.500000».
std::string decode_value(protozero::pbf_reader value) {
    std::string out;
    while (value.next()) {
        const auto tag = value.tag();
        if (tag == 1 && wire(value, kBytes)) out = std::string(value.get_view());
        else if (tag == 2 && wire(value, pbf_wire_type::fixed32)) out = std::to_string(value.get_float());
        else if (tag == 3 && wire(value, pbf_wire_type::fixed64)) out = std::to_string(value.get_double());
        else if (tag == 4 && wire(value, kVarint)) out = std::to_string(value.get_int64());
        else if (tag == 5 && wire(value, kVarint)) out = std::to_string(value.get_uint64());
        else if (tag == 6 && wire(value, kVarint)) out = std::to_string(value.get_sint64());
        else if (tag == 7 && wire(value, kVarint)) out = value.get_bool() ? "true" : "false";
        else value.skip();
    }
    return out;
}

// Parameters are 32-bit zig-zag numbers: the sign must be restored at 32 bits.
std::int64_t zigzag(std::uint32_t v) { return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1)); }

// Geometry: command integers (id in the low 3 bits, count above) followed by
// zig-zag parameter pairs for MoveTo (1) and LineTo (2); ClosePath (7) has
// none. Stops at the first thing that does not fit rather than guessing.
std::vector<TilePoint> decode_geometry(const std::vector<std::uint32_t>& ints) {
    std::vector<TilePoint> points;
    // Parameters are cursor deltas added up across all commands of the feature, so each point is
    // absolute within the tile: MoveTo(2,3) then LineTo(−1,0) gives (2,3) and (1,3).
    std::int64_t x = 0, y = 0;
    std::size_t i = 0;
    while (i < ints.size()) {
        const std::uint32_t command = ints[i] & 0x7;
        const std::uint32_t count = ints[i] >> 3;
        ++i;
        // ClosePath adds no point, so a ring's start is not repeated.
        if (command == 7) continue;
        if (command != 1 && command != 2) break;
        // Dividing avoids overflow of 2·count. With 5 integers left, a count of 3 stops decoding
        // and keeps the points read so far.
        if (count > (ints.size() - i) / 2) break;
        for (std::uint32_t n = 0; n < count; ++n) {
            x += zigzag(ints[i++]);
            y += zigzag(ints[i++]);
            points.push_back({x, y});
        }
    }
    return points;
}

TileLayer decode_layer(protozero::pbf_reader layer) {
    TileLayer out;
    // Features are held as views into the tile data and decoded only after every layer field is
    // read, so a layer with extent 0 is rejected first; tile_point divides by the extent.
    std::vector<protozero::data_view> features;
    while (layer.next()) {
        const auto tag = layer.tag();
        if (tag == 1 && wire(layer, kBytes)) out.name = std::string(layer.get_view());
        else if (tag == 2 && wire(layer, kBytes)) features.push_back(layer.get_view());
        else if (tag == 3 && wire(layer, kBytes)) out.keys.emplace_back(layer.get_view());
        else if (tag == 4 && wire(layer, kBytes)) out.values.push_back(decode_value(layer.get_message()));
        else if (tag == 5 && wire(layer, kVarint)) out.extent = layer.get_uint32();
        else layer.skip();
    }
    if (out.extent == 0) throw std::runtime_error("vector tile layer with extent 0");
    for (const auto& view : features) {
        protozero::pbf_reader feature(view);
        TileFeature f;
        std::vector<std::uint32_t> geometry;
        while (feature.next()) {
            const auto tag = feature.tag();
            if ((tag == 2 || tag == 4) && wire(feature, kBytes)) {
                // Tag 2 holds key/value index pairs and tag 4 the geometry stream; the feature's
                // other fields are skipped.
                auto range = feature.get_packed_uint32();
                (tag == 2 ? f.tags : geometry).assign(range.begin(), range.end());
            } else {
                feature.skip();
            }
        }
        f.points = decode_geometry(geometry);
        out.features.push_back(std::move(f));
    }
    return out;
}

}  // namespace

std::string_view TileLayer::attribute(const TileFeature& feature, std::string_view key) const {
    // Tags are pairs of indices into keys and values. A pair pointing outside them is ignored, as
    // is an odd trailing index. The first matching key wins, and a missing key gives the same
    // empty view as an empty value. The view points into this layer's values.
    for (std::size_t i = 0; i + 1 < feature.tags.size(); i += 2) {
        const auto k = feature.tags[i], v = feature.tags[i + 1];
        if (k < keys.size() && v < values.size() && keys[k] == key) return values[v];
    }
    return {};
}

std::vector<TileLayer> decode_vector_tile(std::string_view data) {
    std::vector<TileLayer> layers;
    try {
        protozero::pbf_reader tile(data.data(), data.size());
        while (tile.next()) {
            // Layers are field 3 of the tile message.
            if (tile.tag() == 3 && wire(tile, kBytes)) {
                layers.push_back(decode_layer(tile.get_message()));
            } else {
                tile.skip();
            }
        }
    } catch (const protozero::exception& e) {
        throw std::runtime_error(std::string("broken vector tile: ") + e.what());
    }
    return layers;
}

}  // namespace oxd::search
