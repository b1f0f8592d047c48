/*
 * Reads one tile blob from an area database through a cached connection, and inflates stored
 * vector tiles into the bytes the renderer takes; SQLite and inflate failures both leave as
 * TileError.
 */
#include "vector/tile_lookup.h"

#include "core/gzip.h"

namespace oxd::vector {

std::optional<std::string> read_tile(ConnectionCache& cache, const std::filesystem::path& path, bool terrain, int z,
                                     std::uint32_t x, std::uint32_t y) {
    auto connection = cache.acquire(path, terrain);
    // Databases not marked XYZ number their rows from the bottom: at z = 3, y = 2 becomes row 8 −
    // 1 − 2 = 5.
    const std::int64_t row = connection->xyz ? y : (std::int64_t{1} << z) - 1 - y;
    auto& q = connection->tile;
    try {
        q.bind(1, z);
        q.bind(2, static_cast<std::int64_t>(x));
        q.bind(3, row);
        q.bind(4, kStoredTileLimit);
        if (!q.executeStep()) return std::nullopt;
        if (q.getColumn(0).isNull()) {
            // No blob and no length yields an empty string; a length in the second column means
            // the stored tile passed kStoredTileLimit, which is bound as the fourth parameter.
            if (q.getColumn(1).isNull()) return std::string();
            throw TileError("тайл слишком большой: " + std::to_string(q.getColumn(1).getInt64()) + " байт");
        }
        auto blob = q.getColumn(0);
        return std::string(static_cast<const char*>(blob.getBlob()), static_cast<std::size_t>(blob.getBytes()));
    } catch (const SQLite::Exception& e) {
        throw TileError(std::string("чтение тайла: ") + e.what());
    }
}

std::string vector_tile_body(const std::string& stored) {
    if (!looks_gzipped(stored)) return stored;
    try {
        return gunzip(stored, kInflatedTileLimit);
    } catch (const InflateTooLarge&) {
        throw TileError("распакованный тайл слишком большой");
    } catch (const InflateBroken& e) {
        throw TileError(std::string("повреждённый gzip: ") + e.what());
    }
}

}  // namespace oxd::vector
