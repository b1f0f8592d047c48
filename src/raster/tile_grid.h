#pragma once
#include <cstdint>

namespace oxd::raster {

// Web Mercator tile grid, XYZ rows (row 0 at the northern edge).

// Longitude of the west edge of column `x` at a zoom with `n` = 2^zoom columns.
double column_lng(double x, double n);
// Latitude of the north edge of row `y` at a zoom with `n` = 2^zoom rows.
double row_lat(double y, double n);

// 2^zoom as a double; exact for every zoom a tile address can have.
double tiles_per_side(int zoom);

// Whether (x, y) is a tile of `zoom` (0-30): columns and rows run 0 … 2^zoom - 1.
bool on_tile_grid(std::int64_t x, std::int64_t y, std::int64_t zoom);

// The TMS row of an XYZ row and back (the same flip both ways).
std::int64_t flip_row(std::int64_t y, int zoom);

}  // namespace oxd::raster
