#include "raster/native_download.h"

#include <SQLiteCpp/Statement.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "bridge/call.h"
#include "core/command_error.h"
#include "raster/image_type.h"
#include "raster/layouts.h"
#include "raster/map_file.h"
#include "raster/map_paths.h"

namespace oxd::raster {

namespace {

struct TileJob {
    std::string url;
    std::int64_t x, y;
    int zoom;
};

struct TileResult {
    const TileJob* job;
    std::optional<std::string> bytes;  // nullopt: the fetch failed
};

std::vector<TileJob> build_jobs(const DownloadRequest& r) {
    std::vector<TileJob> jobs;
    const bool filter = r.polygon.size() >= 3;
    for (const auto& range : r.ranges) {
        const int zoom = static_cast<int>(range.z);
        for (std::int64_t x = range.x_min; x <= range.x_max; ++x) {
            for (std::int64_t y = range.y_min; y <= range.y_max; ++y) {
                if (filter && !tile_touches_polygon(x, y, zoom, r.polygon)) continue;
                jobs.push_back({tile_url(r.url_template, x, y, zoom, r.tms, r.subdomains), x, y, zoom});
            }
        }
    }
    return jobs;
}

// Results travel from the workers to the collector here.
class ResultChannel {
public:
    void send(TileResult result) {
        {
            std::lock_guard lock(mutex_);
            results_.push_back(std::move(result));
        }
        ready_.notify_one();
    }
    void worker_done() {
        {
            std::lock_guard lock(mutex_);
            ++workers_done_;
        }
        ready_.notify_one();
    }
    // The next result; nullopt when every worker ended and nothing is left,
    // or after a short wait so the caller can look at the cancel flag.
    std::optional<TileResult> receive(int workers) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, std::chrono::milliseconds(100),
                        [&] { return !results_.empty() || workers_done_ == workers; });
        if (results_.empty()) return std::nullopt;
        TileResult r = std::move(results_.front());
        results_.pop_front();
        return r;
    }
    bool drained(int workers) {
        std::lock_guard lock(mutex_);
        return results_.empty() && workers_done_ == workers;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<TileResult> results_;
    int workers_done_ = 0;
};

}  // namespace

nlohmann::json DownloadProgress::json() const {
    return {{"done", done},   {"total", total},       {"saved", saved},    {"errors", errors},
            {"bytes", bytes}, {"finished", finished}, {"aborted", aborted}};
}

DownloadRequest parse_download_request(const nlohmann::json& request) {
    const bridge::Call args("download_offline_map", request);
    DownloadRequest r;
    r.path = args.str("path");
    r.url_template = args.str("urlTemplate");
    if (!args.value("subdomains").is_null()) {
        for (std::size_t i = 0; i < args.array("subdomains").size(); ++i) {
            const nlohmann::json item = {{"subdomains", args.array("subdomains")[i]}};
            r.subdomains.push_back(bridge::Call(args.name(), item).str("subdomains"));
        }
    }
    r.tms = args.value("tms").is_null() ? false : args.boolean("tms");
    r.format = args.str("format");
    r.min_zoom = args.integer("zMin");
    r.max_zoom = args.integer("zMax");
    for (const auto& item : args.array("ranges")) {
        const bridge::Call range(args.name(), item.is_object() ? item : nlohmann::json::object());
        r.ranges.push_back({range.integer("z"), range.integer("xMin"), range.integer("xMax"), range.integer("yMin"),
                            range.integer("yMax")});
    }
    if (!args.value("polygon").is_null()) {
        for (const auto& item : args.array("polygon")) {
            const bridge::Call point(args.name(), item.is_object() ? item : nlohmann::json::object());
            r.polygon.push_back({point.number("lat"), point.number("lng")});
        }
    }
    r.total = args.integer("total");
    return r;
}

void check_download_request(const DownloadRequest& r) {
    if (trimmed(r.path).empty()) throw CommandError("Не выбран путь сохранения");
    if (trimmed(r.url_template).empty()) throw CommandError("У слоя нет URL шаблона для скачивания");
    if (r.ranges.empty() || r.total == 0) throw CommandError("В выбранной области нет тайлов");
    if (r.min_zoom > r.max_zoom) throw CommandError("Некорректный диапазон zoom");
    if (r.max_zoom > 30 || r.min_zoom < 0) throw CommandError("Zoom вне поддерживаемого диапазона");
    for (const auto& range : r.ranges) {
        if (range.z < r.min_zoom || range.z > r.max_zoom || range.x_max < range.x_min || range.y_max < range.y_min ||
            range.x_min < 0 || range.y_min < 0) {
            throw CommandError("Некорректный диапазон тайлов");
        }
    }
}

