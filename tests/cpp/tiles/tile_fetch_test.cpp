#include "tiles/tile_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/command_error.h"
#include "support/test_server.h"

using namespace oxd;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kLimit = 2 * 1024 * 1024;

class TileFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& h = server.http;
        h.Get("/tile.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("\x89PNG\r\n\x1a\n\0\x01", 10), "image/png");
        });
        h.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(kLimit, 'a'), "image/png");
        });
        h.Get("/over", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(kLimit + 1, 'a'), "image/png");
        });
        h.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        h.Get("/no-content", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        h.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(std::string(kLimit + 10, 'x'), "text/html");
        });
        h.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 410; });
        h.Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        h.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            int left = std::stoi(req.matches[1].str());
            if (left == 0) return res.set_content("end", "image/png");
            res.set_redirect(server.url("/hop/" + std::to_string(left - 1)));
        });
        h.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("User-Agent") + "|" + req.get_header_value("Accept"), "text/plain");
        });
        h.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(2500ms);
            res.set_content("late", "image/png");
        });
        h.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("image/png", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) return sink.write("abc", 3);
                std::this_thread::sleep_for(2500ms);
                sink.done();
                return true;
            });
        });
        // A byte every 300 ms: never silent for long, never finished either.
        h.Get("/drip", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("image/png", [](std::size_t offset, httplib::DataSink& sink) {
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
    EXPECT_EQ(error_of(server.url("/over")), "Тайл слишком большой");
}

TEST_F(TileFetchTest, SendsTheTileCacheHeaders) {
    EXPECT_EQ(tiles::fetch_tile_bytes(server.url("/headers")),
              "Orvex/0.9 tile-cache|image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8");
}

TEST_F(TileFetchTest, RefusedStatusesShowTheirCodeStandingAlone) {
    // The page tells a missing tile from a failure by the bare code.
    EXPECT_EQ(error_of(server.url("/missing")), "Не удалось загрузить тайл: HTTP 404");
    EXPECT_EQ(error_of(server.url("/gone")), "Не удалось загрузить тайл: HTTP 410");
    EXPECT_EQ(error_of(server.url("/broken")), "Не удалось загрузить тайл: HTTP 500");
}

TEST_F(TileFetchTest, RefusesWhatIsNoHttpTileAddress) {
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
    EXPECT_EQ(tiles::fetch_tile_bytes(server.url("/hop/5")), "end");
    std::string error = error_of(server.url("/hop/6"));
    EXPECT_EQ(error.rfind("Не удалось загрузить тайл: ", 0), 0u) << error;
    EXPECT_NE(error.find("redirect"), std::string::npos) << error;
}

TEST_F(TileFetchTest, GivesUpOnASilentServer) {
    tiles::TileFetchOptions quick;
    quick.read_timeout = 1s;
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
    quick.total_timeout = 2s;
    auto started = std::chrono::steady_clock::now();
    std::string error = error_of(server.url("/drip"), quick);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error, "Не удалось загрузить тайл: ответ не пришёл целиком за 2 с");
    EXPECT_LT(took, 3500ms);
}

TEST_F(TileFetchTest, ReportsAServerThatIsNotThere) {
    test::TestServer closed;
    closed.start();
    std::string url = closed.url("/tile.png");
    closed.http.stop();
    std::string error = error_of(url);
    EXPECT_EQ(error.rfind("Не удалось загрузить тайл: ", 0), 0u) << error;
}

TEST_F(TileFetchTest, IgnoresProxiesFromTheEnvironment) {
    // A proxy left in the environment must not take the tiles elsewhere.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    std::string body;
    EXPECT_NO_THROW(body = tiles::fetch_tile_bytes(server.url("/empty")));
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
}

TEST_F(TileFetchTest, ABatchAnswersEveryAddressInOrderWithFailuresLeftEmpty) {
    std::vector<std::string> urls;
    for (int i = 0; i < 20; ++i) urls.push_back(server.url(i % 5 == 3 ? "/missing" : i % 5 == 4 ? "/no-content" : "/tile.png"));
    urls.push_back("ftp://example.org/1.png");
    urls.push_back("");
    const auto got = tiles::fetch_tile_batch(urls, 4);
    ASSERT_EQ(got.size(), urls.size());
    for (int i = 0; i < 20; ++i) {
        if (i % 5 == 3) EXPECT_FALSE(got[i]) << i;
        else if (i % 5 == 4) EXPECT_EQ(got[i], std::string()) << i;
        else EXPECT_EQ(got[i], std::string("\x89PNG\r\n\x1a\n\0\x01", 10)) << i;
    }
    EXPECT_FALSE(got[20]);
    EXPECT_FALSE(got[21]);
    EXPECT_TRUE(tiles::fetch_tile_batch({}).empty());
}
