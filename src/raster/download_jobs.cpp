/*
 * Geometry and addressing for tile downloads, with no shared state. tile_touches_polygon turns a
 * tile's column and row into a longitude/latitude box through the tile_grid helpers, then tests
 * that box against a polygon with an even-odd ray cast and segment intersection. tile_url fills a
 * layer's URL template from a tile address, flipping the row for TMS and deriving a quadkey and a
 * subdomain.
 */
#include "raster/download_jobs.h"

#include <array>
#include <cstdlib>

#include "raster/tile_grid.h"

namespace oxd::raster {

namespace {

struct Point {
    double x;  // longitude
    double y;  // latitude
};

// Sign of the turn a -> b -> p: positive left, negative right, zero on the line.
double cross(Point a, Point b, Point p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

// Meaningful only when p is collinear with a-b, meaning the cross product is exactly zero; the
// bounding-box check then tells whether p lies between the endpoints, ends included.
bool on_segment(Point a, Point b, Point p) {
    return cross(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

// Two segments meet either properly, with each one's endpoints strictly on opposite sides of the
// other, or when an endpoint lies on the other segment, which covers touching and collinear
// overlap.
bool segments_meet(Point a, Point b, Point c, Point d) {
    const double d1 = cross(c, d, a);
    const double d2 = cross(c, d, b);
    const double d3 = cross(a, b, c);
    const double d4 = cross(a, b, d);
    const bool proper = ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
    return proper || on_segment(c, d, a) || on_segment(c, d, b) || on_segment(a, b, c) || on_segment(a, b, d);
}

// Ray cast toward increasing longitude that toggles `in` at each edge crossed; j trails i, so the
// last vertex pairs with the first. The straddle test skips horizontal edges, so the division
// never divides by zero. The polygon must be non-empty, which the caller checks.
bool inside(Point p, const std::vector<LatLng>& polygon) {
    bool in = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const double yi = polygon[i].lat, yj = polygon[j].lat;
        const double xi = polygon[i].lng, xj = polygon[j].lng;
        if ((yi > p.y) != (yj > p.y) && p.x < (xj - xi) * (p.y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

// Searching resumes after the inserted text, so a replacement that itself contains `what` is not
// replaced again.
void replace_all(std::string& text, const std::string& what, const std::string& with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

bool tile_touches_polygon(std::int64_t x, std::int64_t y, int zoom, const std::vector<LatLng>& polygon) {
    if (polygon.empty()) return false;
    const double n = tiles_per_side(zoom);
    const double west = column_lng(static_cast<double>(x), n);
    const double east = column_lng(static_cast<double>(x + 1), n);
    const double north = row_lat(static_cast<double>(y), n);
    const double south = row_lat(static_cast<double>(y + 1), n);
    const std::array<Point, 4> corners = {Point{west, north}, Point{east, north}, Point{east, south}, Point{west, south}};

    // Three tests in order: a tile corner inside the polygon, a polygon vertex inside the tile,
    // then any polygon edge meeting any tile edge. The last catches a polygon that crosses the
    // tile with no corner or vertex inside the other.
    for (const auto& c : corners) {
        if (inside(c, polygon)) return true;
    }
    for (const auto& v : polygon) {
        if (south <= v.lat && v.lat <= north && west <= v.lng && v.lng <= east) return true;
    }
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const auto& a = polygon[i];
        // The modulo closes the ring by pairing the last vertex with the first; the four tile
        // edges are closed the same way.
        const auto& b = polygon[(i + 1) % polygon.size()];
        for (std::size_t k = 0; k < corners.size(); ++k) {
            if (segments_meet({a.lng, a.lat}, {b.lng, b.lat}, corners[k], corners[(k + 1) % corners.size()])) {
                return true;
            }
        }
    }
    return false;
}

// Interleaves bits from the highest level down, each digit being the x bit plus 2 times the y bit.
// Example: x=3 (011), y=5 (101), zoom 3 gives digits 2, 1, 3, so "213".
std::string tile_quadkey(std::int64_t x, std::int64_t y, int zoom) {
    std::string key;
    for (int i = zoom; i > 0; --i) {
        const int digit = static_cast<int>((x >> (i - 1)) & 1) + 2 * static_cast<int>((y >> (i - 1)) & 1);
        key.push_back(static_cast<char>('0' + digit));
    }
    return key;
}

std::string tile_subdomain(std::int64_t x, std::int64_t y, int zoom, const std::vector<std::string>& subdomains) {
    if (subdomains.empty()) return {};
    // A fixed weighted sum keeps each tile on the same subdomain across calls while spreading
    // neighbours out. Example: x=2, y=1, zoom 3 gives 62+17+3=82; with three subdomains 82 % 3 =
    // 1, the second one.
    const std::int64_t spread = std::llabs(x * 31 + y * 17 + zoom);
    return subdomains[static_cast<std::size_t>(spread % static_cast<std::int64_t>(subdomains.size()))];
}

std::string tile_url(const std::string& url_template, std::int64_t x, std::int64_t y, int zoom, bool tms,
                     const std::vector<std::string>& subdomains) {
    std::string url = url_template;
    replace_all(url, "{x}", std::to_string(x));
    // Only "{y}" receives the flipped row; the quadkey and the subdomain are still computed from
    // the given row.
    replace_all(url, "{y}", std::to_string(tms ? flip_row(y, zoom) : y));
    replace_all(url, "{z}", std::to_string(zoom));
    replace_all(url, "{s}", tile_subdomain(x, y, zoom, subdomains));
    // The quadkey is only computed when the template contains "{q}".
    if (url.find("{q}") != std::string::npos) replace_all(url, "{q}", tile_quadkey(x, y, zoom));
    return url;
}

}  // namespace oxd::raster
