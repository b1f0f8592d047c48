#pragma once
#include <cstdint>

namespace oxd::search {

struct LatLon {
    double lat = 0, lon = 0;
};

// Great-circle distance in kilometres on a sphere of diameter 12 742 km.
double distance_km(double lat1, double lon1, double lat2, double lon2);
inline double distance_km(const LatLon& a, const LatLon& b) { return distance_km(a.lat, a.lon, b.lat, b.lon); }

// A point of a vector tile (XYZ row `y`) in degrees.
LatLon tile_point(int zoom, std::int64_t x, std::int64_t y, double px, double py, double extent);

}  // namespace oxd::search
