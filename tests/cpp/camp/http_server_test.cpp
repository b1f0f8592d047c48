// The HTTP core faces a network: every case here is a request a hostile or
// broken client could send, answered with a status and a JSON reason while
// other clients go on being served.
#include "camp/raw_http.h"
#include "net/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace oxd::net {
namespace {

using test::Answer;
using test::http_request;
using test::RawConnection;

// Fixture with two routes. /echo counts its calls in handled_ and answers with the body's size.
// /hold signals entered_, then blocks until release_ is set. Every access-log line is collected in
// log_.
class HttpCore : public ::testing::Test {
protected:
    // The server goes first: its last answers still write to the log below.
    void TearDown() override { server_.reset(); }
    void start(Limits limits = test_limits()) {
        ServerOptions options;
        options.limits = limits;
        options.cors_headers = {"Content-Type", "X-Sync-Email", "X-Sync-Key"};
        // The access log is called from server threads, so appends are guarded by mutex_.
        options.access_log = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            log_.push_back(line);
        };
        // The third field is the route's body limit: 1024 bytes for /echo, so a declared length of
        // 1025 gets 413.
        std::vector<Route> routes{
            {"POST", "/echo", 1024,
             [this](const Request& r) {
                 ++handled_;
                 Response res;
                 res.body = nlohmann::json{{"ok", true}, {"n", r.body.size()}}.dump();
                 return res;
             }},
            {"GET", "/hold", 0,
             [this](const Request&) {
                 entered_.set_value();
                 release_.get_future().wait();
                 return Response{200, "application/json", R"({"ok":true})", {}};
             }},
        };
        server_ = std::make_unique<HttpServer>(options, routes);
        server_->start();
    }
    // The 300 ms header deadline ends the trickle case quickly, and the cap of 8 connections is
    // what the connection-cap test fills.
    static Limits test_limits() {
        Limits l;
        l.header_deadline = std::chrono::milliseconds(300);
        l.body_deadline = std::chrono::seconds(10);  // a body the server waits for in vain fails a case, not the run
        l.io_threads = 2;
        l.worker_threads = 2;
        l.max_connections = 8;
        return l;
    }
    unsigned short port() const { return server_->port(); }
    Answer good_request() { return test::exchange(port(), http_request("POST", "/echo", "{}")); }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

    std::unique_ptr<HttpServer> server_;
    // Atomic, since the handlers run on worker threads while the test thread reads the count.
    std::atomic<int> handled_{0};
    std::promise<void> entered_;
    std::promise<void> release_;
    std::mutex mutex_;
    std::vector<std::string> log_;
};

struct HostileCase {
    const char* name;
    std::string bytes;
    int status;
    // A trickle case must be ended by the server's header deadline, not by the client finishing
    // the request.
    bool trickle = false;  // sent a byte at a time and never finished
};

