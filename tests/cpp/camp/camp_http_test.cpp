// Accounts and sync through a real server on 127.0.0.1 over a real SQLite
// file: what a crew's program sends, and what a stranger might send instead.
#include "camp/camp_routes.h"
#include "camp/raw_http.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace oxd::camp {
namespace {

using nlohmann::json;
using test::Answer;
using test::http_request;

// Fixture: each test gets a fresh temporary directory, one SQLite store inside it, and an HTTP
// server with two I/O and two worker threads. Tests reach the server through the port that
// server_->port() reports.
class CampHttp : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    // The server, whose routes were built from *store_, is dropped before the store is released.
    void TearDown() override {
        server_.reset();
        store_.reset();
    }
    // SetUp calls this with default options, and a test may call it again with other options. The
    // old server is dropped first, and the new one is given routes built from the same store.
    void start(CampOptions options) {
        server_.reset();
        // The store is opened only on the first call, so a restart keeps the same file and every
        // account already registered.
        if (!store_) store_ = open_sqlite_store((dir_.path() / "camp.sqlite").string());
        net::ServerOptions server_options;
        server_options.cors_headers = camp_cors_headers();
        server_options.limits.io_threads = 2;
        server_options.limits.worker_threads = 2;
        // The CampOptions reach the routes here, for example the cap on register attempts per
        // client address.
        server_ = std::make_unique<net::HttpServer>(server_options, camp_routes(*store_, options));
        server_->start();
    }
    // Each call opens a new connection through test::exchange. `h` adds extra request headers to
    // the default set.
    Answer post(const std::string& path, const std::string& body, const std::map<std::string, std::string>& h = {}) {
        return test::exchange(server_->port(), http_request("POST", path, body, h));
    }
    Answer reg(const std::string& email, const std::string& device) {
        return post("/api/email/register", json{{"email", email}, {"deviceId", device}, {"deviceType", "desktop"}}.dump());
    }
    // The status check is an EXPECT, not an ASSERT, so a refused registration returns "" and the
    // checks that use the key fail in turn.
    std::string key_of(const std::string& email, const std::string& device) {
        Answer a = reg(email, device);
        EXPECT_EQ(a.status, 200) << a.body;
        return a.json().value("syncKey", "");
    }
    // These are the two headers that sync requests are authenticated by.
    static std::map<std::string, std::string> auth(const std::string& email, const std::string& key) {
        return {{"X-Sync-Email", email}, {"X-Sync-Key", key}};
    }
    Answer pull(const std::map<std::string, std::string>& h) {
        return test::exchange(server_->port(), http_request("GET", "/api/sync/pull", "", h));
    }
    // Wraps `data` in the envelope a client sends, with a fixed device id and timestamp. Only
    // `data` varies between calls.
    Answer push(const json& data, const std::map<std::string, std::string>& h) {
        return post("/api/sync/push",
                    json{{"data", data}, {"deviceId", "dev-1"}, {"deviceType", "desktop"}, {"timestamp", "2026-12-15T06:00:00Z"}}.dump(),
                    h);
    }

    // Members are destroyed in reverse order, so the temporary directory outlives the store and
    // the server.
    test::TempDir dir_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<net::HttpServer> server_;
};

// Builds a complete sync document whose names carry `mark`, so two documents differ. Waypoints and
// tracks hold both items, routes only the first, and gpx one entry, so a push of it counts 2, 2, 1
// and 1.
json full_document(const std::string& mark) {
    json items = json::array({{{"id", 1}, {"name", mark + " один"}}, {{"id", 2}, {"name", mark + " два"}}});
    return {{"version", 1},
            {"settings", {{"settings", {{"theme", mark}}}, {"map", {{"zoom", 9}}}, {"counters", json::object()}}},
            {"waypoints", {{"items", items}, {"waypointSets", json::array()}, {"replace", true}}},
            {"tracks", {{"items", items}, {"replace", true}}},
            {"routes", {{"items", json::array({items[0]})}, {"replace", true}}},
            {"gpx", {{"items", json::array({{{"id", "g"}, {"name", mark}, {"text", "<gpx/>"}}})}, {"replace", true}}},
            {"gpxFiles", json::array({{{"id", "g"}, {"name", mark}, {"text", "<gpx/>"}}})}};
}

