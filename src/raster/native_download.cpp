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
    TileJob job;
    std::optional<std::string> bytes;  // nullopt: the fetch failed
};

// Walks the tiles of a request in order (ranges, then columns, then rows),
// skipping those beside the polygon, so a large area never sits in memory
// as a list of jobs.
class TileWalk {
public:
    explicit TileWalk(const DownloadRequest& r) : r_(r), filter_(r.polygon.size() >= 3) { enter(0); }

    // The next tile, nullopt at the end.
    std::optional<TileJob> next() {
        while (range_ < r_.ranges.size()) {
            const TileRange& range = r_.ranges[range_];
            const std::int64_t x = x_;
            const std::int64_t y = y_;
            if (++y_ > range.y_max) {
                y_ = range.y_min;
                if (++x_ > range.x_max) enter(range_ + 1);
            }
            const int zoom = static_cast<int>(range.z);
            if (filter_ && !tile_touches_polygon(x, y, zoom, r_.polygon)) continue;
            // An area across the 180th meridian counts its columns on past the
            // last one; the tiles there are the first columns of the world.
            return TileJob{{}, x % (std::int64_t{1} << zoom), y, zoom};
        }
        return std::nullopt;
    }

private:
    void enter(std::size_t range) {
        range_ = range;
        if (range_ < r_.ranges.size()) {
            x_ = r_.ranges[range_].x_min;
            y_ = r_.ranges[range_].y_min;
        }
    }

    const DownloadRequest& r_;
    bool filter_;
    std::size_t range_ = 0;
    std::int64_t x_ = 0, y_ = 0;
};

// Tiles in the rectangles of a request, saturating far above any limit.
std::int64_t rectangle_tiles(const DownloadRequest& r) {
    constexpr std::int64_t kCeiling = std::int64_t{1} << 62;
    std::int64_t sum = 0;
    for (const auto& range : r.ranges) {
        const std::int64_t columns = range.x_max - range.x_min + 1;
        const std::int64_t rows = range.y_max - range.y_min + 1;
        if (columns > kCeiling / rows) return kCeiling;
        sum = std::min(kCeiling, sum + columns * rows);
    }
    return sum;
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

void check_download_request(const DownloadRequest& r, std::int64_t max_tiles) {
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
        // Rows end at 2^z - 1. Columns may go on past the 180th meridian
        // (the page's outline crosses it eastwards), but one range never
        // goes round the world.
        const std::int64_t side = std::int64_t{1} << range.z;
        if (range.x_max >= 2 * side || range.x_max - range.x_min >= side || range.y_max >= side) {
            throw CommandError("Некорректный диапазон тайлов");
        }
    }
    if (rectangle_tiles(r) > max_tiles) throw CommandError(too_many_tiles_text(max_tiles));
}

std::string too_many_tiles_text(std::int64_t max_tiles) {
    return "Слишком много тайлов для одного скачивания (больше " + std::to_string(max_tiles) +
           ") — уменьшите зум или область";
}

namespace {

// What the fetch threads share; it outlives a cancelled download, whose
// threads may still be finishing a request when the collector returns.
struct FetchShared {
    FetchShared(const DownloadRequest& request, const DownloadOptions& options)
        : request(request), options(options), walk(this->request) {}
    DownloadRequest request;
    DownloadOptions options;
    std::mutex walk_mutex;
    TileWalk walk;
    std::atomic<bool> stop{false};  // cancelled, or the collector gave up
    ResultChannel channel;

    std::optional<TileJob> next_job() {
        std::lock_guard lock(walk_mutex);
        auto job = walk.next();
        if (job) job->url = tile_url(request.url_template, job->x, job->y, job->zoom, request.tms, request.subdomains);
        return job;
    }
};

// The tiles a download queues (after the polygon filter); nullopt when it was
// cancelled meanwhile.
std::optional<std::int64_t> count_tiles_to_fetch(const DownloadRequest& request, const std::atomic<bool>& cancel) {
    TileWalk walk(request);
    std::int64_t count = 0;
    while (walk.next()) {
        if (++count % 4096 == 0 && cancel.load()) return std::nullopt;
    }
    return count;
}

}  // namespace

DownloadProgress download_offline_map(const DownloadRequest& request, std::atomic<bool>& cancel, Events& events,
                                      const DownloadOptions& options) {
    DownloadProgress progress;
    // Counted before the old file is replaced: a download stopped this early
    // leaves it as it was.
    const auto total = count_tiles_to_fetch(request, cancel);
    if (!total) {
        progress.aborted = true;
        progress.finished = true;
        events.emit(kProgressEvent, progress.json());
        return progress;
    }
    progress.total = *total;

    const bool inverted = request.format == "locus";
    auto db = create_map_file(request.path, inverted, static_cast<int>(request.min_zoom),
                              static_cast<int>(request.max_zoom));
    db->setBusyTimeout(static_cast<int>(options.busy_timeout.count()));

    auto shared = std::make_shared<FetchShared>(request, options);
    shared->options.fetch.cancel = &shared->stop;
    const int worker_count = progress.total == 0 ? 0 : options.workers;
    std::vector<std::thread> workers;
    for (int i = 0; i < worker_count; ++i) {
        workers.emplace_back([shared] {
            http::Client client;  // keeps its connection from tile to tile
            // Quitting stops the tiles still queued, not only the ones under way.
            while (!shared->stop.load() && !http::transfers_stopped()) {
                auto job = shared->next_job();
                if (!job) break;
                TileResult result{std::move(*job), std::nullopt};
                try {
                    result.bytes = tiles::fetch_tile_bytes(result.job.url, shared->options.fetch, &client);
                } catch (const std::exception&) {
                    // Unreachable, refused or oversized tiles only count as errors.
                }
                if (shared->stop.load()) break;
                shared->channel.send(std::move(result));
            }
            shared->channel.worker_done();
        });
    }
    // Fetches under way notice the stop flag within about a second; a
    // cancelled download does not wait for them, they end on their own.
    auto end_workers = [&](bool wait) {
        shared->stop = true;
        for (auto& w : workers) wait ? w.join() : w.detach();
        workers.clear();
    };

    try {
        db->exec("BEGIN IMMEDIATE");
        SQLite::Statement insert(*db, "INSERT OR IGNORE INTO tiles VALUES (?,?,?,?,?)");
        std::int64_t since_commit = 0;
        while (progress.done < progress.total) {
            if (cancel.load() || http::transfers_stopped()) {
                progress.aborted = true;
                break;
            }
            auto result = shared->channel.receive(worker_count);
            if (!result) {
                if (shared->channel.drained(worker_count)) break;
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
                const TileJob& job = result->job;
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
        end_workers(!progress.aborted);
        db->exec("COMMIT");
    } catch (const SQLite::Exception& e) {
        // The file keeps what the last commit stored.
        const std::string text = e.what();
        end_workers(false);
        db->tryExec("ROLLBACK");
        finish_map_file(*db);
        throw CommandError(text);
    } catch (...) {
        end_workers(false);
        db->tryExec("ROLLBACK");
        finish_map_file(*db);
        throw;
    }
    finish_map_file(*db);
    db.reset();
    progress.finished = true;
    events.emit(kProgressEvent, progress.json());
    return progress;
}

}  // namespace oxd::raster
