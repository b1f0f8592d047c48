#include "shell/serve/serve_door.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "shell/common/assets.h"
#include "support/scripted_shell.h"
#include "fixtures/raster_maps.h"
#include "support/test_server.h"

using namespace oxd;
using namespace std::chrono_literals;

namespace {

// A plain TCP connection to the door, for clients no HTTP library would be:
// slow, unfinished or oversized requests.
class Socket {
public:
    explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Whatever arrives until the peer closes or `wait` passes.
    std::string receive(std::chrono::milliseconds wait) {
        timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }

    // One HTTP reply: its head and as much body as its Content-Length names
    // (the door may keep the connection open after it). `wait` bounds only a
    // reply that never completes.
    std::string reply(std::chrono::milliseconds wait) {
        timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string out;
        char buffer[4096];
        for (ssize_t n; !complete(out) && (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    static bool complete(const std::string& reply) {
        const auto end = reply.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        std::string head = reply.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto field = head.find("\r\ncontent-length:");
        if (field == std::string::npos) return true;
        return reply.size() - end - 4 >= std::stoul(head.substr(field + 17));
    }

    int fd_;
    bool connected_ = false;
};

// Peak resident size of this process, in bytes.
std::size_t peak_resident() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

class ServeDoorTest : public ::testing::Test, protected test::ScriptedShell {
protected:
    void SetUp() override {
        routes = app::register_commands(registry, t.context, scripted);
        door.start();
        // The token buys the cookie and, in the fragment, the page key.
        httplib::Client client("127.0.0.1", door.port());
        auto entry = client.Get(door.url().substr(door.url().find("/?token=")));
        ASSERT_TRUE(entry);
        cookie = entry->get_header_value("Set-Cookie").substr(0, entry->get_header_value("Set-Cookie").find(';'));
        const std::string location = entry->get_header_value("Location"), prefix = "/#oxd-key=";
        if (location.rfind(prefix, 0) == 0) key = location.substr(prefix.size());
        ASSERT_FALSE(cookie.empty());
    }

    httplib::Headers session() const { return {{"Cookie", cookie}, {"X-Oxd-Key", key}}; }

    app::DoorRoutes routes;
    bridge::Registry facilities{pool};
    serve::ServeDoor door{{}, {t.context, registry, facilities, t.events, nullptr, &routes.oxmap, &routes.raster}};
    std::string cookie, key;
};

}  // namespace

// Each of these holds a connection for as long as it likes: a tile server
// that drips a byte a second, event streams nobody reads, and strangers
// sending their headers a byte at a time. The page's quick calls must still
// answer at once.
TEST_F(ServeDoorTest, SlowClientsLeaveThePagesCallsAnswering) {
    std::atomic<bool> stop{false};
    test::TestServer drip;
    drip.http.Get("/tile.png", [&stop](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("image/png", [&stop](std::size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
            // Once the check is done every tile ends at once: a reply left
            // hanging would hold its fetch (and the test) until the fetch's
            // own read deadline.
            if (stop) {
                sink.done();
                return true;
            }
            return sink.write("a", 1);
        });
    });
    drip.http.new_task_queue = [] { return new httplib::ThreadPool(80); };
    drip.start();

    std::vector<std::thread> fetches;
    for (int i = 0; i < 64; ++i) {
        fetches.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", door.port());
            client.set_read_timeout(120, 0);
            client.Post("/ipc/fetch_tile_bytes", session(),
                        R"({"url":")" + drip.url("/tile.png?n=" + std::to_string(i)) + R"("})", "application/json");
        });
    }
    const std::string host = "Host: 127.0.0.1:" + std::to_string(door.port()) + "\r\n";
    std::vector<std::unique_ptr<Socket>> streams, strangers;
    for (int i = 0; i < 64; ++i) {
        streams.push_back(std::make_unique<Socket>(door.port()));
        streams.back()->send("GET /events?key=" + key + " HTTP/1.1\r\n" + host + "Cookie: " + cookie + "\r\n\r\n");
    }
    for (int i = 0; i < 80; ++i) {
        strangers.push_back(std::make_unique<Socket>(door.port()));
        strangers.back()->send("GET / HTTP/1.1\r\n" + host + "X-Slow: ");
    }
    std::thread trickle([&] {
        while (!stop) {
            for (auto& s : strangers) s->send("a");
            std::this_thread::sleep_for(500ms);
        }
    });
    std::this_thread::sleep_for(1500ms);

