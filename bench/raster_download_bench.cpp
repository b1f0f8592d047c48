// The native download from a local tile server (8 workers, 20 KB tiles,
// 20,000 tiles) against bare 8-thread libcurl loops that store nothing: one
// that opens a connection per tile like the download's client, and one that
// keeps its connection. The file must not be the bottleneck.
#include <curl/curl.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "bench_support.h"
#include "raster/native_download.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

using namespace oxd;

namespace {

constexpr int kColumns = 200;
constexpr int kRows = 100;  // 20,000 tiles
constexpr int kWorkers = 8;

class NoEvents : public Events {
public:
    void emit(const std::string&, const nlohmann::json&) override {}
};

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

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
                curl_easy_setopt(c, CURLOPT_PROXY, "");
                curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
                if (curl_easy_perform(c) != CURLE_OK) ++failed;
                if (!kept) curl_easy_cleanup(c);
            }
            if (kept) curl_easy_cleanup(kept);
        });
    }
    for (auto& t : threads) t.join();
    if (failed > 0) std::fprintf(stderr, "bare loop: %zu failures\n", failed.load());
    return bench::seconds_since(start);
}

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
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string tile = bench::noise_image(20 * 1024, 7);
    test::TestServer server;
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
    request.ranges = {{9, 0, kColumns - 1, 0, kRows - 1}};
    request.total = kColumns * kRows;
    std::vector<std::string> urls;
    for (int x = 0; x < kColumns; ++x) {
        for (int y = 0; y < kRows; ++y) urls.push_back(server.url("/9/" + std::to_string(x) + "/" + std::to_string(y) + ".png"));
    }

    test::TempDir dir;
    int round = 0;
    const double tiles = kColumns * kRows;
    const double fresh_s = bench::best_of(2, [&] { return bare_curl(urls, false); });
    const double kept_s = bench::best_of(2, [&] { return bare_curl(urls, true); });
    const double ours_s = bench::best_of(2, [&] { return native(dir, request, round++); });
    bench::report("download vs connection per tile", tiles / ours_s, tiles / fresh_s, "tiles/s", 0.9);
    bench::report("download vs kept connections", tiles / ours_s, tiles / kept_s, "tiles/s", 0.9);
    // Where the time goes: the same download with a single commit at the end
    // (the program commits every 250 tiles so a failure loses little).
    raster::DownloadOptions one_commit;
    one_commit.commit_every = kColumns * kRows + 1;
    const double one_commit_s = bench::best_of(2, [&] { return native(dir, request, round++, one_commit); });
    bench::report("diagnostic: one commit, kept conn.", tiles / one_commit_s, tiles / kept_s, "tiles/s", 0.9);
    // The ceiling any download into one file has here: the same rows stored
    // by a bare SQLite loop, 250 to a commit, with nothing fetched.
    std::vector<std::vector<fixtures::StoredTile>> groups(1);
    for (int x = 0; x < kColumns; ++x) {
        for (int y = 0; y < kRows; ++y) {
            if (groups.back().size() == 250) groups.emplace_back();
            groups.back().push_back({x, y, 9, tile});
        }
    }
    const double store_s = bench::best_of(2, [&] {
        return bench::bare_sqlite_store(dir / ("store-" + std::to_string(round++) + ".sqlitedb"), groups);
    });
    bench::report("diagnostic: vs bare SQLite store", tiles / ours_s, tiles / store_s, "tiles/s", 0.9);
    return 0;
}
