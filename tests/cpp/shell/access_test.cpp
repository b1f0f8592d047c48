#include "shell/serve/access.h"

#include <gtest/gtest.h>

using namespace oxd::serve;
using V = AccessGate::Verdict;

TEST(AccessGate, TheTokenBuysOneCookieAndTheCookieOpensEverything) {
    AccessGate gate("tok", "sess", "key", 8123);
    const std::string host = "127.0.0.1:8123";
    EXPECT_EQ(gate.check({host, "", "", ""}), V::Refuse);
    EXPECT_EQ(gate.check({host, "", "", "wrong"}), V::Refuse);
    EXPECT_EQ(gate.check({host, "", "", "tok"}), V::Exchange);
    EXPECT_EQ(gate.check({host, "", "", "tok"}), V::Refuse) << "the token is for one use";
    EXPECT_EQ(gate.check({host, "", "oxd_session_8123=sess", ""}), V::Allow);
    EXPECT_EQ(gate.check({host, "http://127.0.0.1:8123", "a=1; oxd_session_8123=sess; b=2", ""}), V::Allow);
    EXPECT_EQ(gate.check({"localhost:8123", "http://localhost:8123", "oxd_session_8123=sess", ""}), V::Allow);
    EXPECT_EQ(gate.set_cookie_header(), "oxd_session_8123=sess; Path=/; HttpOnly; SameSite=Strict");
}

TEST(AccessGate, ForeignHostsOriginsAndCookiesAreRefused) {
    AccessGate gate("tok", "sess", "key", 8123);
    const struct {
        const char* host;
        const char* origin;
        const char* cookie;
    } refused[] = {
        {"evil.example:8123", "", "oxd_session_8123=sess"},          // DNS rebinding
        {"127.0.0.1:8124", "", "oxd_session_8123=sess"},
        {"127.0.0.1", "", "oxd_session_8123=sess"},
        {"127.0.0.1:8123", "http://evil.example", "oxd_session_8123=sess"},
        {"127.0.0.1:8123", "null", "oxd_session_8123=sess"},
        {"127.0.0.1:8123", "https://127.0.0.1:8123", "oxd_session_8123=sess"},
        {"127.0.0.1:8123", "", "oxd_session_8123=sesS"},
        {"127.0.0.1:8123", "", "oxd_session_8123=sess2"},
        {"127.0.0.1:8123", "", "xoxd_session_8123=sess"},
        {"127.0.0.1:8123", "", "oxd_session_8124=sess"},  // another program's cookie
        {"127.0.0.1:8123", "", ""},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(gate.check({r.host, r.origin, r.cookie, ""}), V::Refuse) << r.host << " " << r.origin << " " << r.cookie;
    }
    // A foreign host cannot spend the token either.
    EXPECT_EQ(gate.check({"evil.example:8123", "", "", "tok"}), V::Refuse);
    EXPECT_EQ(gate.check({"127.0.0.1:8123", "", "", "tok"}), V::Exchange);
}

// Cookies reach every port of the host: calls, events and settings also
// need the page key, and a browser that says the request comes from another
// origin is refused whatever it carries.
TEST(AccessGate, PrivateRoutesNeedThePageKeyAndTheSameOrigin) {
    AccessGate gate("tok", "sess", "key", 8123);
    const std::string host = "127.0.0.1:8123", cookie = "oxd_session_8123=sess";
    const struct {
        const char* fetch_site;
        const char* key;
        bool needs_key;
        V verdict;
    } cases[] = {
        {"", "", false, V::Allow},  // an asset of the page, a browser without Sec-Fetch-*
        {"same-origin", "", false, V::Allow},
        {"none", "", false, V::Allow},  // typed into the address bar
        {"same-site", "", false, V::Refuse},  // a page on another port
        {"cross-site", "key", true, V::Refuse},
        {"same-origin", "key", true, V::Allow},
        {"", "key", true, V::Allow},
        {"same-origin", "", true, V::Refuse},  // the cookie alone, replayed
        {"same-origin", "kex", true, V::Refuse},
        {"same-origin", "key2", true, V::Refuse},
    };
    for (const auto& c : cases) {
        AccessGate::Request r{host, "", cookie, "", c.fetch_site, c.key, c.needs_key};
        EXPECT_EQ(gate.check(r), c.verdict) << c.fetch_site << " " << c.key << " " << c.needs_key;
    }
    // Nor is the token spent from another origin.
    EXPECT_EQ(gate.check({host, "", "", "tok", "same-site"}), V::Refuse);
    EXPECT_EQ(gate.check({host, "", "", "tok", "none"}), V::Exchange);
    EXPECT_EQ(gate.page_key(), "key");
}

TEST(AccessGate, SecretsAreLongAndFresh) {
    auto a = random_secret(), b = random_secret();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
}
