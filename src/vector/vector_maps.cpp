/*
 * Carries out the vector map commands over one folder: listing the catalogue and the maps on disk,
 * downloading an area, stopping a download and deleting an area. A download looks the id up in the
 * fetched catalogue and keeps only the files whose check says they must be fetched. It then checks
 * the unattended limit and free disk space, transfers each file, installs it through the
 * connection cache and writes its checksum sidecar. Progress and outcome reach the interface as
 * "oxmaps-download" events. The download table marks running ids, which remove refuses to delete.
 */
#include "vector/vector_maps.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/command_error.h"
#include "core/fs.h"
#include "core/sha256.h"
#include "vector/area_id.h"
#include "vector/catalogue.h"
#include "vector/local_store.h"
#include "vector/oxmap_route.h"

namespace oxd::vector {

namespace {

using Clock = std::chrono::steady_clock;

void check_id(const std::string& id) {
    if (!is_area_id(id)) throw CommandError("Неверный id карты");
}

// "1,5 ГБ", "300 МБ", "12 КБ": sizes as the rest of the interface writes them.
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1ULL << 20, kGiB = 1ULL << 30;
    if (bytes >= kGiB) {
        // Rounded to the nearest tenth, with a comma as the decimal mark: 1,610,612,736 bytes
        // gives tenths = 15, printed "1,5 ГБ".
        const auto tenths = (bytes * 10 + kGiB / 2) / kGiB;
        return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " ГБ";
    }
    if (bytes >= kMiB) return std::to_string((bytes + kMiB / 2) / kMiB) + " МБ";
    // Anything under 512 bytes still reads "1 КБ", never zero.
    return std::to_string(std::max<std::uint64_t>(1, (bytes + 512) / 1024)) + " КБ";
}

std::uint64_t size_or_zero(const std::filesystem::path& p) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    // A missing or unreadable file counts as 0 bytes, so an absent .part means the whole file is
    // still to come.
    return ec ? 0 : size;
}

std::optional<std::uint64_t> system_free_space(const std::filesystem::path& dir) {
    std::error_code ec;
    const auto info = std::filesystem::space(dir, ec);
    if (ec) return std::nullopt;
    return info.available;
}

std::filesystem::path with_suffix(std::filesystem::path p, const char* suffix) {
    p += suffix;
    return p;
}

// Removes the id from the table however the download ends.
struct TableSlot {
    DownloadTable& table;
    std::string id;
    // The destructor runs on return and on every exception out of download, so the id never stays
    // marked as running.
    ~TableSlot() { table.end(id); }
};

}  // namespace

VectorMaps::VectorMaps(std::filesystem::path vector_dir, MapServer server, Events* events, Options options)
    : dir_(std::move(vector_dir)), server_(std::move(server)), events_(events), options_(options),
      cache_(options.cache) {}

void VectorMaps::require_dir() const {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir_, ec)) throw CommandError("Папка Documents/Orvex недоступна");
}

void VectorMaps::emit(const std::string& id, const char* phase, std::uint64_t done, std::uint64_t total,
                      const nlohmann::json& message) const {
    if (events_ == nullptr) return;
    events_->emit("oxmaps-download",
                  {{"id", id}, {"phase", phase}, {"done", done}, {"total", total}, {"message", message}});
}

std::vector<std::filesystem::path> VectorMaps::databases(const std::string& id) const {
    return {dir_ / (id + ".mbtiles"), dir_ / (id + ".dem.mbtiles"), dir_ / (id + ".slope.mbtiles")};
}

nlohmann::json VectorMaps::catalogue() {
    require_dir();
    return fetch_catalogue(server_, dir_);
}

nlohmann::json VectorMaps::local() const {
    require_dir();
    return list_local_maps(dir_);
}

void VectorMaps::cancel(const std::string& id) { downloads_.cancel(id); }

