#pragma once
#include <array>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "raster/map_cache.h"

namespace oxd::raster {

// [[lat1, lng1], [lat2, lng2]] in degrees.
using OutlineSegment = std::array<std::array<double, 2>, 2>;

inline constexpr std::int64_t kMaxOutlineTiles = 40000;

// The border of a set of tiles (XYZ rows) at one zoom, collinear tile edges
// merged into one segment: horizontal segments first, then vertical ones.
std::vector<OutlineSegment> outline_of_tiles(const std::set<std::pair<std::int64_t, std::int64_t>>& tiles, int zoom);

// The outline of an open map file at its finest zoom with at most 40,000
// tiles; empty when no zoom qualifies. Throws CommandError.
std::vector<OutlineSegment> map_outline(OpenMap& map);

}  // namespace oxd::raster
