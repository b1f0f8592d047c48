/*
 * Drives fetch_tile_bytes and fetch_tile_batch against a local HTTP server whose routes the
 * fixture registers before starting it, each route standing for one way a tile service can answer.
 * Single fetches are checked through error_of, which turns a thrown CommandError into its message
 * and a success into an empty string, so every expectation is an exact message. The tests cover
 * the size limit, the headers sent, refused statuses, address checks, the redirect count and
 * targets, silence and total-time limits, proxies from the environment, image detection by leading
 * bytes, and connection failures that all read the same.
 */
#include "tiles/tile_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/command_error.h"
#include "support/raw_listener.h"
#include "support/test_server.h"

using namespace oxd;
using namespace std::chrono_literals;

namespace {

// 2 MiB, the body size the tests treat as the most a fetch accepts: /exact sits exactly on it and
// /over is one byte past it.
constexpr std::size_t kLimit = 2 * 1024 * 1024;
// Built with an explicit length; these eight PNG signature bytes open every body that has to pass
// as an image.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const std::string kNoConnection = "Не удалось загрузить тайл: нет связи с сервером тайлов";

class TileFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& h = server.http;
        h.Get("/tile.png", [](const httplib::Request&, httplib::Response& res) {
            // The explicit length 10 keeps the embedded NUL and the byte after it, so the body
            // must be handled as binary.
            res.set_content(std::string("\x89PNG\r\n\x1a\n\0\x01", 10), "image/png");
        });
        h.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPng + std::string(kLimit - kPng.size(), 'a'), "image/png");
        });
        h.Get("/over", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPng + std::string(kLimit + 1 - kPng.size(), 'a'), "image/png");
        });
        // A 200 with no body and a 204 must both come back as an empty string, not as an error.
        h.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        h.Get("/no-content", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        h.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            // A refused status whose body is over the limit: the message must name the status, not
            // the size.
            res.set_content(std::string(kLimit + 10, 'x'), "text/html");
        });
        h.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 410; });
        h.Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        h.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            int left = std::stoi(req.matches[1].str());
            // Each hop redirects to the next lower count, so /hop/n makes n redirects before the
            // final image.
            if (left == 0) return res.set_content(kPng + "end", "image/png");
            res.set_redirect(server.url("/hop/" + std::to_string(left - 1)));
        });
        h.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(kPng + req.get_header_value("User-Agent") + "|" + req.get_header_value("Accept"), "image/png");
        });
        h.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(2500ms);
            res.set_content("late", "image/png");
        });
        h.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("image/png", [](std::size_t offset, httplib::DataSink& sink) {
                // Three bytes arrive at once, then the server goes silent for longer than the read
                // timeout the test sets.
                if (offset == 0) return sink.write("abc", 3);
                std::this_thread::sleep_for(2500ms);
                sink.done();
                return true;
            });
        });
        // A byte every 300 ms: never silent for long, never finished either.
        h.Get("/drip", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("image/png", [](std::size_t offset, httplib::DataSink& sink) {
                // Each 300 ms gap stays under a 1 s read timeout; 40 single bytes would take about
                // 12 s, so only the whole-request limit can end the fetch.
                if (offset > 0) std::this_thread::sleep_for(300ms);
                if (offset >= 40) {
                    sink.done();
                    return true;
                }
                return sink.write("a", 1);
            });
        });
        server.start();
    }

    // Only CommandError is caught, so any other exception fails the test; a fetch that succeeds
    // gives an empty string, which never equals an expected message.
    std::string error_of(const std::string& url, const tiles::TileFetchOptions& options = {}) {
        try {
            tiles::fetch_tile_bytes(url, options);
        } catch (const CommandError& e) {
            return e.what();
        }
        return "";
    }

    test::TestServer server;
};

}  // namespace

TEST_F(TileFetchTest, ReturnsTheBodyUpToTheLimit) {
    EXPECT_EQ(tiles::fetch_tile_bytes(server.url("/tile.png")), std::string("\x89PNG\r\n\x1a\n\0\x01", 10));
    EXPECT_EQ(tiles::fetch_tile_bytes(server.url("/exact")).size(), kLimit);
    EXPECT_EQ(tiles::fetch_tile_bytes(server.url("/empty")), "");
    EXPECT_EQ(tiles::fetch_tile_bytes(server.url("/no-content")), "");
    // One byte over kLimit is refused because of its size.
    EXPECT_EQ(error_of(server.url("/over")), "Тайл слишком большой");
}

TEST_F(TileFetchTest, SendsTheTileCacheHeaders) {
    EXPECT_EQ(tiles::fetch_tile_bytes(server.url("/headers")).substr(kPng.size()),
              "Orvex/0.9 tile-cache|image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8");
}