// The first device of an e-mail gets a key at once. A second device gets 403 until it is approved
// in the store, then gets its own key. Revoking one device ends only that device's key.
TEST_F(CampHttp, FirstDeviceBindsAtOnceAndAFurtherOneOnlyAfterApproval) {
    Answer first = reg(" Crew@Camp.RU ", "dev-1");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.json()["ok"], true);
    EXPECT_EQ(first.json()["devices"], 1);
    std::string key1 = first.json()["syncKey"];
    // The key is expected to be 64 characters long.
    EXPECT_EQ(key1.size(), 64u);

    // The refusal must carry no key, and its error text must tell the operator the approve command
    // and the device id to use.
    Answer stranger = reg("crew@camp.ru", "dev-2");
    EXPECT_EQ(stranger.status, 403);
    EXPECT_EQ(stranger.json()["ok"], false);
    EXPECT_FALSE(stranger.json().contains("syncKey"));
    std::string text = stranger.json()["error"];
    EXPECT_NE(text.find("orvex-camp account approve"), std::string::npos) << text;
    EXPECT_NE(text.find("dev-2"), std::string::npos) << text;

    // Approval goes through the store directly, not over HTTP.
    ASSERT_TRUE(store_->approve_device("crew@camp.ru", "dev-2"));
    Answer second = reg("crew@camp.ru", "dev-2");
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(second.json()["devices"], 2);
    std::string key2 = second.json()["syncKey"];
    EXPECT_NE(key1, key2);
    EXPECT_EQ(pull(auth("crew@camp.ru", key1)).status, 200);
    EXPECT_EQ(pull(auth("CREW@camp.ru", key2)).status, 200);
    // A device that already holds a key gets 409 on a new registration.
    EXPECT_EQ(reg("crew@camp.ru", "dev-2").status, 409) << "a bound device is not handed a second key";

    // Revocation is per device: key1 stops working while key2 keeps working.
    ASSERT_TRUE(store_->revoke_device("crew@camp.ru", "dev-1"));
    EXPECT_EQ(pull(auth("crew@camp.ru", key1)).status, 401);
    EXPECT_EQ(pull(auth("crew@camp.ru", key2)).status, 200);
}

// Each malformed body must get 400 with ok false and a non-empty error.
TEST_F(CampHttp, RefusesBrokenRegisterRequestsAndStoresNothing) {
    struct Case {
        const char* name;
        std::string body;
    };
    // The cases cover unparseable text, a top level that is not an object, nesting beyond the
    // parser's bound, and the type and content rules for the e-mail, device id and device type.
    const std::vector<Case> cases = {
        {"not JSON", "{\"email\": "},
        {"not an object", "[\"a@b.ru\"]"},
        {"nested past the bound", std::string(200, '[') + std::string(200, ']')},
        {"no e-mail", R"({"deviceId":"d"})"},
        {"e-mail not an address", R"({"email":"crew.camp.ru","deviceId":"d"})"},
        {"e-mail with a space inside", R"({"email":"cr ew@camp.ru","deviceId":"d"})"},
        {"e-mail a number", R"({"email":5,"deviceId":"d"})"},
        {"no device", R"({"email":"a@camp.ru"})"},
        {"device with a control character", "{\"email\":\"a@camp.ru\",\"deviceId\":\"d\\u001b[2J\"}"},
        {"device id far too long", R"({"email":"a@camp.ru","deviceId":")" + std::string(300, 'd') + "\"}"},
        {"device type not text", R"({"email":"a@camp.ru","deviceId":"d","deviceType":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = post("/api/email/register", c.body);
        EXPECT_EQ(a.status, 400);
        // value("ok", true) defaults to true, so an answer that lacks "ok" fails this check.
        EXPECT_EQ(a.json().value("ok", true), false);
        EXPECT_FALSE(a.json().value("error", std::string()).empty());
    }
    EXPECT_TRUE(store_->devices("").empty());
}

// Every request comes from 127.0.0.1. With a cap of 3, the fourth attempt is refused even though
// it uses a new e-mail.
TEST_F(CampHttp, LimitsRegisterAttemptsPerClientAddress) {
    CampOptions options;
    options.accounts.register_attempts = 3;
    start(options);
    // Only the absence of throttling is checked here, not the outcome of each registration.
    for (int i = 0; i < 3; ++i) EXPECT_NE(reg("a" + std::to_string(i) + "@camp.ru", "d").status, 429);
    Answer over = reg("z@camp.ru", "d");
    EXPECT_EQ(over.status, 429);
    EXPECT_FALSE(over.json().value("error", std::string()).empty());
    // The throttled request must leave no device behind for its e-mail.
    EXPECT_TRUE(store_->devices("z@camp.ru").empty());
}

