#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace oxd::raster {

struct LatLng {
    double lat = 0;
    double lng = 0;
};

// Whether tile (x, y, zoom) touches the polygon (closed; even-odd inside
// rule): a tile corner inside it, a vertex inside the tile, or an edge of each
// crossing or touching.
bool tile_touches_polygon(std::int64_t x, std::int64_t y, int zoom, const std::vector<LatLng>& polygon);

// The quadkey of a tile: one digit per zoom level, empty at zoom 0.
std::string tile_quadkey(std::int64_t x, std::int64_t y, int zoom);

// The subdomain a tile uses, spread over the list by its address; empty when
// there is none.
std::string tile_subdomain(std::int64_t x, std::int64_t y, int zoom, const std::vector<std::string>& subdomains);

// One tile's address from the layer's template: "{x}", "{y}" (the TMS row
// when `tms`), "{z}", "{s}" and "{q}", each replaced everywhere.
std::string tile_url(const std::string& url_template, std::int64_t x, std::int64_t y, int zoom, bool tms,
                     const std::vector<std::string>& subdomains);

}  // namespace oxd::raster
