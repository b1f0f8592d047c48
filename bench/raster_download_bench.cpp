// The native download from a local tile server (8 workers, 20 KB tiles,
// 20,000 tiles) against the least such a download can cost here: 8 bare
// libcurl threads that keep their connections, handing the bodies to one
// thread that inserts them into a bare SQLite file, 250 to a commit. The
// bare store is timed with SQLite's default pages and page cache and with
// the program's (16 KiB pages, a cache that holds a commit); the faster of
// the two is the baseline. A fetch-only loop is printed for orientation.
#include <curl/curl.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "bench_support.h"
#include "raster/native_download.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

using namespace oxd;

namespace {

// A zoom-9 block of 200 columns by 100 rows. A tile's index in urls is x * kRows + y, which
// bare_fetch_and_store turns back into x and y.
constexpr int kColumns = 200;
constexpr int kRows = 100;  // 20,000 tiles
constexpr int kWorkers = 8;

// An event sink that drops every event, so the timed native download pays nothing for reporting
// progress.
class NoEvents : public Events {
public:
    void emit(const std::string&, const nlohmann::json&) override {}
};

// A libcurl write callback that keeps no bytes but returns the full count, since a shorter return
// makes libcurl abort the transfer.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// A fetch-only loop. kWorkers threads take the next URL index from a shared atomic counter until
// all are taken. With keep_connection, each thread reuses one handle, and so its connection, for
// all its requests; otherwise it uses a fresh handle per URL.
double bare_curl(const std::vector<std::string>& urls, bool keep_connection) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{0};
    const auto start = bench::Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i) {
        threads.emplace_back([&] {
            CURL* kept = keep_connection ? curl_easy_init() : nullptr;
            for (std::size_t at = next++; at < urls.size(); at = next++) {
                CURL* c = kept ? kept : curl_easy_init();
                curl_easy_setopt(c, CURLOPT_URL, urls[at].c_str());
                curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
                // An empty proxy turns off any proxy taken from the environment, so requests go
                // straight to the local server.
                curl_easy_setopt(c, CURLOPT_PROXY, "");
                curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
                if (curl_easy_perform(c) != CURLE_OK) ++failed;
                if (!kept) curl_easy_cleanup(c);
            }
            if (kept) curl_easy_cleanup(kept);
        });
    }
    for (auto& t : threads) t.join();
    // Failures are only reported; the time is returned either way.
    if (failed > 0) std::fprintf(stderr, "bare loop: %zu failures\n", failed.load());
    return bench::seconds_since(start);
}

// A write callback that appends each chunk to the std::string passed as WRITEDATA.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct Fetched {
    int x, y;
    std::string body;
};

// Kept-connection fetch threads feeding one bare SQLite inserter.
double bare_fetch_and_store(const std::vector<std::string>& urls, const std::filesystem::path& file, bool tuned) {
    // The queue, its condition variable and the finished counter are shared by the fetch threads
    // and the inserting loop on this thread. results and finished are only touched under mutex.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Fetched> results;
    std::atomic<std::size_t> next{0};
    int finished = 0;
    // The clock starts before the file is opened, so creating it is part of the timed cost.
    const auto start = bench::Clock::now();
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
    // page_size is set before CREATE TABLE because it only takes effect on a database with no
    // content yet. A negative cache_size is in KiB, here 32768 KiB.
    if (tuned) db.exec("PRAGMA page_size=16384; PRAGMA cache_size=-32768;");
    db.exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY;"
            "CREATE TABLE tiles (x INTEGER, y INTEGER, z INTEGER, s INTEGER, image BLOB, PRIMARY KEY (x,y,z,s));");
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i) {
        threads.emplace_back([&] {
            CURL* c = curl_easy_init();
            for (std::size_t at = next++; at < urls.size(); at = next++) {
                // This undoes the URL order: for example, at 250 gives x 2 and y 50.
                Fetched f{static_cast<int>(at / kRows), static_cast<int>(at % kRows), {}};
                curl_easy_setopt(c, CURLOPT_URL, urls[at].c_str());
                curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
                curl_easy_setopt(c, CURLOPT_PROXY, "");
                curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
                curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
                // A failed fetch still queues and stores its tile, with an empty body.
                if (curl_easy_perform(c) != CURLE_OK) f.body.clear();
                {
                    std::lock_guard lock(mutex);
                    results.push_back(std::move(f));
                }
                ready.notify_one();
            }
            curl_easy_cleanup(c);
            {
                std::lock_guard lock(mutex);
                ++finished;
            }
            // This wakes the inserter once more after a thread's last tile, so it can see that
            // every thread has finished and stop.
            ready.notify_one();
        });
    }
    SQLite::Statement insert(db, "INSERT OR IGNORE INTO tiles VALUES (?, ?, 9, 0, ?)");
    db.exec("BEGIN IMMEDIATE");
    int since_commit = 0;
    while (true) {
        std::unique_lock lock(mutex);
        // The loop sleeps until a tile is queued or all workers are done, so an empty queue after
        // waking means the end.
        ready.wait(lock, [&] { return !results.empty() || finished == kWorkers; });
        if (results.empty()) break;
        Fetched f = std::move(results.front());
        results.pop_front();
        // The lock is dropped before inserting, so the fetch threads can keep queueing in the
        // meantime.
        lock.unlock();
        insert.reset();
        insert.bind(1, f.x);
        insert.bind(2, f.y);
        // bindNoCopy points SQLite at f.body, which stays alive until exec has run.
        insert.bindNoCopy(3, f.body.data(), static_cast<int>(f.body.size()));
        insert.exec();
        // Every 250th row ends the transaction and opens the next. Rows after the last full batch
        // go in the final COMMIT.
        if (++since_commit == 250) {
            db.exec("COMMIT; BEGIN IMMEDIATE");
            since_commit = 0;
        }
    }
    insert.reset();
    db.exec("COMMIT");
    // Every worker has already counted itself finished by this point, so the joins only wait for
    // the threads to exit.
    for (auto& t : threads) t.join();
    const double elapsed = bench::seconds_since(start);
    // The rows are counted after the clock stops, so the count is not part of the time.
    const auto stored = db.execAndGet("SELECT COUNT(*) FROM tiles").getInt64();
    if (stored != static_cast<std::int64_t>(urls.size())) std::fprintf(stderr, "bare store kept only %lld\n", static_cast<long long>(stored));
    return elapsed;
}

