// Vector tiles served through the serve door's /oxmap/ route to 8 keep-alive
// clients, against a bare loop of SQLite reads and gunzip of the same tiles
// on 8 threads. Two sets of tiles: the fixture area (tiny tiles of a sparse
// synthetic extract: the cost of a request alone) and tiles of the size a
// town's tiles have (about 60 KiB inflated).
// Usage: oxmap_serve_bench AREA.mbtiles [SECONDS]
#include <httplib.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include "bridge/event_hub.h"
#include "bridge/registry.h"
#include "bridge/worker_pool.h"
#include "core/gzip.h"
#include "core/context.h"
#include "shell/serve/serve_door.h"
#include "support/mbtiles.h"
#include "support/temp_dir.h"
#include "vector/vector_maps.h"

using namespace oxd;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 8;

struct Tile {
    int z, x, y;  // XYZ
};

std::vector<Tile> tiles_of(const std::string& path) {
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT zoom_level, tile_column, tile_row FROM tiles ORDER BY 1, 2, 3");
    std::vector<Tile> out;
    while (q.executeStep()) {
        const int z = q.getColumn(0).getInt();
        out.push_back({z, q.getColumn(1).getInt(), (1 << z) - 1 - q.getColumn(2).getInt()});
    }
    return out;
}

// Runs `work(client, i)` on kClients threads for `seconds`; tiles per second.
template <class Work>
double throughput(double seconds, Work work) {
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            long n = 0;
            for (std::size_t i = c; !stop.load(); i += kClients, ++n) work(c, i);
            done += n;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    return done / std::chrono::duration<double>(Clock::now() - start).count();
}

// Town-sized tiles: text-like data that compresses about as well as real ones.
void write_town(const std::filesystem::path& path) {
    std::vector<test::TileRow> rows;
    unsigned v = 11;
    for (int x = 0; x < 16; ++x) {
        for (int y = 0; y < 16; ++y) {
            std::string tile;
            while (tile.size() < 60 * 1024) {
                v = v * 1103515245u + 12345u;
                tile += "road" + std::to_string((v >> 16) % 5000) + ";";
            }
            rows.push_back({12, 2000 + x, 4095 - (1000 + y), gzip(tile)});
        }
    }
    test::write_mbtiles(path, {{"format", "pbf"}}, rows);
}

struct Figures {
    double bare, routed, served;
    long failures;
};

Figures measure(const std::filesystem::path& dir, const std::string& id, double seconds);

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: oxmap_serve_bench AREA.mbtiles [SECONDS]\n";
        return 2;
    }
    const double seconds = argc > 2 ? std::stod(argv[2]) : 4.0;
    test::TempDir dir;
    std::filesystem::copy_file(argv[1], dir / "area.mbtiles");
    write_town(dir / "town.mbtiles");
    long failures = 0;
    for (const char* id : {"area", "town"}) {
        auto f = measure(dir.path(), id, seconds);
        failures += f.failures;
        std::printf("oxmap tiles of %s, %d keep-alive clients\n", id, kClients);
        std::printf("  bare SQLite read + gunzip:          %10.0f tiles/s\n", f.bare);
        std::printf("  oxmap route on 8 threads (window):  %10.0f tiles/s  ratio %.2f (goal >= 0.7)\n", f.routed,
                    f.routed / f.bare);
        std::printf("  served through /oxmap/ (HTTP):     %10.0f tiles/s  ratio %.2f (goal >= 0.7) (%ld failed)\n",
                    f.served, f.served / f.bare, f.failures);
    }
    return failures == 0 ? 0 : 1;
}

namespace {

Figures measure(const std::filesystem::path& root, const std::string& id, double seconds) {
    const auto file = root / (id + ".mbtiles");
    const auto tiles = tiles_of(file.string());
    // Baseline: one read-only connection per thread, read and inflate.
    const double bare = throughput(seconds, [&](int, std::size_t i) {
        thread_local std::unique_ptr<SQLite::Database> db;
        thread_local std::unique_ptr<SQLite::Statement> q;
        if (!db) {
            db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READONLY);
            q = std::make_unique<SQLite::Statement>(
                *db, "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?");
        }
        const Tile& t = tiles[i % tiles.size()];
        q->reset();
        q->bind(1, t.z);
        q->bind(2, t.x);
        q->bind(3, (1 << t.z) - 1 - t.y);
        if (q->executeStep()) {
            auto blob = q->getColumn(0);
            std::string data(static_cast<const char*>(blob.getBlob()), blob.getBytes());
            volatile auto size = gunzip(data, 32u << 20).size();
            (void)size;
        }
    });

    // The program's own path: serve door, access cookie, oxmap route.
    bridge::WorkerPool pool;
    bridge::EventHub hub;
    Context context;
    context.folders.vector = root;
    bridge::Registry commands(pool), facilities(pool);
    vector::VectorMaps maps(root, vector::MapServer("http://127.0.0.1:1"), &hub);
    auto route = maps.route({});
    // The window's scheme handler runs the same route on GLib worker
    // threads and hands the body to the web view: the route alone is what
    // the window adds to a bare read.
    std::atomic<long> route_failures{0};
    const double routed = throughput(seconds, [&](int, std::size_t i) {
        const Tile& t = tiles[i % tiles.size()];
        auto answer = route("/vector/" + id + "/" + std::to_string(t.z) + "/" + std::to_string(t.x) + "/" +
                            std::to_string(t.y) + ".pbf");
        if (answer.status != 200) ++route_failures;
    });
    serve::ServeDoor door({0}, {context, commands, facilities, hub, nullptr, &route});
    door.start();
    std::string cookie;
    {
        httplib::Client c("127.0.0.1", door.port());
        auto token = door.url().substr(door.url().find("/?token="));
        auto r = c.Get(token);
        cookie = r->get_header_value("Set-Cookie");
        cookie = cookie.substr(0, cookie.find(';'));
    }
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", door.port()));
        clients.back()->set_keep_alive(true);
        clients.back()->set_tcp_nodelay(true);
    }
    std::atomic<long> failures{0};
    const double served = throughput(seconds, [&](int c, std::size_t i) {
        const Tile& t = tiles[i % tiles.size()];
        auto path = "/oxmap/vector/" + id + "/" + std::to_string(t.z) + "/" + std::to_string(t.x) + "/" + std::to_string(t.y) + ".pbf";
        auto r = clients[c]->Get(path, {{"Cookie", cookie}});
        if (!r || r->status != 200) ++failures;
    });
    door.stop();
    return {bare, routed, served, failures.load() + route_failures.load()};
}

}  // namespace