TEST_F(TileFetchTest, RefusedStatusesShowTheirCodeStandingAlone) {
    // The page tells a missing tile from a failure by the bare code.
    EXPECT_EQ(error_of(server.url("/missing")), "Не удалось загрузить тайл: HTTP 404");
    EXPECT_EQ(error_of(server.url("/gone")), "Не удалось загрузить тайл: HTTP 410");
    EXPECT_EQ(error_of(server.url("/broken")), "Не удалось загрузить тайл: HTTP 500");
}

TEST_F(TileFetchTest, RefusesWhatIsNoHttpTileAddress) {
    // A scheme other than http or https has its own message; text that does not parse as an
    // absolute URL, the empty string and an address without a scheme get the malformed-URL
    // message.
    const std::pair<std::string, std::string> cases[] = {
        {"ftp://127.0.0.1/tile.png", "Разрешены только http/https тайлы"},
        {"file:///etc/passwd", "Разрешены только http/https тайлы"},
        {"javascript:alert(1)", "Разрешены только http/https тайлы"},
        {"not a url at all", "Некорректный URL тайла"},
        {"", "Некорректный URL тайла"},
        {"//127.0.0.1/tile.png", "Некорректный URL тайла"},
    };
    for (const auto& [url, message] : cases) EXPECT_EQ(error_of(url), message) << url;
}

TEST_F(TileFetchTest, FollowsAtMostFiveRedirects) {
    // Five hops are allowed; a sixth redirect is one too many.
    EXPECT_EQ(tiles::fetch_tile_bytes(server.url("/hop/5")), kPng + "end");
    EXPECT_EQ(error_of(server.url("/hop/6")), "Не удалось загрузить тайл: слишком много перенаправлений");
}

TEST_F(TileFetchTest, GivesUpOnASilentServer) {
    tiles::TileFetchOptions quick;
    quick.read_timeout = 1s;
    // /slow is silent before its headers and /stall after three body bytes; both must fail within
    // 2.4 s, before either handler's 2.5 s sleep ends, so the read timeout itself has to cut them
    // off.
    for (const char* path : {"/slow", "/stall"}) {
        auto started = std::chrono::steady_clock::now();
        std::string error = error_of(server.url(path), quick);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(error, "Не удалось загрузить тайл: сервер молчит дольше 1 с") << path;
        EXPECT_LT(took, 2400ms) << path;
    }
}

TEST_F(TileFetchTest, GivesUpOnAServerThatDripsBytesPastTheWholeRequestLimit) {
    tiles::TileFetchOptions quick;
    quick.read_timeout = 1s;
    // The 1 s read timeout never trips on the drip's 300 ms gaps; the 2 s total must trip, long
    // before the 12 s the whole body would take.
    quick.total_timeout = 2s;
    auto started = std::chrono::steady_clock::now();
    std::string error = error_of(server.url("/drip"), quick);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error, "Не удалось загрузить тайл: ответ не пришёл целиком за 2 с");
    EXPECT_LT(took, 3500ms);
}

TEST_F(TileFetchTest, ReportsAServerThatIsNotThere) {
    test::TestServer closed;
    // Starting and then stopping a server gives a port on which nothing listens any more.
    closed.start();
    std::string url = closed.url("/tile.png");
    closed.http.stop();
    EXPECT_EQ(error_of(url), kNoConnection);
}

TEST_F(TileFetchTest, IgnoresProxiesFromTheEnvironment) {
    // A proxy left in the environment must not take the tiles elsewhere.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    std::string body;
    EXPECT_NO_THROW(body = tiles::fetch_tile_bytes(server.url("/empty")));
    // The variables are cleared so that later tests do not see them.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
}

TEST_F(TileFetchTest, ABatchAnswersEveryAddressInOrderWithFailuresLeftEmpty) {
    std::vector<std::string> urls;
    // Indices with i % 5 == 3 get a 404, those with i % 5 == 4 get a 204, the rest the ten-byte
    // tile; two invalid addresses follow at indices 20 and 21.
    for (int i = 0; i < 20; ++i) urls.push_back(server.url(i % 5 == 3 ? "/missing" : i % 5 == 4 ? "/no-content" : "/tile.png"));
    urls.push_back("ftp://example.org/1.png");
    urls.push_back("");
    const auto got = tiles::fetch_tile_batch(urls, 4);
    ASSERT_EQ(got.size(), urls.size());
    for (int i = 0; i < 20; ++i) {
        // Failures are empty optionals while a 204 is a present empty string, so the two stay
        // apart in the result.
        if (i % 5 == 3) EXPECT_FALSE(got[i]) << i;
        else if (i % 5 == 4) EXPECT_EQ(got[i], std::string()) << i;
        else EXPECT_EQ(got[i], std::string("\x89PNG\r\n\x1a\n\0\x01", 10)) << i;
    }
    EXPECT_FALSE(got[20]);
    EXPECT_FALSE(got[21]);
    // No addresses give no results.
    EXPECT_TRUE(tiles::fetch_tile_batch({}).empty());
}