    double slowest = 0;
    std::vector<std::string> answers;
    for (int i = 0; i < 5; ++i) {
        httplib::Client client("127.0.0.1", door.port());
        client.set_read_timeout(5, 0);
        const auto started = std::chrono::steady_clock::now();
        auto res = client.Post("/ipc/get_app_version", session(), "{}", "application/json");
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        answers.push_back(res ? res->body : "no answer: " + httplib::to_string(res.error()));
    }
    stop = true;
    trickle.join();
    strangers.clear();
    streams.clear();
    for (auto& f : fetches) f.join();

    std::printf("get_app_version among 64 dripping tile fetches, 64 event streams and 80 slow headers: slowest %.1f ms\n",
                slowest);
    for (const auto& answer : answers) EXPECT_EQ(answer, "\"0.9.44\"");
    EXPECT_LT(slowest, 1000.0);
}

// A body past the limit is refused without being held: declared, it is read
// past without being kept; chunked, it is counted as it arrives and dropped
// at the limit.
TEST_F(ServeDoorTest, OversizedBodiesAreRefusedWithoutBeingHeld) {
    const std::string chunk(1024 * 1024, ' ');
    const std::string head = "POST /ipc/save_state_atomic HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(door.port()) +
                             "\r\nCookie: " + cookie + "\r\nX-Oxd-Key: " + key + "\r\nContent-Type: application/json\r\n";
    const std::size_t before = peak_resident();

    Socket declared(door.port());
    ASSERT_TRUE(declared.connected());
    declared.send(head + "Content-Length: " + std::to_string(200 * chunk.size()) + "\r\n\r\n{\"path\":\"");
    for (int i = 0; i < 200 && declared.send(chunk); ++i) {
    }
    const std::string declared_answer = declared.reply(30s);
    const std::size_t after_declared = peak_resident();

    Socket chunked(door.port());
    chunked.send(head + "Transfer-Encoding: chunked\r\n\r\n");
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    for (int i = 0; i < 200 && chunked.send(size_line) && chunked.send(chunk) && chunked.send("\r\n"); ++i) {
    }
    const std::string chunked_answer = chunked.reply(30s);
    const std::size_t after_chunked = peak_resident();

    std::printf("a 200 MB body raised the peak resident size by %.1f MB (declared), %.1f MB (chunked)\n",
                (after_declared - before) / 1e6, (after_chunked - before) / 1e6);
    for (const auto* answer : {&declared_answer, &chunked_answer}) {
        EXPECT_EQ(answer->rfind("HTTP/1.1 413", 0), 0u) << answer->substr(0, 200);
        EXPECT_NE(answer->find("Слишком большой запрос: больше 64 МиБ"), std::string::npos) << answer->substr(0, 200);
    }
    EXPECT_LT(after_declared - before, 16u * 1024 * 1024);
    EXPECT_LT(after_chunked - before, 160u * 1024 * 1024);  // the kept 64 MiB and its growth

    // The door goes on answering.
    httplib::Client client("127.0.0.1", door.port());
    auto res = client.Post("/ipc/get_app_version", session(), "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// The page's files go out as they are stored to a browser that takes Brotli
// and as they stand to one that does not; never through the HTTP library's
// own compressor, which took over half a second for the map library alone.
TEST_F(ServeDoorTest, PageFilesGoOutAsStoredOrPlainNeverRecompressed) {
    const std::string plain = shell::find_asset("vendor/leaflet/leaflet.js")->body;
    const std::string packed(shell::find_packed_asset("vendor/leaflet/leaflet.js")->brotli);
    const struct {
        const char* path;
        const char* accept;  // nullptr: no header
        bool brotli;
    } cases[] = {
        {"/vendor/leaflet/leaflet.js", "gzip, deflate, br", true},
        {"/vendor/leaflet/leaflet.js", "BR;q=0.5", true},
        {"/vendor/leaflet/leaflet.js", "gzip, deflate", false},
        {"/vendor/leaflet/leaflet.js", "br;q=0, gzip", false},
        {"/vendor/leaflet/leaflet.js", "brotli", false},
        {"/vendor/leaflet/leaflet.js", nullptr, false},
        // The start page carries the shell's script, added on the way out.
        {"/", "gzip, deflate, br", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " with " + (c.accept ? c.accept : "no Accept-Encoding"));
        Socket socket(door.port());
        ASSERT_TRUE(socket.connected());
        socket.send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(door.port()) +
                    "\r\nCookie: " + cookie + "\r\nConnection: close\r\n" +
                    (c.accept ? std::string("Accept-Encoding: ") + c.accept + "\r\n" : std::string()) + "\r\n");
        const std::string answer = socket.receive(5s);
        const auto split = answer.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos) << answer.substr(0, 300);
        std::string head = answer.substr(0, split);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char ch) { return std::tolower(ch); });
        const std::string body = answer.substr(split + 4);
        EXPECT_EQ(head.rfind("http/1.1 200", 0), 0u) << head;
        int encodings = 0;
        for (auto at = head.find("content-encoding:"); at != std::string::npos; at = head.find("content-encoding:", at + 1)) {
            ++encodings;
        }
        if (c.brotli) {
            EXPECT_NE(head.find("content-encoding: br"), std::string::npos) << head;
            EXPECT_EQ(encodings, 1) << head;
            EXPECT_TRUE(body == packed) << "the stored bytes, " << body.size() << " of " << packed.size();
        } else {
            EXPECT_EQ(encodings, 0) << head;
            if (std::string(c.path) != "/") EXPECT_TRUE(body == plain) << body.size() << " of " << plain.size();
            else EXPECT_NE(body.find("<html"), std::string::npos);
        }
    }
}

