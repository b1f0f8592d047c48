#include "raster/tile_reader.h"

#include "core/command_error.h"
#include "raster/tile_grid.h"

namespace oxd::raster {

namespace {

// One attempt of the tile query; true when it found the tile.
bool query_tile(SQLite::Statement& q, std::int64_t a, std::int64_t b, std::int64_t c, std::string& out) {
    q.reset();
    q.bind(1, a);
    q.bind(2, b);
    q.bind(3, c);
    if (!q.executeStep()) return false;
    const auto column = q.getColumn(0);
    out.assign(static_cast<const char*>(column.getBlob()), static_cast<std::size_t>(column.getBytes()));
    q.reset();
    return true;
}

}  // namespace

std::string read_tile(OpenMap& map, std::int64_t x, std::int64_t y, std::int64_t zoom) {
    std::string out;
    // Tile addresses end at zoom 30; nothing beyond can be stored.
    if (zoom < 0 || zoom > 30) return out;
    const std::int64_t flipped = flip_row(y, static_cast<int>(zoom));
    try {
        if (map.info.layout == Layout::MbTiles) {
            if (!map.tile_query) {
                map.tile_query = std::make_unique<SQLite::Statement>(
                    *map.db, "SELECT tile_data FROM tiles WHERE zoom_level=? AND tile_column=? AND tile_row=? LIMIT 1");
            }
            const std::int64_t row = map.info.tms ? flipped : y;
            const std::int64_t other = map.info.tms ? y : flipped;
            if (!query_tile(*map.tile_query, zoom, x, row, out)) query_tile(*map.tile_query, zoom, x, other, out);
            return out;
        }
        if (!map.tile_query) {
            map.tile_query =
                std::make_unique<SQLite::Statement>(*map.db, "SELECT image FROM tiles WHERE x=? AND y=? AND z=? LIMIT 1");
        }
        const std::int64_t own = map.info.inverted ? 17 - zoom : zoom;
        const std::int64_t other = map.info.inverted ? zoom : 17 - zoom;
        for (const auto& [row, level] : {std::pair{y, own}, std::pair{y, other}, std::pair{flipped, own},
                                         std::pair{flipped, other}}) {
            if (query_tile(*map.tile_query, x, row, level, out)) return out;
        }
    } catch (const SQLite::Exception& e) {
        if (map.tile_query) map.tile_query->tryReset();
        throw CommandError(e.what());
    }
    return out;
}

}  // namespace oxd::raster