// A tile server may move a tile within itself, never hand the page what
// another service on the machine or the network answers.
TEST_F(TileFetchTest, FollowsRedirectsOnlyWithinTheTileServerOrToNamedHosts) {
    // other stands for a second service on the same machine; other_hits shows whether any redirect
    // reached it.
    test::TestServer other;
    int other_hits = 0;
    other.http.Get("/admin", [&](const httplib::Request&, httplib::Response& res) {
        ++other_hits;
        res.set_content(kPng + "secret", "image/png");
    });
    other.start();
    test::TestServer tile_server;
    tile_server.http.Get("/tile.png", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPng, "image/png"); });
    // A relative redirect stays on the tile server and is followed.
    tile_server.http.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/tile.png"); });
    tile_server.http.Get("/to-other-port", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(other.url("/admin"));
    });
    tile_server.http.Get("/to-other-name", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://localhost:" + std::to_string(other.port()) + "/admin");
    });
    tile_server.http.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    tile_server.start();

    EXPECT_EQ(tiles::fetch_tile_bytes(tile_server.url("/moved")), kPng);
    const std::string refused = "Не удалось загрузить тайл: сервер перенаправил на другой сервер";
    // The same address on another port, the same machine under another name and a file URL all
    // count as another server.
    for (const char* path : {"/to-other-port", "/to-other-name", "/to-file"}) {
        EXPECT_EQ(error_of(tile_server.url(path)), refused) << path;
    }
    EXPECT_EQ(other_hits, 0);

    // A host the settings name is a tile server too ("{s}": one label).
    tiles::TileFetchOptions named;
    named.redirect_hosts = {"{s}host", "localhost"};
    EXPECT_EQ(tiles::fetch_tile_bytes(tile_server.url("/to-other-name"), named), kPng + "secret");
    EXPECT_EQ(error_of(tile_server.url("/to-other-port"), named), refused) << "127.0.0.1 is not named";
    EXPECT_EQ(other_hits, 1);
}

TEST_F(TileFetchTest, ReturnsOnlyImagesJudgedByTheirBytes) {
    // Only bodies whose leading bytes are PNG, JPEG, WebP or GIF are returned, whatever the
    // Content-Type says; PNG bytes after a leading space are refused, so the check looks only at
    // offset zero. The WebP body's length is spelled out because it holds NUL bytes.
    const struct {
        const char* what;
        std::string body;
        const char* type;
        bool image;
    } cases[] = {
        {"a page labelled as a tile", "<html><script>alert(1)</script></html>", "image/png", false},
        {"a service's JSON", "{\"admin\": true}", "image/jpeg", false},
        {"a PNG labelled as text", kPng + "data", "text/html", true},
        {"a JPEG", "\xFF\xD8\xFF\xE0rest", "application/octet-stream", true},
        {"a WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp", true},
        {"a GIF", "GIF89a....", "image/gif", true},
        {"PNG bytes not at the start", " " + kPng, "image/png", false},
    };
    test::TestServer bodies;
    // Each case is served at its own index in the path, with its own Content-Type, which the
    // outcome must not depend on.
    bodies.http.Get(R"(/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const auto& c = cases[std::stoul(req.matches[1].str())];
        res.set_content(c.body, c.type);
    });
    bodies.start();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string url = bodies.url("/" + std::to_string(i));
        if (c.image) {
            EXPECT_EQ(tiles::fetch_tile_bytes(url), c.body) << c.what;
        } else {
            EXPECT_EQ(error_of(url), "Не удалось загрузить тайл: ответ не изображение") << c.what;
        }
    }
}

// What the connection did is not told: a closed port, a service that hangs
// up at once and one that answers something else than HTTP read the same.
TEST_F(TileFetchTest, EveryConnectionFailureReadsTheSame) {
    // The thread below accepts on listener.fd directly, so the fetches meet raw TCP rather than an
    // HTTP server.
    test::RawListener listener(8);
    ASSERT_NE(listener.port, 0);
    // Two connections: the first is hung up on, the second gets no HTTP.
    std::thread service([fd = listener.fd] {
        // The two replies go in order to the two fetches that follow, which run one after the
        // other: the first connection is hung up at once, the second gets a non-HTTP banner line.
        for (const char* reply : {"", "SSH-2.0-OpenSSH_9.2\r\n"}) {
            const int conn = ::accept(fd, nullptr, nullptr);
            if (conn < 0) return;
            if (*reply) (void)!::write(conn, reply, std::strlen(reply));
            ::shutdown(conn, SHUT_RDWR);
            ::close(conn);
        }
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + "/tile.png";
    EXPECT_EQ(error_of(url), kNoConnection) << "hung up";
    EXPECT_EQ(error_of(url), kNoConnection) << "not HTTP";
    // After both connections are served the thread ends; closing the listener leaves the port
    // refusing connections for the third fetch.
    service.join();
    listener.close();
    EXPECT_EQ(error_of(url), kNoConnection) << "closed";
}
