#pragma once
#include <cstdint>
#include <string>

#include "raster/map_cache.h"

namespace oxd::raster {

// The stored image of tile (x, y) at `zoom` (XYZ), empty when the file has
// none. Files of other programs sometimes store rows in TMS order or use the
// other zoom convention, so the other row and convention are tried after the
// file's own. An image over 16 MiB (the most the writer stores) is refused
// unread. Throws CommandError with SQLite's text or tile_too_large_text.
std::string tile_too_large_text(std::int64_t length);

std::string read_tile(OpenMap& map, std::int64_t x, std::int64_t y, std::int64_t zoom);

}  // namespace oxd::raster
