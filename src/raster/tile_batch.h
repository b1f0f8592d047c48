#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxd::raster {

// One record of a writer batch. `image` points into the batch body.
struct TileRecord {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;  // the stored level, already in the file's convention
    std::string_view image;
};

inline constexpr std::size_t kMaxBatchBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxTileBytes = 16u * 1024 * 1024;
inline constexpr const char* kBadTileCoordinatesText = "Некорректные координаты тайла";

// Splits a batch (records of x, y, z as little-endian signed 32-bit, a
// little-endian unsigned 32-bit length and the image bytes) and checks all of
// it before the caller stores anything. Throws CommandError.
std::vector<TileRecord> parse_tile_batch(std::string_view body);

// The writer handle from the `x-ox-writer` header: printable ASCII, decimal
// digits with an optional leading "+". Throws CommandError.
std::uint64_t parse_writer_handle(const std::optional<std::string>& header);

}  // namespace oxd::raster