DownloadProgress download_offline_map(const DownloadRequest& request, std::atomic<bool>& cancel, Events& events,
                                      const DownloadOptions& options) {
    const bool inverted = request.format == "locus";
    auto db = create_map_file(request.path, inverted, static_cast<int>(request.min_zoom),
                              static_cast<int>(request.max_zoom));
    const std::vector<TileJob> jobs = build_jobs(request);

    DownloadProgress progress;
    progress.total = static_cast<std::int64_t>(jobs.size());

    std::atomic<std::size_t> next_job{0};
    std::atomic<bool> stop{false};  // the collector gave up (storage failed)
    ResultChannel channel;
    const int worker_count = jobs.empty() ? 0 : options.workers;
    std::vector<std::thread> workers;
    auto join_workers = [&] {
        for (auto& w : workers) w.join();
        workers.clear();
    };
    for (int i = 0; i < worker_count; ++i) {
        workers.emplace_back([&] {
            http::Client client;  // keeps its connection from tile to tile
            while (!cancel.load() && !stop.load()) {
                const std::size_t at = next_job.fetch_add(1);
                if (at >= jobs.size()) break;
                TileResult result{&jobs[at], std::nullopt};
                try {
                    result.bytes = tiles::fetch_tile_bytes(jobs[at].url, options.fetch, &client);
                } catch (const std::exception&) {
                    // Unreachable, refused or oversized tiles only count as errors.
                }
                channel.send(std::move(result));
            }
            channel.worker_done();
        });
    }

    try {
        db->exec("BEGIN IMMEDIATE");
        SQLite::Statement insert(*db, "INSERT OR IGNORE INTO tiles VALUES (?,?,?,?,?)");
        std::int64_t since_commit = 0;
        while (progress.done < progress.total) {
            if (cancel.load()) {
                progress.aborted = true;
                break;
            }
            auto result = channel.receive(worker_count);
            if (!result) {
                if (channel.drained(worker_count)) break;
                continue;
            }
            if (cancel.load()) {
                progress.aborted = true;
                break;
            }
            ++progress.done;
            // A body that is no image (an error page, an empty answer) would
            // make a file the reader refuses, so it counts as a failed tile.
            if (result->bytes && is_raster_image(*result->bytes)) {
                const TileJob& job = *result->job;
                insert.reset();
                insert.bind(1, job.x);
                insert.bind(2, job.y);
                insert.bind(3, stored_level(job.zoom, inverted));
                insert.bind(4, 0);
                insert.bindNoCopy(5, result->bytes->data(), static_cast<int>(result->bytes->size()));
                insert.exec();
                ++progress.saved;
                progress.bytes += static_cast<std::int64_t>(result->bytes->size());
                if (++since_commit == options.commit_every) {
                    db->exec("COMMIT; BEGIN IMMEDIATE");
                    since_commit = 0;
                }
            } else {
                ++progress.errors;
            }
            if (progress.done % options.progress_every == 0 || progress.done == progress.total) {
                events.emit(kProgressEvent, progress.json());
            }
        }
        insert.reset();
        insert.clearBindings();
        // A cancelled download may end before the workers noticed.
        if (!progress.aborted && cancel.load() && progress.done < progress.total) progress.aborted = true;
        join_workers();
        db->exec("COMMIT");
    } catch (const SQLite::Exception& e) {
        // The file keeps what the last commit stored.
        const std::string text = e.what();
        stop = true;
        join_workers();
        db->tryExec("ROLLBACK");
        finish_map_file(*db);
        throw CommandError(text);
    } catch (...) {
        stop = true;
        join_workers();
        db->tryExec("ROLLBACK");
        throw;
    }
    finish_map_file(*db);
    db.reset();
    progress.finished = true;
    events.emit(kProgressEvent, progress.json());
    return progress;
}

}  // namespace oxd::raster