// One timed run of the program's download into a file numbered by round, which is removed
// afterwards. A shortfall in saved tiles is reported, but the time still counts.
double native(const test::TempDir& dir, const raster::DownloadRequest& base, int round,
              const raster::DownloadOptions& options = {}) {
    raster::DownloadRequest request = base;
    request.path = (dir / ("download-" + std::to_string(round) + ".sqlitedb")).string();
    std::atomic<bool> cancel{false};
    NoEvents events;
    const auto start = bench::Clock::now();
    const auto result = raster::download_offline_map(request, cancel, events, options);
    const double elapsed = bench::seconds_since(start);
    if (result.saved != kColumns * kRows) std::fprintf(stderr, "download saved only %lld\n", static_cast<long long>(result.saved));
    std::filesystem::remove(request.path);
    return elapsed;
}

}  // namespace

int main() {
    // libcurl's global setup runs once, before any thread creates a handle.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string tile = bench::noise_image(20 * 1024, 7);
    test::TestServer server;
    // Every z/x/y.png request gets the same 20 KiB noise image.
    server.http.Get(R"(/\d+/\d+/\d+\.png)", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(tile, "image/png");
    });
    // Like a production tile server: small answers leave at once and a
    // connection serves many requests.
    server.http.set_tcp_nodelay(true);
    server.http.set_keep_alive_max_count(1000);
    server.start();

    raster::DownloadRequest request;
    request.url_template = server.url("/{z}/{x}/{y}.png");
    request.format = "osmand";
    request.min_zoom = request.max_zoom = 9;
    // Columns 0 to 199 and rows 0 to 99 at zoom 9: the same 20,000 tiles as the urls list.
    request.ranges = {{9, 0, kColumns - 1, 0, kRows - 1}};
    request.total = kColumns * kRows;
    std::vector<std::string> urls;
    for (int x = 0; x < kColumns; ++x) {
        // The list is built x-major with y inner, so index at is x * kRows + y.
        for (int y = 0; y < kRows; ++y) urls.push_back(server.url("/9/" + std::to_string(x) + "/" + std::to_string(y) + ".png"));
    }

    test::TempDir dir;
    int round = 0;
    const double tiles = kColumns * kRows;
    // One counter numbers both the store files and the download files, so no run reuses another
    // run's file.
    auto store_file = [&] { return dir / ("store-" + std::to_string(round++) + ".sqlitedb"); };
    const double kept_s = bench::best_of(2, [&] { return bare_curl(urls, true); });
    const double plain_s = bench::best_of(2, [&] {
        const auto file = store_file();
        const double s = bare_fetch_and_store(urls, file, false);
        std::filesystem::remove(file);
        return s;
    });
    const double tuned_s = bench::best_of(2, [&] {
        const auto file = store_file();
        const double s = bare_fetch_and_store(urls, file, true);
        std::filesystem::remove(file);
        return s;
    });
    // Whichever bare store setting was faster becomes the baseline.
    const double baseline_s = std::min(plain_s, tuned_s);
    const double ours_s = bench::best_of(2, [&] { return native(dir, request, round++); });
    std::printf("raster native download, %d tiles of 20 KB, %d workers, 250 tiles a commit\n", kColumns * kRows, kWorkers);
    std::printf("  bare kept-connection fetch, nothing stored: %8.0f tiles/s\n", tiles / kept_s);
    std::printf("  bare fetch + SQLite, default pages/cache:   %8.0f tiles/s\n", tiles / plain_s);
    std::printf("  bare fetch + SQLite, 16 KiB pages, cache:   %8.0f tiles/s\n", tiles / tuned_s);
    // Both figures are in tiles per second, so the ratio is ours over the baseline. Goal 0.9 means
    // the download must reach at least 90% of the bare rate.
    bench::report("download vs bare fetch + store", tiles / ours_s, tiles / baseline_s, "tiles/s", 0.9);
    return 0;
}
