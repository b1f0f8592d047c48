/*
 * Exercises the native offline-map download against a local HTTP tile server. The fixture
 * registers the app commands and serves /t<sub>/z/x/y.png with an answer chosen per tile by
 * answer_for. It records each request's subdomain/z/x/y and client port under one mutex, and an
 * event-hub subscription gathers progress records and can cancel from inside the first one. Tests
 * start downloads through download_offline_map, fetch_tile_batch or raster::download_offline_map
 * directly and stop them with cancel_offline_map_download. They then read the files back through
 * the sqlite3 shell and the map-reading commands.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "app/commands.h"
#include "fixtures/raster_maps.h"
#include "support/raw_listener.h"
#include "support/scripted_shell.h"
#include "core/command_error.h"
#include "raster/native_download.h"
#include "support/test_server.h"

using namespace oxd;
using namespace oxd::bridge;
using namespace std::chrono_literals;

namespace {

// How the tile server answers tile (x, y): a few kinds of failure spread
// over the grid, everything else an image that names its address.
enum class Answer { Image, NotFound, Html, NoContent, Dropped };

// On the 8×8 grid at zoom 3 this gives 36 images, 13 NotFound, 13 Html, one NoContent at (0, 7)
// and one Dropped at (7, 7); the two fixed cells are checked before the (x + y) % 5 rule.
Answer answer_for(int x, int y) {
    if (x == 7 && y == 7) return Answer::Dropped;
    if (x == 0 && y == 7) return Answer::NoContent;
    switch ((x + y) % 5) {
        case 1: return Answer::NotFound;
        case 2: return Answer::Html;
        default: return Answer::Image;
    }
}

std::string run_sqlite3(const std::filesystem::path& file, const std::string& sql) {
    // The path and the SQL are wrapped in single quotes for the shell, so neither may contain one;
    // -readonly keeps the check from writing to the file.
    const std::string command = "sqlite3 -readonly '" + file.string() + "' '" + sql + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // The text returned on failure matches no expected output, so the caller's comparison fails.
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

class NativeDownload : public ::testing::Test, protected test::ScriptedShell {
protected:
    NativeDownload() {
        app::register_commands(registry, t.context, scripted);
        // Group 1 is the subdomain, possibly empty, and groups 2 to 4 are z, x and y; a request
        // without a subdomain is recorded as "/3/5/5".
        server.http.Get(R"(/t(\w*)/(\d+)/(\d+)/(\d+)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
            const int x = std::stoi(req.matches[3]);
            const int y = std::stoi(req.matches[4]);
            {
                // Recording and on_request run under the same mutex that the event callback and
                // the test threads take.
                std::lock_guard lock(mutex);
                requested.push_back(req.matches[1].str() + "/" + req.matches[2].str() + "/" + req.matches[3].str() +
                                    "/" + req.matches[4].str());
                client_ports.insert(req.remote_port);
                if (on_request) on_request(requested.size());
            }
            // The delay runs outside the lock, so slowed requests from parallel workers still
            // overlap.
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            switch (answer_for(x, y)) {
                case Answer::Image:
                    // Each image names its own z/x/y, so a stored tile shows which address it came
                    // from.
                    return res.set_content(fixtures::png_tile(req.matches[2].str() + "/" + std::to_string(x) + "/" +
                                                              std::to_string(y)), "image/png");
                case Answer::NotFound: res.status = 404; return res.set_content("<html>none</html>", "text/html");
                case Answer::Html: return res.set_content("<html>quota exceeded</html>", "text/html");
                case Answer::NoContent: res.status = 204; return;
                case Answer::Dropped:
                    // Announces 1000 bytes, sends the four-byte PNG signature and stops, so the
                    // client sees a broken body.
                    res.set_content_provider(1000, "image/png", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                        sink.write("\x89PNG", 4);
                        return false;  // the connection ends mid-body
                    });
                    return;
            }
        });
        // A high keep-alive limit lets the server keep connections open, so the port count
        // reflects how the client reuses them.
        server.http.set_keep_alive_max_count(1000);
        server.start();
        // Collects every event. With cancel_after_first_event set, the cancel command runs from
        // inside the callback while the download is still going.
        hub_id = t.events.subscribe([this](const std::string& name, const Json& payload) {
            std::lock_guard lock(mutex);
            events.push_back({name, payload});
            if (cancel_after_first_event) registry.run(Call("cancel_offline_map_download", {}));
        });
    }
    // Unsubscribes so the hub never calls into a destroyed fixture.
    ~NativeDownload() override { t.events.unsubscribe(hub_id); }

    // The defaults cover zoom 3 fully: columns and rows 0 to 7, 64 tiles, subdomains a to c.
    // update() replaces top-level keys whole, so a change to ranges replaces the entire list.
    Json request(const std::filesystem::path& path, Json changes = Json::object()) {
        Json r = {{"path", path.string()},
                  {"urlTemplate", server.url("/t{s}/{z}/{x}/{y}.png")},
                  {"subdomains", {"a", "b", "c"}},
                  {"tms", false},
                  {"format", "osmand"},
                  {"zMin", 3},
                  {"zMax", 3},
                  {"ranges", {{{"z", 3}, {"xMin", 0}, {"xMax", 7}, {"yMin", 0}, {"yMax", 7}}}},
                  {"polygon", nullptr},
                  {"total", 64}};
        r.update(changes);
        return r;
    }

    std::filesystem::path map(const std::string& name) const { return t.context.folders.maps / name; }

    test::TestServer server;
    std::mutex mutex;
    std::vector<std::string> requested;
    std::set<int> client_ports;  // one per connection
    std::function<void(std::size_t)> on_request;  // with the number of requests so far
    std::vector<std::pair<std::string, Json>> events;
    std::chrono::milliseconds delay{0};
    bool cancel_after_first_event = false;
    int hub_id = 0;
};

}  // namespace

TEST_F(NativeDownload, StoresTheImagesAndCountsEverythingElseAsErrors) {
    const auto target = map("area.sqlitedb");
    Reply r = call("download_offline_map", {{"request", request(target, {{"format", "locus"}})}});
    ASSERT_TRUE(r.ok) << r.error;

    // With the counts from answer_for, 36 images are saved and 28 answers are errors. Of those, 14
    // close a connection: 13 NotFound and one Dropped.
    int images = 0;
    int closing = 0;  // answers after which a connection cannot be kept
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            images += answer_for(x, y) == Answer::Image;
            closing += answer_for(x, y) == Answer::NotFound || answer_for(x, y) == Answer::Dropped;
        }
    }
    const Json& result = r.value;
    EXPECT_EQ(result["done"], 64);
    EXPECT_EQ(result["total"], 64);
    EXPECT_EQ(result["saved"], images);
    EXPECT_EQ(result["errors"], 64 - images);
    EXPECT_EQ(result["finished"], true);
    EXPECT_EQ(result["aborted"], false);

    // Progress every 10 results, then the last result, then the final record.
    std::vector<std::int64_t> done;
    for (const auto& [name, payload] : events) {
        EXPECT_EQ(name, "offline-download-progress");
        done.push_back(payload["done"].get<std::int64_t>());
    }
    // The events come at done 10 through 60, then at 64 with finished false for the last result,
    // then the final record, which equals the reply.
    EXPECT_EQ(done, (std::vector<std::int64_t>{10, 20, 30, 40, 50, 60, 64, 64}));
    EXPECT_EQ(events[6].second["finished"], false);
    EXPECT_EQ(events.back().second, result);

    // The file is complete for any reader: SQLite's own shell and the inspector.
    EXPECT_EQ(run_sqlite3(target, "SELECT COUNT(*) FROM tiles"), std::to_string(images) + "\n");
    // A locus file stores the inverted level 17 − 3 = 14 in both the tiles and the info row, and
    // it is left in delete journal mode.
    EXPECT_EQ(run_sqlite3(target, "SELECT minzoom, maxzoom FROM info; PRAGMA journal_mode;"), "14|14\ndelete\n");
    EXPECT_EQ(run_sqlite3(target, "SELECT SUM(LENGTH(image)) FROM tiles"), result["bytes"].dump() + "\n");
    EXPECT_EQ(run_sqlite3(target, "SELECT DISTINCT z FROM tiles"), "14\n");
    EXPECT_FALSE(std::filesystem::exists(target.string() + "-journal"));
    Reply inspected = call("inspect_offline_map", {{"path", target.string()}});
    ASSERT_TRUE(inspected.ok) << inspected.error;
    // The inspector turns level 14 back into zoom 3 and reports the file as inverted.
    EXPECT_EQ(inspected.value["minZoom"], 3);
    EXPECT_EQ(inspected.value["inverted"], true);
    Reply tile = call("read_offline_tile", {{"path", target.string()}, {"x", 3}, {"y", 0}, {"z", 3}});
    EXPECT_EQ(tile.bytes, fixtures::png_tile("3/3/0"));

    // Each tile was asked for once, on its subdomain: 1*31 + 2*17 + 3 = 68 -> "c".
    EXPECT_EQ(requested.size(), 64u);
    // Every worker keeps its connection from tile to tile.
    EXPECT_LE(client_ports.size(), static_cast<std::size_t>(8 + closing));
    EXPECT_NE(std::find(requested.begin(), requested.end(), "c/3/1/2"), requested.end());
}

TEST_F(NativeDownload, FollowsTmsRowsAndThePolygon) {
    const auto target = map("tms.sqlitedb");
    // A small polygon inside tile (5, 2) at zoom 3: lng 45..90, lat 40.98..66.51.
    const Json polygon = {{{"lat", 50}, {"lng", 60}}, {{"lat", 50}, {"lng", 70}}, {{"lat", 55}, {"lng", 65}}};
    // The TMS row of XYZ row 2 at zoom 3 is 7 − 2 = 5; an empty subdomain list leaves {s} empty in
    // the address.
    Reply r = call("download_offline_map",
                   {{"request", request(target, {{"tms", true}, {"subdomains", Json::array()}, {"polygon", polygon}})}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["total"], 1);
    EXPECT_EQ(r.value["saved"], 1);
    // No subdomain; the address carries the TMS row, the file the XYZ row.
    EXPECT_EQ(requested, (std::vector<std::string>{"/3/5/5"}));
    // The osmand format, unlike locus, stores the plain zoom 3.
    EXPECT_EQ(run_sqlite3(target, "SELECT x, y, z FROM tiles"), "5|2|3\n");

    // Two points are no polygon: the whole rectangle.
    const Json line = {{{"lat", 50}, {"lng", 60}}, {{"lat", 50}, {"lng", 70}}};
    r = call("download_offline_map", {{"request", request(map("line.sqlitedb"), {{"polygon", line}})}});
    // A polygon of fewer than three points filters nothing: every tile of the range counts.
    EXPECT_EQ(r.value["total"], 64);
}

TEST_F(NativeDownload, APolygonBesideEveryTileLeavesAnEmptyFile) {
    const auto target = map("nothing.sqlitedb");
    const Json far = {{{"lat", -50}, {"lng", -60}}, {{"lat", -50}, {"lng", -70}}, {{"lat", -55}, {"lng", -65}}};
    // The triangle lies in the south-west while the range covers the north-east quarter, so no
    // tile remains. No request is made, a single final event is sent, and the file is still
    // created with an empty tiles table.
    Reply r = call("download_offline_map",
                   {{"request", request(target, {{"polygon", far}, {"ranges", {{{"z", 3}, {"xMin", 4}, {"xMax", 7},
                                                                                {"yMin", 0}, {"yMax", 3}}}}})}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, (Json{{"done", 0}, {"total", 0}, {"saved", 0}, {"errors", 0}, {"bytes", 0}, {"finished", true},
                             {"aborted", false}}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, r.value);
    EXPECT_TRUE(requested.empty());
    EXPECT_EQ(run_sqlite3(target, "SELECT COUNT(*) FROM tiles"), "0\n");
}

TEST_F(NativeDownload, AnAreaAcrossTheAntimeridianTakesTheFirstColumnsForThoseBeyondIt) {
    const auto target = map("chukotka.sqlitedb");
    // Zoom 3 has 8 columns: the outline from 170° to 190° east covers the last
    // column and, past the meridian, the first one (column 8 is column 0).
    const Json across = {{{"lat", 10}, {"lng", 170}}, {{"lat", 20}, {"lng", 190}}, {{"lat", 10}, {"lng", 190}}};
    // Column 8 at zoom 3 wraps to 0, so the file keeps x = 0 rather than 8.
    Reply r = call("download_offline_map",
                   {{"request", request(target, {{"polygon", across}, {"ranges", {{{"z", 3}, {"xMin", 7}, {"xMax", 8},
                                                                                   {"yMin", 3}, {"yMax", 3}}}}})}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["saved"], 2);
    EXPECT_EQ(run_sqlite3(target, "SELECT x, y FROM tiles ORDER BY x"), "0|3\n7|3\n");
    std::set<std::string> paths;
    // Drops the part before the first '/', the subdomain, since different workers may use
    // different ones.
    for (const auto& u : requested) paths.insert(u.substr(u.find('/')));
    EXPECT_EQ(paths, (std::set<std::string>{"/3/0/3", "/3/7/3"}));
}

TEST_F(NativeDownload, CancellingKeepsWhatWasStored) {
    // 20 ms per answer keeps the download running long enough for the cancel to land before all
    // 256 tiles. The cancel is sent at the first progress event, when done is 10.
    delay = 20ms;
    cancel_after_first_event = true;
    const auto target = map("cancelled.sqlitedb");
    Reply r = call("download_offline_map",
                   {{"request", request(target, {{"ranges", {{{"z", 5}, {"xMin", 0}, {"xMax", 15}, {"yMin", 0}, {"yMax", 15}}}},
                                                 {"zMin", 5}, {"zMax", 5}, {"total", 256}})}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["aborted"], true);
    EXPECT_EQ(r.value["finished"], true);
    EXPECT_EQ(r.value["total"], 256);
    EXPECT_GE(r.value["done"].get<int>(), 10);
    EXPECT_LT(r.value["done"].get<int>(), 256);
    EXPECT_LT(requested.size(), 256u);
    // Tiles already stored stay committed: the file's count equals the reply's saved.
    EXPECT_EQ(run_sqlite3(target, "SELECT COUNT(*) FROM tiles"), r.value["saved"].dump() + "\n");
    EXPECT_GT(r.value["saved"].get<int>(), 0);
    EXPECT_EQ(events.back().second, r.value);

    // The next download starts with the flag cleared.
    cancel_after_first_event = false;
    delay = 0ms;
    r = call("download_offline_map", {{"request", request(map("after.sqlitedb"))}});
    EXPECT_EQ(r.value["aborted"], false);
    EXPECT_EQ(r.value["done"], 64);
}

TEST_F(NativeDownload, StoppingADownloadEndsTheTileBatchesRunningThenAndNoLaterOnes) {
    // Every URL is the same image tile; the 5 s delay holds each request open while the stopper
    // cancels.
    const std::string tile = server.url("/ta/3/0/0.png");  // an image, once the server answers
    const std::string failed("\xFF\xFF\xFF\xFF", 4);
    delay = 5s;
    // Waits until the server has seen a request, so the cancel reaches a batch that is already
    // running.
    std::thread stopper([&] {
        while (true) {
            {
                std::lock_guard lock(mutex);
                if (!requested.empty()) break;
            }
            std::this_thread::sleep_for(10ms);
        }
        registry.run(Call("cancel_offline_map_download", {}));
    });
    Reply r = call("fetch_tile_batch", {{"urls", std::vector<std::string>(16, tile)}});
    stopper.join();
    ASSERT_TRUE(r.ok) << r.error;
    std::string all_failed;
    for (int i = 0; i < 16; ++i) all_failed += failed;
    // Each of the 16 entries comes back as the four-byte failure marker.
    EXPECT_EQ(r.bytes, all_failed);

    delay = 0ms;
    // The earlier stop must not carry over: the image loads, while the ftp URL fails with the
    // marker as the last entry.
    r = call("fetch_tile_batch", {{"urls", {tile, "ftp://example.org/1.png"}}});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_GT(r.bytes.size(), 8u);
    EXPECT_NE(r.bytes.substr(0, 4), failed) << "an earlier stop leaves a new batch alone";
    EXPECT_EQ(r.bytes.substr(r.bytes.size() - 4), failed);
}

TEST_F(NativeDownload, RefusesBadRequestsBeforeCreatingAFile) {
    // Each case changes one field of an otherwise valid request; bad_range is valid as it stands,
    // and range_with spoils one of its keys.
    const Json bad_range = {{"z", 3}, {"xMin", 0}, {"xMax", 7}, {"yMin", 0}, {"yMax", 7}};
    auto range_with = [&](const char* key, int value) {
        Json r = bad_range;
        r[key] = value;
        return Json{{"ranges", {r}}};
    };
    const std::string outside = "Файл карты можно сохранить только в папке карт или в месте, выбранном в диалоге";
    struct Case {
        Json changes;
        std::string error;
    };
    // zMin 4 exceeds zMax 3, and a range at z 4 lies outside 3..3. xMax 8 with xMin 0 makes nine
    // columns where zoom 3 has eight, and columns 9..16 are refused as well.
    const std::vector<Case> cases = {
        {{{"path", "  "}}, "Не выбран путь сохранения"},
        {{{"urlTemplate", " "}}, "У слоя нет URL шаблона для скачивания"},
        {{{"ranges", Json::array()}}, "В выбранной области нет тайлов"},
        {{{"total", 0}}, "В выбранной области нет тайлов"},
        {{{"zMin", 4}}, "Некорректный диапазон zoom"},
        {{{"zMax", 31}}, "Zoom вне поддерживаемого диапазона"},
        {{{"zMin", -1}}, "Zoom вне поддерживаемого диапазона"},
        {range_with("z", 4), "Некорректный диапазон тайлов"},
        {range_with("xMax", -1), "Некорректный диапазон тайлов"},
        {range_with("yMax", -1), "Некорректный диапазон тайлов"},
        {range_with("xMin", -1), "Некорректный диапазон тайлов"},
        {range_with("yMin", -1), "Некорректный диапазон тайлов"},
        // Zoom 3 has 8 columns and rows.
        {range_with("xMax", 8), "Некорректный диапазон тайлов"},   // round the world
        {Json{{"ranges", {{{"z", 3}, {"xMin", 9}, {"xMax", 16}, {"yMin", 0}, {"yMax", 7}}}}}, "Некорректный диапазон тайлов"},
        {range_with("yMax", 8), "Некорректный диапазон тайлов"},
        {{{"tms", "yes"}}, "Неверный аргумент «tms» команды download_offline_map: ожидается логическое значение"},
        {Json{{"ranges", Json::array({Json{{"z", "3"}}})}}, "Неверный аргумент «z» команды download_offline_map: ожидается целое число"},
        {{{"path", (t.dir / "x.sqlitedb").string()}}, outside},
        {{{"path", map("x.png").string()}}, "Файл карты должен иметь расширение .sqlitedb, .mbtiles, .rmap, .db или .sqlite"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("download_offline_map", {{"request", request(map("x.sqlitedb"), c.changes)}}).error, c.error)
            << c.changes;
    }
    // No case may leave a file behind or reach the server.
    EXPECT_FALSE(std::filesystem::exists(map("x.sqlitedb")));
    EXPECT_FALSE(std::filesystem::exists(t.dir / "x.sqlitedb"));
    EXPECT_TRUE(requested.empty());
}

TEST_F(NativeDownload, AStorageFailureKeepsTheLastCommit) {
    // A reader that holds the file from the 40th request on: the next commit
    // cannot finish within the busy time-out.
    const auto target = map("locked.sqlitedb");
    std::unique_ptr<SQLite::Database> reader;
    std::int64_t seen_by_reader = -1;
    on_request = [&](std::size_t n) {
        if (n != 40) return;
        // It waits for a commit under way, then blocks the next one.
        reader = std::make_unique<SQLite::Database>(target.string(), SQLite::OPEN_READONLY, 5000);
        reader->exec("BEGIN");
        seen_by_reader = reader->execAndGet("SELECT COUNT(*) FROM tiles").getInt64();
    };
    raster::DownloadOptions options;
    // One worker and a commit every 3 tiles make the count predictable. The reader must see a
    // whole number of commits, and the file must end with exactly what it saw.
    options.workers = 1;
    options.commit_every = 3;
    options.busy_timeout = std::chrono::milliseconds(100);  // the reader never lets go: waiting longer shows nothing more
    const auto parsed = raster::parse_download_request(request(target));
    std::atomic<bool> cancel{false};
    std::string error;
    try {
        raster::download_offline_map(parsed, cancel, t.events, options);
    } catch (const CommandError& e) {
        error = e.what();
    }
    // The reader lets go before the sqlite3 shell reads the file.
    reader.reset();
    EXPECT_EQ(error, "database is locked");
    ASSERT_GT(seen_by_reader, 0);
    EXPECT_EQ(seen_by_reader % 3, 0);
    EXPECT_EQ(run_sqlite3(target, "SELECT COUNT(*) FROM tiles"), std::to_string(seen_by_reader) + "\n");
}

// However a download ends, its file is the whole map: copied alone it opens
// in SQLite's own shell with every stored tile, in rollback-journal mode.
TEST_F(NativeDownload, FinishedAndCancelledFilesStandAlone) {
    struct Case {
        const char* name;
        bool cancel;
    };
    // Each run must leave no -wal, -shm or -journal file, and a copy of the main file alone must
    // pass integrity_check with every saved tile.
    for (const Case c : {Case{"finished.sqlitedb", false}, Case{"cancelled.sqlitedb", true}}) {
        SCOPED_TRACE(c.name);
        delay = c.cancel ? 20ms : 0ms;
        cancel_after_first_event = c.cancel;
        const auto target = map(c.name);
        Reply r = call("download_offline_map",
                       {{"request", request(target, {{"ranges", {{{"z", 5}, {"xMin", 0}, {"xMax", 15}, {"yMin", 0}, {"yMax", 15}}}},
                                                     {"zMin", 5}, {"zMax", 5}, {"total", 256}})}});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.value["aborted"], c.cancel);
        ASSERT_GT(r.value["saved"].get<int>(), 0);
        for (const char* beside : {"-wal", "-shm", "-journal"}) {
            EXPECT_FALSE(std::filesystem::exists(target.string() + beside)) << beside;
        }
        const auto alone = t.dir / "copies" / c.name;
        std::filesystem::create_directories(alone.parent_path());
        std::filesystem::copy_file(target, alone);
        EXPECT_EQ(run_sqlite3(alone, "PRAGMA journal_mode; SELECT COUNT(*) FROM tiles; PRAGMA integrity_check;"),
                  "delete\n" + r.value["saved"].dump() + "\nok\n");
    }
}

TEST_F(NativeDownload, ARequestBeyondTheTileLimitIsRefusedBeforeTheOldFileIsTouched) {
    const auto target = map("old.sqlitedb");
    // The file holds text rather than a database, so any change by the refused download would
    // show.
    test::write_file(target, "the map the user had");
    Json settings = t.context.settings.json();
    // With a limit of 100, the 16×16 request of 256 tiles is over it and the default 64 tiles are
    // within it.
    settings["offline"]["maxTiles"] = 100;
    t.context.settings = Settings(settings);

    const Json big = {{"zMin", 5}, {"zMax", 5}, {"total", 256},
                      {"ranges", {{{"z", 5}, {"xMin", 0}, {"xMax", 15}, {"yMin", 0}, {"yMax", 15}}}}};
    Reply r = call("download_offline_map", {{"request", request(target, big)}});
    EXPECT_EQ(r.error, "Слишком много тайлов для одного скачивания (больше 100) — уменьшите зум или область");
    EXPECT_EQ(test::read_file(target), "the map the user had");
    EXPECT_TRUE(requested.empty());

    // 64 tiles are within the limit.
    r = call("download_offline_map", {{"request", request(target)}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["total"], 64);

    // Without the setting: five million. The whole of zoom 12 is 16.7 million.
    const auto whole = raster::parse_download_request(
        request(target, {{"zMin", 12}, {"zMax", 12}, {"ranges", {{{"z", 12}, {"xMin", 0}, {"xMax", 4095}, {"yMin", 0}, {"yMax", 4095}}}}}));
    std::string error;
    try {
        raster::check_download_request(whole);
    } catch (const CommandError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Слишком много тайлов для одного скачивания (больше 5000000) — уменьшите зум или область");
    EXPECT_EQ(Settings::load(default_settings_text(), "").json()["offline"]["maxTiles"], 5000000);
}

TEST_F(NativeDownload, StoppingAnswersAtOnceWhileTheServerKeepsSilent) {
    // A server that takes connections and never says a word.
    test::RawListener listener;
    ASSERT_NE(listener.port, 0);
    const std::string silent = "http://127.0.0.1:" + std::to_string(listener.port) + "/{z}/{x}/{y}.png";

    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stopped_at = std::chrono::steady_clock::now();
        registry.run(Call("cancel_offline_map_download", {}));
    });
    Reply r = call("download_offline_map", {{"request", request(map("silent.sqlitedb"), {{"urlTemplate", silent}})}});
    // Measured from the cancel to the reply, which must come within a second although no tile
    // request ever completed.
    const auto answered_after = std::chrono::steady_clock::now() - stopped_at;
    stopper.join();
    listener.close();

    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_LT(answered_after, 1s);
    EXPECT_EQ(r.value["aborted"], true);
    EXPECT_EQ(r.value["finished"], true);
    EXPECT_EQ(r.value["done"], 0);
    EXPECT_EQ(r.value["total"], 64);
    // Even with nothing stored, the file exists.
    EXPECT_TRUE(std::filesystem::exists(map("silent.sqlitedb")));
}
