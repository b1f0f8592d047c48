#pragma once
#include <atomic>
#include <string>
#include <string_view>

#include "core/random_secret.h"

namespace oxd::serve {

// Who may talk to the loopback door. The printed URL carries a one-time
// token; opening it trades the token for an HttpOnly, SameSite=Strict session
// cookie and hands the page a page key in the address fragment. Every other
// request needs that cookie, and no request may name a foreign Host or Origin
// (which is what a page of another site, or a DNS rebinding trick, would
// send) or come from another origin by the browser's own Sec-Fetch-Site.
//
// Browsers send a host's cookies to every port of it, so any server on
// another loopback port may have seen the cookie. What acts or reads private
// data (calls, events, the page's settings) therefore also needs the page
// key, which lives only in this origin's storage and travels in a header.
class AccessGate {
public:
    AccessGate(std::string token, std::string session, std::string page_key, int port);

    struct Request {
        std::string_view host;        // Host header
        std::string_view origin;      // Origin header, empty when absent
        std::string_view cookie;      // Cookie header, empty when absent
        std::string_view token;       // ?token= of the URL, empty when absent
        std::string_view fetch_site = {};  // Sec-Fetch-Site header, empty when absent
        std::string_view page_key = {};    // the page key the request presents, empty when none
        bool needs_page_key = false;  // a call, the event stream or the settings
    };
    enum class Verdict { Allow, Exchange, Refuse };

    // Exchange: the request carries the still unused token; answer with the
    // session cookie. The token is spent by this call.
    Verdict check(const Request& request);

    std::string set_cookie_header() const;
    const std::string& token() const { return token_; }
    const std::string& page_key() const { return page_key_; }

    // Cookies are shared by every port of a host: each door names its own,
    // so two programs running side by side do not log each other out.
    std::string cookie_name() const { return "oxd_session_" + std::to_string(port_); }

private:
    bool local_host(std::string_view host) const;
    bool local_origin(std::string_view origin) const;
    bool has_session(std::string_view cookie_header) const;

    std::string token_;
    std::string session_;
    std::string page_key_;
    int port_;
    std::atomic<bool> token_spent_{false};
};

using oxd::random_secret;

}  // namespace oxd::serve
