/*
 * Converts Web Mercator tile indices to degrees, checks grid bounds and flips rows between XYZ and
 * TMS order.
 */
#include "raster/tile_grid.h"

#include <cmath>
#include <numbers>

namespace oxd::raster {

double column_lng(double x, double n) { return x / n * 360.0 - 180.0; }

double row_lat(double y, double n) {
    // Inverse Mercator: y = 0 gives about 85.05°, and y = n/2 gives 0°.
    return std::atan(std::sinh(std::numbers::pi - 2.0 * std::numbers::pi * y / n)) * 180.0 / std::numbers::pi;
}

double tiles_per_side(int zoom) { return std::ldexp(1.0, zoom); }

bool on_tile_grid(std::int64_t x, std::int64_t y, std::int64_t zoom) {
    if (zoom < 0 || zoom > 30) return false;
    const std::int64_t side = std::int64_t{1} << zoom;
    return x >= 0 && y >= 0 && x < side && y < side;
}

// At zoom 2 the rows run 0 to 3, so row 0 becomes 3 and row 3 becomes 0.
std::int64_t flip_row(std::int64_t y, int zoom) { return (std::int64_t{1} << zoom) - 1 - y; }

}  // namespace oxd::raster
