/*
 * Gathers what the page needs to show an opened map file: its layout, zoom range, tile image type
 * and, where it can be found, its extent. MBTiles files are read from their metadata first, and
 * from the tiles table where a value is missing or unusable. SQLiteDB files take their zoom range
 * from the detected zoom convention and their extent from the tiles alone. Both routes share
 * tile_extent, which works only from the stored column and row numbers.
 */
#include "raster/map_info.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>

#include "core/outside_database.h"
#include "raster/image_type.h"
#include "raster/tile_grid.h"

namespace oxd::raster {

namespace {

struct TableNames {
    const char* zoom;
    const char* column;
    const char* row;
    const char* data;
};
constexpr TableNames kMbTiles{"zoom_level", "tile_column", "tile_row", "tile_data"};
constexpr TableNames kSqliteDb{"z", "x", "y", "image"};

// Runs a one-value query. An aggregate over an empty table yields NULL, which becomes nullopt just
// like a missing row.
std::optional<std::int64_t> single_integer(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement q(db, sql);
    if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
    return q.getColumn(0).getInt64();
}

// Tile zooms beyond the grid all count as one step outside it, where the
// outline refuses them.
int beyond_grid(std::int64_t zoom) { return static_cast<int>(std::clamp<std::int64_t>(zoom, -1, 31)); }

// West, south, east, north that name places on the Earth.
bool on_the_globe(const std::array<double, 4>& b) {
    auto lng = [](double v) { return v >= -180.0 && v <= 180.0; };
    auto lat = [](double v) { return v >= -90.0 && v <= 90.0; };
    return lng(b[0]) && lat(b[1]) && lng(b[2]) && lat(b[3]);
}

// The type comes from the bytes of whichever tile the query returns first, with no ordering; an
// empty table gives nullopt.
std::optional<std::string> first_tile_mime(SQLite::Database& db, const TableNames& t) {
    SQLite::Statement q(db, std::string("SELECT ") + t.data + " FROM tiles LIMIT 1");
    if (!q.executeStep()) return std::nullopt;
    const auto c = q.getColumn(0);
    return std::string(detect_image_type(std::string_view(static_cast<const char*>(c.getBlob()), c.getBytes())));
}

// The extent of the tiles stored at one level, as north, south, east, west.
std::optional<std::array<double, 4>> tile_extent(SQLite::Database& db, const TableNames& t, std::int64_t level,
                                                 int zoom, bool tms) {
    // Only zooms 0..30 have a grid to compare against, so only these reach the shift below.
    if (zoom < 0 || zoom > 30) return std::nullopt;
    try {
        // Tiles off the grid of the zoom belong to no place.
        SQLite::Statement q(db, std::string("SELECT MIN(") + t.column + "), MAX(" + t.column + "), MIN(" + t.row +
                                    "), MAX(" + t.row + ") FROM tiles WHERE " + t.zoom + "=?1 AND " + t.column +
                                    " BETWEEN 0 AND ?2 AND " + t.row + " BETWEEN 0 AND ?2");
        q.bind(1, level);
        q.bind(2, (std::int64_t{1} << zoom) - 1);
        if (!q.executeStep()) return std::nullopt;
        for (int i = 0; i < 4; ++i) {
            if (q.getColumn(i).isNull()) return std::nullopt;
        }
        const double n = tiles_per_side(zoom);
        const double c0 = static_cast<double>(q.getColumn(0).getInt64());
        const double c1 = static_cast<double>(q.getColumn(1).getInt64());
        const double r0 = static_cast<double>(q.getColumn(2).getInt64());
        const double r1 = static_cast<double>(q.getColumn(3).getInt64());
        // TMS rows count from the south, so TMS row r is XYZ row n - 1 - r. At zoom 2 (n = 4), TMS
        // rows 1..2 are XYZ rows 1..2, and the extent runs from the top of row 1 to row_lat(3, 4),
        // the bottom of row 2. East uses c1 + 1, the right edge of the last column.
        const double north = tms ? row_lat(n - 1 - r1, n) : row_lat(r0, n);
        const double south = tms ? row_lat(n - r0, n) : row_lat(r1 + 1, n);
        return std::array<double, 4>{north, south, column_lng(c1 + 1, n), column_lng(c0, n)};
    } catch (const SQLite::Exception& e) {
        // Errors that hit_outside_limit recognises go on to the caller; any other SQLite error
        // only leaves the extent unknown.
        if (hit_outside_limit(e)) throw;
        return std::nullopt;
    }
}

MapInfo inspect_mbtiles(SQLite::Database& db) {
    MapInfo info;
    info.layout = Layout::MbTiles;
    info.tms = !mbtiles_scheme_is_xyz(mbtiles_metadata(db, "scheme"));
    // A metadata zoom off the grid is unusable; the tiles tell instead.
    auto zoom_or_tiles = [&db](const char* key, const char* aggregate, std::int64_t fallback) {
        const auto meta = parse_metadata_zoom(mbtiles_metadata(db, key)).value_or(-1);
        // A metadata zoom on the grid wins. Otherwise the tiles' MIN or MAX is used, and the
        // fallback only when the table is empty.
        if (meta >= 0 && meta <= 30) return beyond_grid(meta);
        const auto sql = std::string("SELECT ") + aggregate + "(zoom_level) FROM tiles";
        return beyond_grid(single_integer(db, sql).value_or(fallback));
    };
    info.min_zoom = zoom_or_tiles("minzoom", "MIN", 1);
    info.max_zoom = zoom_or_tiles("maxzoom", "MAX", 18);
    auto mime = first_tile_mime(db, kMbTiles);
    info.mime = mime ? *mime : mbtiles_format_mime(mbtiles_metadata(db, "format"));
    auto b = parse_metadata_bounds(mbtiles_metadata(db, "bounds"));
    if (b && on_the_globe(*b)) {
        // The parsed metadata bounds are west, south, east, north, while MapInfo keeps north,
        // south, east, west, so {-10, 40, 5, 50} becomes {50, 40, 5, -10}.
        info.bounds = std::array<double, 4>{(*b)[3], (*b)[1], (*b)[2], (*b)[0]};
    } else {
        // Without usable metadata bounds, the extent comes from the highest stored level. An empty
        // table gives level 0, whose query yields only NULLs and leaves bounds empty.
        const auto level = single_integer(db, "SELECT MAX(zoom_level) FROM tiles").value_or(0);
        info.bounds = tile_extent(db, kMbTiles, level, static_cast<int>(std::clamp<std::int64_t>(level, -1, 31)),
                                  info.tms);
    }
    return info;
}

MapInfo inspect_sqlitedb(SQLite::Database& db) {
    MapInfo info;
    info.layout = Layout::SqliteDb;
    const ZoomConvention convention = detect_zoom_convention(db);
    info.inverted = convention.inverted;
    info.min_zoom = convention.min_zoom;
    info.max_zoom = convention.max_zoom;
    info.mime = first_tile_mime(db, kSqliteDb).value_or("image/png");
    // With an inverted convention the smallest stored z is the highest zoom, so the extent is
    // taken at the most detailed level; otherwise it is taken at the least detailed one.
    const auto level = single_integer(db, "SELECT MIN(z) FROM tiles").value_or(0);
    const std::int64_t zoom = info.inverted ? kInvertedBase - level : level;
    info.bounds = tile_extent(db, kSqliteDb, level, static_cast<int>(std::clamp<std::int64_t>(zoom, -1, 31)), false);
    return info;
}

}  // namespace

// Zooms are clamped to 0..30 for the page, so the -1 and 31 markers from beyond_grid show as 0 and
// 30; bounds stay null when unknown.
nlohmann::json MapInfo::json() const {
    nlohmann::json out = {{"format", layout == Layout::MbTiles ? "mbtiles" : "rmaps"},
                          {"minZoom", std::clamp(min_zoom, 0, 30)},
                          {"maxZoom", std::clamp(max_zoom, 0, 30)},
                          {"mime", mime},
                          {"bounds", nullptr},
                          {"inverted", inverted},
                          {"scheme", tms ? "tms" : "xyz"}};
    if (bounds) out["bounds"] = *bounds;
    return out;
}

MapInfo inspect_map(SQLite::Database& db, Layout layout) {
    return layout == Layout::MbTiles ? inspect_mbtiles(db) : inspect_sqlitedb(db);
}

}  // namespace oxd::raster
