/*
 * Reads the tiles of one zoom level from an area's MBTiles database, inflates and decodes each
 * one, and hands it to a visitor together with its XYZ position. It also trims and picks feature
 * names for the code that collects names.
 */
#include "search/area_tiles.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>

#include "core/gzip.h"
#include "core/outside_database.h"
#include "vector/connection_cache.h"

namespace oxd::search {

namespace {

// Decoded vector tiles are small; anything that inflates beyond this is not
// a tile of ours.
constexpr std::size_t kMaxTileBytes = 32 * 1024 * 1024;

}  // namespace

std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    // All-blank text, including empty input, gives an empty string; «  Тверь \n» gives «Тверь».
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string feature_name(const TileLayer& layer, const TileFeature& feature) {
    std::string ru = trimmed(layer.attribute(feature, "name:ru"));
    // A name:ru that is present but blank falls back to name.
    return ru.empty() ? trimmed(layer.attribute(feature, "name")) : ru;
}

void for_each_area_tile(const std::filesystem::path& database, int zoom,
                        const std::function<void(const AreaTile&)>& visit) {
    OutsideDatabase db(database);
    vector::check_area_database(db);
    SQLite::Statement query(db, "select tile_column, tile_row, tile_data from tiles where zoom_level = ?1");
    query.bind(1, zoom);
    // MBTiles rows count from the south, so the row is flipped: at zoom 14 rows is 16384 and row 0
    // becomes y 16383.
    const std::int64_t rows = std::int64_t{1} << zoom;
    while (query.executeStep()) {
        const std::int64_t x = query.getColumn(0).getInt64();
        const std::int64_t row = query.getColumn(1).getInt64();
        const auto& blob = query.getColumn(2);
        // The view points into SQLite's buffer, which is valid only until the next step, so the
        // tile is decoded and visited before stepping on.
        std::string_view data(static_cast<const char*>(blob.getBlob()), static_cast<std::size_t>(blob.getBytes()));
        try {
            std::string inflated;
            if (looks_gzipped(data)) {
                inflated = gunzip(data, kMaxTileBytes);
                // inflated must outlive data, which now points into it.
                data = inflated;
            }
            const auto layers = decode_vector_tile(data);
            // AreaTile refers to the local layers, so visit must not keep the reference past its
            // call.
            visit(AreaTile{zoom, x, rows - 1 - row, layers});
        } catch (const std::exception& e) {
            spdlog::warn("{}: tile {}/{}/{} skipped: {}", database.filename().string(), zoom, x, row, e.what());
        }
    }
}

}  // namespace oxd::search