TEST_F(HttpCore, HostileRequestsAreRefusedWithAReasonWhileOtherClientsAreServed) {
    std::string many_headers;
    // Each header line is about 265 bytes, so 40 of them come to about 10.6 KB, which is over the
    // 8 KiB header limit.
    for (int i = 0; i < 40; ++i) many_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(250, 'h') + "\r\n";
    const std::vector<HostileCase> cases = {
        {"request line over 8 KiB", "GET /echo?" + std::string(9000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
        {"headers over 8 KiB", "POST /echo HTTP/1.1\r\nHost: x\r\n" + many_headers + "Content-Length: 2\r\n\r\n{}", 431},
        {"declared body over the route's limit", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1025\r\n\r\n", 413},
        {"chunked body over the route's limit",
         "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + std::string(2000, 'b') +
             "\r\n0\r\n\r\n",
         413},
        {"not HTTP at all", "HELLO THERE\r\n\r\n", 400},
        {"conflicting lengths", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
        {"unknown path", http_request("GET", "/nowhere"), 404},
        {"known path, other method", http_request("GET", "/echo"), 405},
        {"header sent a byte at a time past the deadline", "POST /echo HTTP/1.1\r\nHost: x\r\nX-Slow: ", 408, true},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int handled_before = handled_;
        RawConnection hostile(port());
        std::atomic<bool> stop_trickle{false};
        std::thread trickler;
        // The partial header is sent, then one byte every 50 ms, for up to 25 seconds. The
        // connection is never idle and never complete, so the only way out is the 300 ms header
        // deadline, which answers 408.
        if (c.trickle) {
            hostile.send(c.bytes);
            trickler = std::thread([&] {
                for (int i = 0; i < 500 && !stop_trickle; ++i) {
                    hostile.send("a");
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
        } else {
            hostile.send(c.bytes);
        }
        // Another client is answered while the hostile one is pending.
        EXPECT_EQ(good_request().status, 200);
        Answer a = hostile.receive();
        // The trickle stops only after the answer arrives, so the 408 cannot come from the client
        // going quiet.
        stop_trickle = true;
        if (trickler.joinable()) trickler.join();
        EXPECT_EQ(a.status, c.status);
        auto body = a.json();
        ASSERT_TRUE(body.is_object()) << a.body;
        EXPECT_EQ(body.value("ok", true), false);
        EXPECT_FALSE(body.value("error", std::string()).empty());
        EXPECT_EQ(a.headers["connection"], "close");
        // Each hostile request is refused before reaching the handler, so only the good request
        // raises the count, by exactly one.
        EXPECT_EQ(handled_, handled_before + 1) << "only the good request reached the handler";
    }
}

TEST_F(HttpCore, KeepsTheConnectionAcrossRequestsAndAnswersTheCrossOriginPreflight) {
    start();
    RawConnection c(port());
    // The preflight must get 204 with CORS headers that allow the method and custom headers the
    // client asked for.
    Answer pre = c.exchange("OPTIONS /echo HTTP/1.1\r\nHost: x\r\nOrigin: http://127.0.0.1:5000\r\n"
                            "Access-Control-Request-Method: POST\r\n"
                            "Access-Control-Request-Headers: content-type, x-sync-email, x-sync-key\r\n\r\n");
    EXPECT_EQ(pre.status, 204);
    EXPECT_EQ(pre.headers["access-control-allow-origin"], "*");
    EXPECT_NE(pre.headers["access-control-allow-headers"].find("X-Sync-Key"), std::string::npos);
    EXPECT_NE(pre.headers["access-control-allow-methods"].find("POST"), std::string::npos);
    // The same connection carries the actual request and one more.
    Answer first = c.exchange(http_request("POST", "/echo", "[1,2]", {{"Origin", "http://127.0.0.1:5000"}}));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.headers["access-control-allow-origin"], "*");
    // "[1,2]" is 5 bytes.
    EXPECT_EQ(first.json()["n"], 5);
    EXPECT_EQ(c.exchange(http_request("POST", "/echo", "{}")).status, 200);
    // A client that asks for leave before its body is told to go on.
    Answer go_on = c.exchange("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(go_on.status, 100);
    Answer after = c.exchange("[1]");
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.json()["n"], 3);
}

// The single log line must name the method, path and status, yet contain no key, e-mail or query
// string.
TEST_F(HttpCore, AccessLogHoldsNeitherKeyNorEmailNorQuery) {
    start();
    Answer a = test::exchange(port(), http_request("POST", "/echo?token=QUERYSECRET", "{}",
                                                   {{"X-Sync-Email", "crew@camp.example"}, {"X-Sync-Key", "KEYSECRET"}}));
    ASSERT_EQ(a.status, 200);
    auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("POST /echo 200"), std::string::npos) << lines[0];
    for (const char* secret : {"KEYSECRET", "crew@camp", "QUERYSECRET"})
        EXPECT_EQ(lines[0].find(secret), std::string::npos) << lines[0];
}

TEST_F(HttpCore, ClosesAnIdleConnectionAndRefusesConnectionsOverTheCap) {
    Limits l = test_limits();
    l.idle_timeout = std::chrono::milliseconds(200);
    // The long header deadline keeps the held connections open even on a slow machine.
    l.header_deadline = std::chrono::seconds(60);  // the held connections below stay however slow the machine
    start(l);
    RawConnection idle(port());
    // A connection that sends nothing is closed after the 200 ms idle timeout.
    EXPECT_TRUE(idle.closed_by_server());

    std::vector<std::unique_ptr<RawConnection>> held;
    // Fills every slot with a connection that has begun a request and will not finish it.
    for (std::size_t i = 0; i < l.max_connections; ++i) {
        held.push_back(std::make_unique<RawConnection>(port()));
        held.back()->send("P");  // a request begun, so the idle timeout does not end it first
    }
    // The ninth connection is over the cap and gets 503 with an error text.
    Answer over = good_request();
    EXPECT_EQ(over.status, 503);
    EXPECT_FALSE(over.json().value("error", std::string()).empty());
}

// /hold is in flight when stop() starts. stop() must wait for that request to be answered, close
// the idle connection, and stop listening.
TEST_F(HttpCore, StopFinishesTheRequestInFlightAndAcceptsNoMore) {
    start();
    auto answer = std::async(std::launch::async, [&] { return test::exchange(port(), http_request("GET", "/hold")); });
    // Waits until the handler is running, so stop() really finds a request in flight.
    entered_.get_future().wait();
    RawConnection between_requests(port());
    // Runs on another thread, since stop() blocks until the held request is answered.
    auto stopped = std::async(std::launch::async, [&] { server_->stop(); });
    EXPECT_TRUE(between_requests.closed_by_server());
    release_.set_value();
    EXPECT_EQ(answer.get().status, 200);
    stopped.get();
    // Once stopped, nothing listens on the port, so connecting fails with a Boost system error.
    EXPECT_THROW(RawConnection{port()}, boost::system::system_error);
}

}  // namespace
}  // namespace oxd::net
