#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vector/connection_cache.h"

namespace oxd::vector {

inline constexpr std::int64_t kStoredTileLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kInflatedTileLimit = 32 * 1024 * 1024;

// The stored bytes of tile z/x/y (XYZ addressing) of an area database, or
// nullopt when the database has no such tile. Throws TileError.
std::optional<std::string> read_tile(ConnectionCache& cache, const std::filesystem::path& path, bool terrain, int z,
                                     std::uint32_t x, std::uint32_t y);

// A vector tile as the renderer wants it: inflated when stored gzip-compressed.
// Throws TileError.
std::string vector_tile_body(const std::string& stored);

}  // namespace oxd::vector
