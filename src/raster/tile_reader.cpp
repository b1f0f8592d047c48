/*
 * Reads one tile image from an open map file of either layout. The layout's query is prepared on
 * first use and cached on the map. read_tile turns the XYZ address into candidate rows and levels,
 * and query_tile runs one candidate at a time, stopping at the first hit. The length column
 * reveals an oversized image without fetching it, and an SQLite error resets the cached statement
 * before it becomes a CommandError.
 */
#include "raster/tile_reader.h"

#include "core/command_error.h"
#include "raster/tile_batch.h"
#include "raster/tile_grid.h"

namespace oxd::raster {

namespace {

// One attempt of the tile query; true when it found the tile. The query
// answers the image only up to the limit and its length always, so an
// oversized one is refused without being read.
bool query_tile(SQLite::Statement& q, std::int64_t a, std::int64_t b, std::int64_t c, std::string& out) {
    // Resetting before binding lets the shared cached statement start clean, whichever call used
    // it last.
    q.reset();
    q.bind(1, a);
    q.bind(2, b);
    q.bind(3, c);
    q.bind(4, static_cast<std::int64_t>(kMaxTileBytes));
    if (!q.executeStep()) return false;
    const auto column = q.getColumn(0);
    // A NULL image with a non-NULL length means the CASE hid a blob over the limit. Any other
    // result is copied as it stands.
    if (column.isNull() && !q.getColumn(1).isNull()) {
        const std::int64_t length = q.getColumn(1).getInt64();
        // The reset comes before the throw so the cached statement can be reused on the next call.
        q.reset();
        throw CommandError(tile_too_large_text(length));
    }
    out.assign(static_cast<const char*>(column.getBlob()), static_cast<std::size_t>(column.getBytes()));
    q.reset();
    return true;
}

}  // namespace

std::string tile_too_large_text(std::int64_t length) {
    return "Тайл в файле карты слишком большой: " + std::to_string(length) + " байт";
}

std::string read_tile(OpenMap& map, std::int64_t x, std::int64_t y, std::int64_t zoom) {
    std::string out;
    // Nothing can be stored off the tile grid (zoom 0-30, x and y below 2^zoom).
    if (!on_tile_grid(x, y, zoom)) return out;
    const std::int64_t flipped = flip_row(y, static_cast<int>(zoom));
    try {
        if (map.info.layout == Layout::MbTiles) {
            if (!map.tile_query) {
                map.tile_query = std::make_unique<SQLite::Statement>(
                    *map.db, "SELECT CASE WHEN length(tile_data) <= ?4 THEN tile_data END, length(tile_data) FROM tiles"
                               " WHERE zoom_level=?1 AND tile_column=?2 AND tile_row=?3 LIMIT 1");
            }
            // An MBTiles file stores rows in the order given by its tms flag. The opposite order
            // is tried only when the first finds nothing; bind order is zoom_level, tile_column,
            // tile_row.
            const std::int64_t row = map.info.tms ? flipped : y;
            const std::int64_t other = map.info.tms ? y : flipped;
            if (!query_tile(*map.tile_query, zoom, x, row, out)) query_tile(*map.tile_query, zoom, x, other, out);
            return out;
        }
        if (!map.tile_query) {
            map.tile_query =
                std::make_unique<SQLite::Statement>(*map.db, "SELECT CASE WHEN length(image) <= ?4 THEN image END, length(image)"
                                                             " FROM tiles WHERE x=?1 AND y=?2 AND z=?3 LIMIT 1");
        }
        // The level is either the zoom itself or 17 minus the zoom. For example, in an inverted
        // file zoom 5 is looked for at level 12 first and at level 5 after that.
        const std::int64_t own = map.info.inverted ? 17 - zoom : zoom;
        const std::int64_t other = map.info.inverted ? zoom : 17 - zoom;
        // The first hit wins, so the file's own row order beats a flipped row, and within each row
        // the file's own level comes first.
        for (const auto& [row, level] : {std::pair{y, own}, std::pair{y, other}, std::pair{flipped, own},
                                         std::pair{flipped, other}}) {
            if (query_tile(*map.tile_query, x, row, level, out)) return out;
        }
    } catch (const SQLite::Exception& e) {
        // tryReset does not throw, so the cached statement is left reusable without a second
        // exception raised inside the handler.
        if (map.tile_query) map.tile_query->tryReset();
        throw CommandError(e.what());
    }
    return out;
}

}  // namespace oxd::raster
