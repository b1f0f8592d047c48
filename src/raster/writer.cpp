/*
 * Keeps the map files that are being written, keyed by handle. open validates its arguments,
 * refuses a path that another writer holds and creates the file. put parses and checks a whole
 * batch, then inserts it in one transaction through a statement cached on the writer. close
 * removes the writer from the registry, counts and finishes the file, and deletes it when it is
 * not kept or is empty.
 */
#include "raster/writer.h"

#include "core/command_error.h"
#include "raster/layouts.h"
#include "raster/map_file.h"
#include "raster/map_paths.h"
#include "raster/tile_batch.h"
#include "raster/tile_grid.h"

namespace oxd::raster {

void WriterRegistry::check_open_arguments(const std::string& path, const std::string& format, std::int64_t min_zoom,
                                          std::int64_t max_zoom) {
    // Trimming means a path made only of whitespace counts as no path.
    if (trimmed(path).empty()) throw CommandError("Не выбран путь сохранения");
    // An empty result from format_inverts marks an unknown format; otherwise its value later says
    // whether the file's levels are inverted.
    if (!format_inverts(format)) throw CommandError("Неизвестный формат карты");
    // Zooms must lie within 0 to 30, and a single zoom (min equal to max) is allowed.
    if (min_zoom < 0 || max_zoom > 30 || max_zoom < min_zoom) throw CommandError("Некорректный диапазон zoom");
}

std::uint64_t WriterRegistry::open(const std::filesystem::path& path, const std::string& format, std::int64_t min_zoom,
                                   std::int64_t max_zoom) {
    check_open_arguments(path.string(), format, min_zoom, max_zoom);
    const std::string key = normalised_map_path(path);
    // Paths are compared after normalised_map_path, so two spellings of one file collide.
    for (const auto& [handle, writer] : writers_) {
        if (normalised_map_path(writer.path) == key) {
            throw CommandError("Этот файл карты уже записывается — дождитесь конца скачивания");
        }
    }
    Writer writer;
    writer.db = create_map_file(path, *format_inverts(format), static_cast<int>(min_zoom), static_cast<int>(max_zoom));
    writer.path = path;
    writer.format = format;
    // Post-increment makes the first handle 1, and each later open takes the next number.
    const std::uint64_t handle = next_handle_++;
    writers_.emplace(handle, std::move(writer));
    return handle;
}

std::int64_t WriterRegistry::put(std::uint64_t handle, std::string_view batch) {
    // Parsing comes first, so a malformed body is refused before the handle is even looked up.
    const auto records = parse_tile_batch(batch);
    auto it = writers_.find(handle);
    if (it == writers_.end()) throw CommandError("Файл карты уже закрыт");
    Writer& w = it->second;
    // The stored level is in the file's convention; the tile must lie on the
    // grid of the zoom it stands for.
    const bool inverted = *format_inverts(w.format);
    for (const auto& r : records) {
        // Every record is checked before BEGIN, so one off-grid tile means none of the batch is
        // stored.
        if (!on_tile_grid(r.x, r.y, stored_level(r.z, inverted))) throw CommandError(kBadTileCoordinatesText);
    }
    try {
        // With INSERT OR IGNORE, a tile already present keeps its first image and exec returns 0
        // for it, so `stored` counts only new rows.
        if (!w.insert) w.insert = std::make_unique<SQLite::Statement>(*w.db, "INSERT OR IGNORE INTO tiles VALUES (?, ?, ?, 0, ?)");
    } catch (const SQLite::Exception& e) {
        throw CommandError(e.what());
    }
    std::int64_t stored = 0;
    try {
        w.db->exec("BEGIN");
    } catch (const SQLite::Exception& e) {
        throw CommandError(e.what());
    }
    try {
        for (const auto& r : records) {
            w.insert->reset();
            w.insert->bind(1, r.x);
            w.insert->bind(2, r.y);
            w.insert->bind(3, r.z);
            // bindNoCopy points SQLite at the request body, so the bindings are cleared on both
            // paths before returning.
            w.insert->bindNoCopy(4, r.image.data(), static_cast<int>(r.image.size()));
            stored += w.insert->exec();
        }
        w.insert->reset();
        w.insert->clearBindings();  // the bound images live in the request body
        w.db->exec("COMMIT");
    } catch (const SQLite::Exception& e) {
        // The text is copied first, so it is kept for the CommandError that is thrown after the
        // statement reset and the ROLLBACK.
        const std::string text = e.what();
        w.insert->tryReset();
        w.insert->clearBindings();
        w.db->tryExec("ROLLBACK");
        throw CommandError(text);
    }
    return stored;
}

std::int64_t WriterRegistry::close(std::uint64_t handle, bool keep) {
    auto it = writers_.find(handle);
    if (it == writers_.end()) throw CommandError("Файл карты уже закрыт");
    // The writer leaves the registry before any step that can throw, so the handle counts as
    // closed even if counting or finishing fails.
    Writer writer = std::move(it->second);
    writers_.erase(it);
    const std::int64_t count = count_tiles(*writer.db);
    // The cached statement is dropped first, so no prepared statement stays open while the
    // database is finished and closed.
    writer.insert.reset();
    finish_map_file(*writer.db);
    writer.db.reset();
    if (!keep || count == 0) {
        std::error_code ec;
        // The error_code overload keeps a failed delete from throwing; 0 is returned either way.
        std::filesystem::remove(writer.path, ec);
        return 0;
    }
    return count;
}

}  // namespace oxd::raster
