#include "shell/serve/access.h"

#include <sodium.h>

#include <stdexcept>

namespace oxd::serve {

namespace {

// The sizes are checked first because sodium_memcmp compares exactly a.size() bytes of both
// buffers.
bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

AccessGate::AccessGate(std::string token, std::string session, std::string page_key, int port)
    : token_(std::move(token)), session_(std::move(session)), page_key_(std::move(page_key)), port_(port) {}

bool AccessGate::local_host(std::string_view host) const {
    const std::string port = ":" + std::to_string(port_);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

bool AccessGate::local_origin(std::string_view origin) const {
    const std::string port = ":" + std::to_string(port_);
    return origin == "http://127.0.0.1" + port || origin == "http://localhost" + port;
}

// Splits the Cookie header on ';', trims each pair and skips pairs without '='. With port 8080,
// "a=1; oxd_session_8080=S" matches on its second pair when S equals the session.
bool AccessGate::has_session(std::string_view header) const {
    while (!header.empty()) {
        auto semi = header.find(';');
        std::string_view pair = trim(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        if (trim(pair.substr(0, eq)) == cookie_name() && same_secret(trim(pair.substr(eq + 1)), session_)) return true;
    }
    return false;
}

AccessGate::Verdict AccessGate::check(const Request& r) {
    if (!local_host(r.host)) return Verdict::Refuse;
    if (!r.origin.empty() && !local_origin(r.origin)) return Verdict::Refuse;
    // Browsers that send it say whether the request comes from this very
    // origin ("same-origin") or from the user ("none": the address bar, a
    // bookmark); a page on another port of the host is "same-site".
    if (!r.fetch_site.empty() && r.fetch_site != "same-origin" && r.fetch_site != "none") return Verdict::Refuse;
    // A valid cookie decides the verdict, so a token in the same request is ignored and stays
    // unspent.
    if (has_session(r.cookie)) {
        if (r.needs_page_key && (r.page_key.empty() || !same_secret(r.page_key, page_key_))) return Verdict::Refuse;
        return Verdict::Allow;
    }
    if (!r.token.empty() && same_secret(r.token, token_)) {
        bool unspent = false;
        // Only the first request to swap false to true gets Exchange, even when several arrive at
        // once; each later one with the token is refused.
        if (token_spent_.compare_exchange_strong(unspent, true)) return Verdict::Exchange;
    }
    return Verdict::Refuse;
}

std::string AccessGate::set_cookie_header() const {
    return cookie_name() + "=" + session_ + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace oxd::serve