TEST_F(CampHttp, PushReplacesEachKindSentCountsItAndKeepsTheSettings) {
    std::string key = key_of("crew@camp.ru", "dev-1");
    Answer pushed = push(full_document("A"), auth("crew@camp.ru", key));
    ASSERT_EQ(pushed.status, 200) << pushed.body;
    // Only the four listed kinds are counted. Settings and gpxFiles are stored but not reported in
    // "pushed".
    EXPECT_EQ(pushed.json(), json::parse(R"({"ok":true,"pushed":{"waypoints":{"count":2},"tracks":{"count":2},
                                            "routes":{"count":1},"gpx":{"count":1}}})"));
    Answer pulled = pull(auth("crew@camp.ru", key));
    ASSERT_EQ(pulled.status, 200);
    json expected = full_document("A");
    // A pull returns exactly the document that was pushed.
    EXPECT_EQ(pulled.json()["data"], expected);

    // The clearing send: empty lists for every kind and no settings.
    json clearing = {{"version", 1},
                     {"waypoints", {{"items", json::array()}, {"waypointSets", json::array()}, {"replace", true}}},
                     {"tracks", {{"items", json::array()}, {"replace", true}}},
                     {"routes", {{"items", json::array()}, {"replace", true}}},
                     {"gpx", {{"items", json::array()}, {"replace", true}}},
                     {"gpxFiles", json::array()}};
    // The clearing document has no "settings" key, so the settings pushed before must survive it,
    // while every list becomes empty.
    Answer cleared = push(clearing, auth("crew@camp.ru", key));
    ASSERT_EQ(cleared.status, 200);
    EXPECT_EQ(cleared.json()["pushed"]["tracks"]["count"], 0);
    json after = pull(auth("crew@camp.ru", key)).json()["data"];
    EXPECT_EQ(after["settings"], expected["settings"]);
    EXPECT_EQ(after["tracks"]["items"], json::array());
    EXPECT_EQ(after["gpxFiles"], json::array());

    // Only tracks sent: the other kinds stay as they were.
    push({{"tracks", expected["tracks"]}}, auth("crew@camp.ru", key));
    // Only tracks were sent, so waypoints keep the empty list left by the clearing push.
    after = pull(auth("crew@camp.ru", key)).json()["data"];
    EXPECT_EQ(after["tracks"], expected["tracks"]);
    EXPECT_EQ(after["waypoints"]["items"], json::array());
}

// Account a holds document A, and account b holds nothing. Each bad request must be refused with
// its own status, and afterwards both accounts must be unchanged.
TEST_F(CampHttp, RefusesForeignOrBrokenSyncRequestsAndKeepsTheStoredCopy) {
    std::string key_a = key_of("a@camp.ru", "dev-1");
    std::string key_b = key_of("b@camp.ru", "dev-1");
    ASSERT_EQ(push(full_document("A"), auth("a@camp.ru", key_a)).status, 200);
    // The body is well formed, so in the authentication cases only the headers decide the refusal.
    const std::string good_body = json{{"data", full_document("X")}}.dump();
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // Builds raw request bytes for a case; nothing is sent until the loop.
    auto raw_push = [](const std::string& body, const std::map<std::string, std::string>& h) {
        return http_request("POST", "/api/sync/push", body, h);
    };
    const std::vector<Case> cases = {
        {"push without keys", raw_push(good_body, {}), 401},
        {"push with only the e-mail", raw_push(good_body, {{"X-Sync-Email", "a@camp.ru"}}), 401},
        {"push with a wrong key", raw_push(good_body, auth("a@camp.ru", std::string(64, '0'))), 401},
        {"push with another account's key", raw_push(good_body, auth("a@camp.ru", key_b)), 401},
        {"pull without keys", http_request("GET", "/api/sync/pull"), 401},
        {"pull with another account's key", http_request("GET", "/api/sync/pull", "", auth("a@camp.ru", key_b)), 401},
        {"malformed JSON", raw_push(good_body.substr(0, good_body.size() / 2), auth("a@camp.ru", key_a)), 400},
        {"no data object", raw_push(R"({"data":[1]})", auth("a@camp.ru", key_a)), 400},
        {"a kind without items", raw_push(R"({"data":{"tracks":{"items":7},"waypoints":{"items":[]}}})", auth("a@camp.ru", key_a)), 400},
        {"a document over 64 MiB",
         "POST /api/sync/push HTTP/1.1\r\nHost: x\r\nX-Sync-Email: a@camp.ru\r\nX-Sync-Key: " + key_a +
             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kPushBodyLimit + 1) + "\r\n\r\n{",
         413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses a new connection, so one refusal cannot affect the next case.
        Answer a = test::exchange(server_->port(), c.request);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.json().value("ok", true), false);
        EXPECT_FALSE(a.json().value("error", std::string()).empty());
    }
    // Document A must still be stored unchanged, and nothing must have been written for account b.
    EXPECT_EQ(pull(auth("a@camp.ru", key_a)).json()["data"], full_document("A"));
    EXPECT_TRUE(store_->read_kinds("b@camp.ru").empty());
}

}  // namespace
}  // namespace oxd::camp
