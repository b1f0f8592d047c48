/*
 * Draws the outline of the tiles a map file holds at one zoom as latitude and longitude segments.
 * map_outline picks the zoom and reads the tile positions at it, turning TMS rows into rows
 * counted from the north. outline_of_tiles then keeps each tile edge that borders no other tile,
 * and runs joins edges that follow one another along a grid line into single segments.
 */
#include "raster/outline.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <map>
#include <optional>

#include "core/command_error.h"
#include "raster/layouts.h"
#include "raster/tile_grid.h"

namespace oxd::raster {

namespace {

using Lines = std::map<std::int64_t, std::vector<std::int64_t>>;

// Runs of consecutive numbers of one line, as first and one-past-last.
std::vector<std::pair<std::int64_t, std::int64_t>> runs(std::vector<std::int64_t>& values) {
    // Sorts and removes duplicates in the caller's vector in place; {5, 3, 4, 8} gives the runs
    // (3, 6) and (8, 9).
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (std::size_t i = 0; i < values.size();) {
        std::size_t j = i;
        while (j + 1 < values.size() && values[j + 1] == values[j] + 1) ++j;
        out.emplace_back(values[i], values[j] + 1);
        i = j + 1;
    }
    return out;
}

}  // namespace

std::vector<OutlineSegment> outline_of_tiles(const std::set<std::pair<std::int64_t, std::int64_t>>& tiles, int zoom) {
    Lines horizontal;  // row line y -> columns whose edge lies on it
    Lines vertical;    // column line x -> rows whose edge lies on it
    for (const auto& [x, y] : tiles) {
        if (!tiles.count({x, y - 1})) horizontal[y].push_back(x);
        if (!tiles.count({x, y + 1})) horizontal[y + 1].push_back(x);
        if (!tiles.count({x - 1, y})) vertical[x].push_back(y);
        if (!tiles.count({x + 1, y})) vertical[x + 1].push_back(y);
    }
    const double n = tiles_per_side(zoom);
    std::vector<OutlineSegment> out;
    for (auto& [y, columns] : horizontal) {
        const double lat = row_lat(static_cast<double>(y), n);
        for (const auto& [a, end] : runs(columns)) {
            out.push_back({{{lat, column_lng(static_cast<double>(a), n)}, {lat, column_lng(static_cast<double>(end), n)}}});
        }
    }
    for (auto& [x, rows] : vertical) {
        const double lng = column_lng(static_cast<double>(x), n);
        for (const auto& [a, end] : runs(rows)) {
            out.push_back({{{row_lat(static_cast<double>(a), n), lng}, {row_lat(static_cast<double>(end), n), lng}}});
        }
    }
    return out;
}

std::vector<OutlineSegment> map_outline(OpenMap& map) {
    const bool mbtiles = map.info.layout == Layout::MbTiles;
    const char* count_sql = mbtiles ? "SELECT COUNT(*) FROM tiles WHERE zoom_level=?" : "SELECT COUNT(*) FROM tiles WHERE z=?";
    const char* tiles_sql = mbtiles ? "SELECT tile_column, tile_row FROM tiles WHERE zoom_level=?"
                                    : "SELECT x, y FROM tiles WHERE z=?";
    // Only SQLiteDB files may store an inverted level; MBTiles levels are the zoom itself.
    auto level_of = [&](std::int64_t zoom) { return mbtiles ? zoom : (map.info.inverted ? kInvertedBase - zoom : zoom); };
    try {
        // Zooms a file claims beyond the tile grid are looked at only as far
        // as one step outside it, where they fail below.
        const std::int64_t top = std::min<std::int64_t>(std::max(map.info.min_zoom, map.info.max_zoom), 31);
        const std::int64_t bottom = std::max<std::int64_t>(std::min(map.info.min_zoom, map.info.max_zoom), -1);
        std::optional<std::int64_t> chosen;
        SQLite::Statement count(*map.db, count_sql);
        // Walks down from the highest zoom and stops at the first level holding between 1 and
        // kMaxOutlineTiles tiles; a chosen -1 or 31 is refused just below.
        for (std::int64_t zoom = top; zoom >= bottom && !chosen; --zoom) {
            count.reset();
            count.bind(1, level_of(zoom));
            if (count.executeStep()) {
                const auto n = count.getColumn(0).getInt64();
                if (n >= 1 && n <= kMaxOutlineTiles) chosen = zoom;
            }
        }
        if (!chosen) return {};
        if (*chosen < 0 || *chosen > 30) throw CommandError("Некорректный zoom карты");
        const int zoom = static_cast<int>(*chosen);

        std::set<std::pair<std::int64_t, std::int64_t>> tiles;
        SQLite::Statement q(*map.db, tiles_sql);
        q.bind(1, level_of(zoom));
        while (q.executeStep()) {
            const std::int64_t x = q.getColumn(0).getInt64();
            const std::int64_t row = q.getColumn(1).getInt64();
            // A tile off the grid of its zoom lies nowhere on the map.
            if (!on_tile_grid(x, row, zoom)) continue;
            // Rows are kept counted from the north, the order row_lat is given in
            // outline_of_tiles.
            tiles.emplace(x, mbtiles && map.info.tms ? flip_row(row, zoom) : row);
        }
        return outline_of_tiles(tiles, zoom);
    } catch (const SQLite::Exception& e) {
        // SQLite errors reach the page as a CommandError with the same text; the zoom check's
        // CommandError passes through unchanged.
        throw CommandError(e.what());
    }
}

}  // namespace oxd::raster
