// read_offline_tile end to end through the serve door (one kept-alive
// connection, a 20 KB tile answered as raw bytes) and through the bridge
// alone (what the window's ipc scheme hands a call to: decoding, the worker
// pool, the command), against a bare SQLite read of the same tile.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <httplib.h>

#include <cstdlib>
#include <future>

#include "app/commands.h"
#include "bench_support.h"
#include "fixtures/raster_maps.h"
#include "shell/serve/serve_door.h"
#include "support/scripted_shell.h"

using namespace oxd;

namespace {

// Every timed function divides by this, so each result is seconds per single read.
constexpr int kReads = 2000;

double bare_read(const std::filesystem::path& path) {
    // Read-only, with a 2000 ms busy timeout; the statement is prepared once, outside the timed
    // loop.
    SQLite::Database db(path.string(), SQLite::OPEN_READONLY, 2000);
    SQLite::Statement q(db, "SELECT image FROM tiles WHERE x=? AND y=? AND z=? LIMIT 1");
    std::size_t total = 0;
    const auto start = bench::Clock::now();
    for (int i = 0; i < kReads; ++i) {
        // reset() before rebinding lets the same prepared statement run again; without it
        // executeStep would have nothing more to return.
        q.reset();
        q.bind(1, 300);
        q.bind(2, 200);
        q.bind(3, 9);
        if (q.executeStep()) {
            const auto c = q.getColumn(0);
            // The blob is copied into a std::string so the bare read pays for one copy, as the
            // command does when it returns bytes.
            total += std::string(static_cast<const char*>(c.getBlob()), c.getBytes()).size();
        }
    }
    const double elapsed = bench::seconds_since(start);
    // When every read finds the tile, the total is 2000 × 20480 = 40,960,000 bytes. A mismatch
    // only warns; the time is still returned.
    if (total != kReads * 20u * 1024) std::fprintf(stderr, "bare read got %zu bytes\n", total);
    return elapsed / kReads;
}

// What a page presents on every call: the session cookie the door gives for
// its one-time token and the page key of its redirect.
httplib::Headers page_headers(serve::ServeDoor& door) {
    httplib::Client client("127.0.0.1", door.port());
    // Requests only the path and query from "/?token=" on, so the one-time token is spent here and
    // not in the timed loop.
    auto entry = client.Get(door.url().substr(door.url().find("/?token=")));
    std::string cookie = entry ? entry->get_header_value("Set-Cookie") : "";
    // Keeps only "name=value", dropping attributes such as Path after the first ';'.
    cookie = cookie.substr(0, cookie.find(';'));
    const std::string location = entry ? entry->get_header_value("Location") : "";
    const auto key = location.find("#oxd-key=");
    // 9 is the length of "#oxd-key="; with no key the header is empty and the door's first answer
    // fails the loop below.
    return {{"Cookie", cookie}, {"X-Oxd-Key", key == std::string::npos ? "" : location.substr(key + 9)}};
}

double through_door(serve::ServeDoor& door, const httplib::Headers& headers, const std::filesystem::path& path) {
    httplib::Client client("127.0.0.1", door.port());
    // One client reused for all reads keeps a single connection open, so the time excludes
    // connection setup.
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);  // as browsers do
    const std::string body = nlohmann::json{{"path", path.string()}, {"x", 300}, {"y", 200}, {"z", 9}}.dump();
    std::string last;
    const auto start = bench::Clock::now();
    for (int i = 0; i < kReads; ++i) {
        auto res = client.Post("/ipc/read_offline_tile", headers, body, "application/json");
        // Any failed read ends the program with status 1, since a time taken over error answers
        // would mean nothing.
        if (!res || res->status != 200) {
            std::fprintf(stderr, "read failed: %s\n", res ? res->body.c_str() : "no answer");
            std::exit(1);
        }
        // Only the last body is kept, and its size of 20480 bytes is checked once after timing.
        last = std::move(res->body);
    }
    const double elapsed = bench::seconds_since(start);
    if (last.size() != 20u * 1024) std::fprintf(stderr, "door read got %zu bytes\n", last.size());
    return elapsed / kReads;
}

double through_bridge(const bridge::Registry& registry, const std::filesystem::path& path) {
    const std::string body = nlohmann::json{{"path", path.string()}, {"x", 300}, {"y", 200}, {"z", 9}}.dump();
    std::size_t size = 0;
    const auto start = bench::Clock::now();
    for (int i = 0; i < kReads; ++i) {
        std::promise<bridge::Reply> answered;
        registry.dispatch_body("read_offline_tile", body, std::nullopt,
                               [&](bridge::Reply r) { answered.set_value(std::move(r)); });
        bridge::Reply reply = answered.get_future().get();
        // A reply that is not binary counts as 0 bytes and triggers the warning below.
        size = reply.binary ? reply.bytes.size() : 0;
    }
    const double elapsed = bench::seconds_since(start);
    if (size != 20u * 1024) std::fprintf(stderr, "bridge read got %zu bytes\n", size);
    return elapsed / kReads;
}

}  // namespace

int main() {
    test::ScriptedShell shell;
    app::register_commands(shell.registry, shell.t.context, shell.scripted);
    bridge::Registry facilities(shell.pool);
    const auto path = shell.t.context.folders.maps / "read.sqlitedb";
    // Tile (301, 200, 9) is a second row beside the one read, so the query has to pick the right
    // row.
    fixtures::make_sqlitedb(path, {{300, 200, 9, bench::noise_image(20 * 1024, 3)}, {301, 200, 9, bench::noise_image(20 * 1024, 4)}});

    serve::ServeDoor door({}, {shell.t.context, shell.registry, facilities, shell.t.events});
    door.start();
    const double bare_s = bench::best_of(3, [&] { return bare_read(path); });
    // Taken once and reused for all three door rounds.
    const auto headers = page_headers(door);
    const double ours_s = bench::best_of(3, [&] { return through_door(door, headers, path); });
    // The bridge rounds run after the door is stopped.
    door.stop();
    const double bridge_s = bench::best_of(3, [&] { return through_bridge(shell.registry, path); });
    std::printf("read_offline_tile per 20 KB tile (goal: under 0.3 ms through the door)\n");
    std::printf("  bare SQLite read:              %.4f ms\n", bare_s * 1000);
    std::printf("  through the bridge (no HTTP):  %.4f ms  ratio bare/ours %.3f\n", bridge_s * 1000, bare_s / bridge_s);
    // A ratio under 1 means slower than bare: with 0.01 ms bare and 0.2 ms through the door it
    // reads 0.050, and "ok" since 0.0002 s < 0.0003 s.
    std::printf("  through the serve door (HTTP): %.4f ms  ratio bare/ours %.3f %s\n", ours_s * 1000, bare_s / ours_s,
                ours_s < 0.0003 ? "ok" : "ABOVE GOAL");
    return 0;
}