nlohmann::json VectorMaps::download(const std::string& id, bool unattended) {
    check_id(id);
    require_dir();
    auto flag = downloads_.begin(id);
    // Built right after begin, so that nothing between the two can throw and leave the id in the
    // table.
    TableSlot slot{downloads_, id};
    std::vector<AreaFile> jobs;
    // A stopped unattended download is not resumed by anyone: its parts go.
    auto drop_parts = [&] {
        for (const auto& job : jobs) {
            std::error_code ec;
            std::filesystem::remove(with_suffix(dir_ / job.local_name, ".part"), ec);
            std::filesystem::remove(with_suffix(dir_ / job.local_name, ".part.meta"), ec);
        }
    };
    try {
        // Only the first entry with a matching id is used; if its main file is invalid, files
        // stays empty and the area is reported as not in the catalogue.
        auto catalogue = fetch_catalogue(server_, dir_)["catalog"];
        std::optional<std::vector<AreaFile>> files;
        for (const auto& entry : catalogue["maps"]) {
            if (entry.is_object() && entry.value("id", nlohmann::json()) == id) {
                files = area_files(id, entry);
                break;
            }
        }
        if (!files) throw CommandError("Карты нет в каталоге");

        std::uint64_t total = 0, still_to_come = 0;
        for (const auto& f : *files) {
            // Files already on disk and verified are left out of jobs, so a complete area
            // transfers nothing and reports done at 0 of 0.
            if (needs_download(f.remote, dir_ / f.local_name, [&] { emit(id, "verify", 0, 0, nullptr); })) {
                jobs.push_back(f);
                total += f.remote.size;
                const auto part = size_or_zero(with_suffix(dir_ / f.local_name, ".part"));
                // A file counts toward total in full but toward still_to_come only by what its
                // .part lacks: a 100 MB file with 40 MB in .part adds 60 MB.
                still_to_come += f.remote.size - std::min(part, f.remote.size);
            }
        }
        // The sizes come from the server: checked before a byte is written,
        // and the transfer never takes more than the size it declared.
        if (unattended && total > options_.unattended_limit) {
            throw CommandError("Карта занимает " + size_text(total) + " — без запроса скачивается не больше " +
                               size_text(options_.unattended_limit));
        }
        // A free_space function supplied by a test replaces the system query; when neither gives a
        // figure, the space check is skipped.
        const auto free = (options_.free_space ? options_.free_space : system_free_space)(dir_);
        // The margin is added to the need: 500 MB still to come requires about 756 MB free.
        if (still_to_come > 0 && free && *free < still_to_come + kSpaceMargin) {
            throw CommandError("Недостаточно места на диске: для карты нужно " + size_text(still_to_come + kSpaceMargin) +
                               ", свободно " + size_text(*free));
        }

        std::uint64_t finished = 0;
        const auto paths = databases(id);
        for (const auto& job : jobs) {
            // Starting one interval back lets the first byte callback of each file emit at once;
            // later ones wait progress_interval, 250 ms by default.
            auto last_event = Clock::now() - options_.progress_interval;
            TransferHooks hooks;
            hooks.on_bytes = [&](std::uint64_t file_done) {
                const auto now = Clock::now();
                if (now - last_event < options_.progress_interval) return;
                last_event = now;
                // Progress covers the whole area: the sizes of finished files plus the current
                // file's bytes, measured against total.
                emit(id, "download", finished + file_done, total, nullptr);
            };
            hooks.on_verify = [&] { emit(id, "verify", finished + job.remote.size, total, nullptr); };
            hooks.install = [&](const std::filesystem::path& part, const std::filesystem::path& target) {
                try {
                    // The replacement runs inside cache_.drop_then over all three database paths
                    // of the area; a TileError from it and a failed replace both surface as
                    // CommandError.
                    cache_.drop_then(paths, [&] {
                        try {
                            fs::replace_file(part, target);
                        } catch (const std::exception& e) {
                            throw CommandError(std::string("не удалось сохранить файл карты: ") + e.what());
                        }
                    });
                } catch (const TileError& e) {
                    throw CommandError(e.what());
                }
                // The sidecar is written only after the file is in place, with the catalogue's
                // lower-case checksum.
                write_sidecar(target, job.remote.sha256);
            };
            auto request = server_.request(job.remote.file);
            // Slower than 16 KB/s on the whole is no link to wait for: a
            // server dripping bytes cannot hold the download for ever.
            request.total_timeout = std::chrono::minutes(10) + std::chrono::seconds(job.remote.size / (16 * 1024));
            transfer_file(job.remote, request, dir_ / job.local_name, *flag, options_.transfer, hooks);
            finished += job.remote.size;
        }
        emit(id, "done", total, total, nullptr);
        return nullptr;
    } catch (const DownloadCancelled& e) {
        if (unattended) drop_parts();
        emit(id, "cancelled", 0, 0, e.what());
        throw CommandError(e.what());
    } catch (const CommandError& e) {
        // A stop can also surface as a CommandError from inside the transfer; the flag decides
        // whether it is reported as a stop or as an error.
        const bool cancelled = flag->load();
        if (cancelled && unattended) drop_parts();
        const std::string message = cancelled ? "Загрузка остановлена" : e.what();
        emit(id, cancelled ? "cancelled" : "error", 0, 0, message);
        throw CommandError(message);
    } catch (const std::exception& e) {
        const std::string message = std::string("обрыв загрузки: ") + e.what();
        emit(id, "error", 0, 0, message);
        throw CommandError(message);
    }
}

void VectorMaps::remove(const std::string& id) {
    check_id(id);
    require_dir();
    if (downloads_.running(id)) throw CommandError("Карта сейчас скачивается — сначала остановите загрузку");
    std::vector<std::filesystem::path> doomed;
    for (const auto& db : databases(id)) {
        // Each database goes together with its checksum sidecar and partial files, plus the two
        // JSON side files: 14 paths in all.
        for (const char* suffix : {"", ".sha256", ".part", ".part.meta"}) {
            auto p = db;
            p += suffix;
            doomed.push_back(p);
        }
    }
    doomed.push_back(dir_ / (id + ".places.json"));
    doomed.push_back(dir_ / (id + ".addr.json"));
    try {
        cache_.drop_then(databases(id), [&] {
            for (const auto& p : doomed) {
                std::error_code ec;
                // A path that does not exist is not an error for remove with an error_code, so
                // only real failures stop the loop; files already removed stay removed.
                std::filesystem::remove(p, ec);
                if (ec) throw CommandError("Не удалось удалить " + p.string() + ": " + ec.message());
            }
        });
    } catch (const TileError& e) {
        throw CommandError(e.what());
    }
}

shell::OxmapRoute VectorMaps::route(std::function<std::optional<std::filesystem::path>()> active_pack_dir) {
    // The route holds a pointer to this object's cache, so the VectorMaps must outlive the route.
    return make_oxmap_route(OxmapSources{dir_, &cache_, std::move(active_pack_dir)});
}

}  // namespace oxd::vector
