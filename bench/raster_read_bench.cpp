// read_offline_tile end to end through the serve door (one kept-alive
// connection, a 20 KB tile, JSON byte list) against a bare SQLite read of
// the same tile.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <httplib.h>

#include <cstdlib>

#include "app/commands.h"
#include "bench_support.h"
#include "fixtures/raster_maps.h"
#include "shell/serve/serve_door.h"
#include "support/scripted_shell.h"

using namespace oxd;

namespace {

constexpr int kReads = 2000;

double bare_read(const std::filesystem::path& path) {
    SQLite::Database db(path.string(), SQLite::OPEN_READONLY, 2000);
    SQLite::Statement q(db, "SELECT image FROM tiles WHERE x=? AND y=? AND z=? LIMIT 1");
    std::size_t total = 0;
    const auto start = bench::Clock::now();
    for (int i = 0; i < kReads; ++i) {
        q.reset();
        q.bind(1, 300);
        q.bind(2, 200);
        q.bind(3, 9);
        if (q.executeStep()) {
            const auto c = q.getColumn(0);
            total += std::string(static_cast<const char*>(c.getBlob()), c.getBytes()).size();
        }
    }
    const double elapsed = bench::seconds_since(start);
    if (total != kReads * 20u * 1024) std::fprintf(stderr, "bare read got %zu bytes\n", total);
    return elapsed / kReads;
}

// The session cookie the door gives for its one-time token.
std::string session_cookie(serve::ServeDoor& door) {
    httplib::Client client("127.0.0.1", door.port());
    auto entry = client.Get(door.url().substr(door.url().find("/?token=")));
    const std::string cookie = entry ? entry->get_header_value("Set-Cookie") : "";
    return cookie.substr(0, cookie.find(';'));
}

double through_door(serve::ServeDoor& door, const std::string& cookie, const std::filesystem::path& path) {
    httplib::Client client("127.0.0.1", door.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);  // as browsers do
    const httplib::Headers headers = {{"Cookie", cookie}};
    const std::string body = nlohmann::json{{"path", path.string()}, {"x", 300}, {"y", 200}, {"z", 9}}.dump();
    std::string last;
    const auto start = bench::Clock::now();
    for (int i = 0; i < kReads; ++i) {
        auto res = client.Post("/ipc/read_offline_tile", headers, body, "application/json");
        if (!res || res->status != 200) {
            std::fprintf(stderr, "read failed: %s\n", res ? res->body.c_str() : "no answer");
            std::exit(1);
        }
        last = std::move(res->body);
    }
    const double elapsed = bench::seconds_since(start);
    // The page parses the answer itself; here it is checked once, untimed.
    if (last.empty() || nlohmann::json::parse(last).size() != 20u * 1024) std::fprintf(stderr, "door read got a wrong tile\n");
    return elapsed / kReads;
}

}  // namespace

int main() {
    test::ScriptedShell shell;
    app::register_commands(shell.registry, shell.t.context, shell.scripted);
    bridge::Registry facilities(shell.pool);
    const auto path = shell.t.context.folders.maps / "read.sqlitedb";
    fixtures::make_sqlitedb(path, {{300, 200, 9, bench::noise_image(20 * 1024, 3)}, {301, 200, 9, bench::noise_image(20 * 1024, 4)}});

    serve::ServeDoor door({}, {shell.t.context, shell.registry, facilities, shell.t.events});
    door.start();
    const double bare_s = bench::best_of(3, [&] { return bare_read(path); });
    const std::string cookie = session_cookie(door);
    const double ours_s = bench::best_of(3, [&] { return through_door(door, cookie, path); });
    door.stop();
    std::printf("read_offline_tile per 20 KB tile: through the door %.3f ms, bare SQLite %.4f ms, ratio %.4f (goal: door under 1 ms) %s\n",
                ours_s * 1000, bare_s * 1000, bare_s / ours_s, ours_s < 0.001 ? "ok" : "ABOVE GOAL");
    return 0;
}