TEST_F(ServeDoorTest, MapAssetsGoOutUncompressed) {
    // A style document is JSON, which the HTTP library would otherwise
    // compress on every request, at a cost of half a second each.
    const std::string style = shell::find_asset("vector/style-liberty.json")->body;
    Socket socket(door.port());
    ASSERT_TRUE(socket.connected());
    socket.send("GET /oxmap/assets/style-liberty.json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(door.port()) +
                "\r\nCookie: " + cookie + "\r\nConnection: close\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n");
    const std::string answer = socket.receive(5s);
    const auto split = answer.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << answer.substr(0, 300);
    std::string head = answer.substr(0, split);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_EQ(head.rfind("http/1.1 200", 0), 0u) << head;
    EXPECT_EQ(head.find("content-encoding:"), std::string::npos) << head;
    EXPECT_NE(head.find("content-type: application/json"), std::string::npos) << head;
    EXPECT_TRUE(answer.substr(split + 4) == style) << answer.size() - split - 4 << " of " << style.size();
}

// Offline raster tiles are images, which send no headers: their page key
// rides in the address, and the door asks for it as it does for calls.
TEST_F(ServeDoorTest, RasterTilesNeedTheSessionAndThePageKey) {
    const auto file = t.context.folders.maps / "area.sqlitedb";
    fixtures::make_sqlitedb(file, {fixtures::named_tile(4, 2, 17 - 3)});
    const std::string tile = "/oxraster/3/4/2?path=" + httplib::detail::encode_query_param(file.string());
    const struct {
        const char* what;
        std::string target;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"cookie and key", tile + "&key=" + key, {{"Cookie", cookie}}, 200},
        {"the key in a header only", tile, session(), 403},
        {"no key", tile, {{"Cookie", cookie}}, 403},
        {"another key", tile + "&key=" + std::string(key.size(), '0'), {{"Cookie", cookie}}, 403},
        {"no cookie", tile + "&key=" + key, {}, 403},
        {"another site", tile + "&key=" + key, {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-site"}}, 403},
        {"the page itself", tile + "&key=" + key, {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-origin"}}, 200},
    };
    for (const auto& c : cases) {
        httplib::Client client("127.0.0.1", door.port());
        auto res = client.Get(c.target, c.headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        if (c.status != 200) continue;
        EXPECT_EQ(res->body, fixtures::png_tile(fixtures::tile_payload(4, 2, 14))) << c.what;
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/png") << c.what;
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.what;
    }
    // A tile the file does not have: no content, and the page shows its empty tile.
    httplib::Client client("127.0.0.1", door.port());
    auto missing = client.Get("/oxraster/3/4/3?path=" + httplib::detail::encode_query_param(file.string()) + "&key=" + key,
                              httplib::Headers{{"Cookie", cookie}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 204);
    EXPECT_EQ(missing->body, "");
}

// Tiles, files and servers' texts go out from the page's own origin: the
// browser must take each as the type named, never guess one from the bytes.
TEST_F(ServeDoorTest, AnswersCarryingOutsideBytesForbidGuessingTheirType) {
    test::TestServer tiles;
    tiles.http.Get("/tile.png", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string("\x89PNG\r\n\x1a\n<script>", 16), "text/html");
    });
    tiles.start();
    httplib::Client client("127.0.0.1", door.port());
    const struct {
        const char* what;
        httplib::Result result;
        int status;
    } cases[] = {
        {"a tile fetched for the page", client.Post("/ipc/fetch_tile_bytes", session(),
                                                    R"({"url":")" + tiles.url("/tile.png") + R"("})", "application/json"), 200},
        {"a refused call", client.Post("/ipc/fetch_tile_bytes", session(), R"({"url":"x"})", "application/json"), 400},
        {"a map asset", client.Get("/oxmap/assets/style-liberty.json", session()), 200},
        {"a vector tile", client.Get("/oxmap/vector/nowhere/0/0/0.pbf", session()), 404},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.result) << c.what;
        EXPECT_EQ(c.result->status, c.status) << c.what << ": " << c.result->body;
        EXPECT_EQ(c.result->get_header_value("X-Content-Type-Options"), "nosniff") << c.what;
    }
}

// A browser keeps its connections open between calls, and its event stream
// for as long as the page lives. Stopping the door (quitting on TERM) ends
// them at once instead of waiting out their keep-alive time.
TEST_F(ServeDoorTest, StopsAtOnceWhileABrowserHoldsItsConnections) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(door.port()) + "\r\n";
    Socket kept(door.port()), events(door.port());
    ASSERT_TRUE(kept.connected() && events.connected());
    ASSERT_TRUE(kept.send("GET /__oxd/config HTTP/1.1\r\n" + host + "Cookie: " + cookie + "\r\nX-Oxd-Key: " + key + "\r\n\r\n"));
    ASSERT_EQ(kept.reply(5s).rfind("HTTP/1.1 200", 0), 0u);
    ASSERT_TRUE(events.send("GET /events?key=" + key + " HTTP/1.1\r\n" + host + "Cookie: " + cookie + "\r\n\r\n"));
    ASSERT_EQ(events.reply(5s).rfind("HTTP/1.1 200", 0), 0u);

    const auto start = std::chrono::steady_clock::now();
    door.stop();
    const auto took = std::chrono::steady_clock::now() - start;
    // The library's keep-alive time is 30 s; a loaded machine needs far less than 5.
    EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// `ss` lists a listening socket's queue length as its Send-Q. The HTTP
// library alone leaves it at 5, and a page's burst of connections then waits
// out connect retries of a second and more.
TEST_F(ServeDoorTest, ListensWithAQueueForAPagesBurstOfConnections) {
    const std::string command = "ss -ltnH 'sport = :" + std::to_string(door.port()) + "'";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    ::pclose(out);
    ASSERT_TRUE(read) << command << " printed nothing";
    char state[32] = {};
    int waiting = 0, queue = 0;
    ASSERT_EQ(std::sscanf(line, "%31s %d %d", state, &waiting, &queue), 3) << line;
    EXPECT_STREQ(state, "LISTEN");
    EXPECT_GE(queue, 128) << line;
}
