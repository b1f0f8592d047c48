/*
 * Spherical helpers: the distance between two points, and the conversion of a point inside a tile
 * to latitude and longitude.
 */
#include "search/geo.h"

#include <algorithm>
#include <cmath>

namespace oxd::search {

double distance_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kDiameter = 12742.0;
    constexpr double kRad = M_PI / 180.0;
    const double dlat = (lat2 - lat1) * kRad, dlon = (lon2 - lon1) * kRad;
    const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                     std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
    // Haversine formula; clamping to 1 keeps asin defined when rounding pushes sqrt(a) just over
    // 1, as can happen for antipodal points.
    return kDiameter * std::asin(std::min(1.0, std::sqrt(a)));
}

LatLon tile_point(int zoom, std::int64_t x, std::int64_t y, double px, double py, double extent) {
    // Inverse Web Mercator. n is the number of tiles per axis, and px/extent is the fraction
    // across the tile, so x=0, px=0 gives lon −180 and y=0, py=0 gives the northern edge near
    // 85.05°.
    const double n = std::ldexp(1.0, zoom);
    const double lon = (static_cast<double>(x) + px / extent) / n * 360.0 - 180.0;
    const double lat = std::atan(std::sinh(M_PI * (1.0 - 2.0 * (static_cast<double>(y) + py / extent) / n))) * 180.0 / M_PI;
    return {lat, lon};
}

}  // namespace oxd::search
