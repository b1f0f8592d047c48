/*
 * Checks and normalises the address a map viewer window may load, and works out that window's
 * title and position. check_viewer_url splits the address into scheme, authority, path, query and
 * fragment. It refuses any part a browser and another parser could read differently. It then
 * rebuilds the address from the checked parts, so the host it tested is the host that loads.
 * viewer_host_allowed matches the checked host against the allowed domains. The fullscreen blocker
 * script is handed out as text to run in viewer pages.
 */
#include "shell/common/map_viewer.h"

#include <algorithm>
#include <cctype>

#include "core/command_error.h"
#include "core/url.h"

namespace oxd::shell {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(ws);
    return s.substr(first, last - first + 1);
}

}  // namespace

// Both sides are lower-cased, so the match ignores case. An empty host never matches, and empty
// allowed entries are skipped. The leading dot means "a.example.com" matches "example.com", while
// "badexample.com" does not.
bool viewer_host_allowed(std::string_view host, const std::vector<std::string>& allowed) {
    const std::string h = lower(host);
    if (h.empty()) return false;
    for (const auto& domain : allowed) {
        const std::string d = lower(domain);
        if (d.empty()) continue;
        if (h == d || ends_with(h, "." + d)) return true;
    }
    return false;
}

namespace {

constexpr const char* kMalformed = "Некорректная ссылка карты";
constexpr const char* kBadCharacters = "Ссылка карты содержит недопустимые символы";
constexpr const char* kBadHost = "Некорректный домен в ссылке карты";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the UTF-8 sequence at `at`, 0 when it is not one.
std::size_t utf8_length(std::string_view s, std::size_t at) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(at);
    std::size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
    if (n == 0 || at + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(at + i) & 0xc0) != 0x80) return 0;
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if (n == 3 && ((c == 0xe0 && b(at + 1) < 0xa0) || (c == 0xed && b(at + 1) >= 0xa0))) return 0;
    if (n == 4 && ((c == 0xf0 && b(at + 1) < 0x90) || (c == 0xf4 && b(at + 1) >= 0x90))) return 0;
    return n;
}

// Path, query and fragment: the characters every parser keeps as they are,
// valid escapes, and UTF-8 letters, which are escaped here as a browser does.
// `quote_escaped`: a browser escapes ' in the query of a web address.
std::string tail_part(std::string_view s, bool quote_escaped) {
    static constexpr std::string_view kKept = "-._~!$&()*+,;=:@/?[]";
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (is_alpha(c) || is_digit(c) || kKept.find(c) != std::string_view::npos) {
            out += c;
        } else if (c == '\'') {
            out += quote_escaped ? "%27" : "'";
        } else if (c == '%') {
            if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) throw CommandError(kBadCharacters);
            out.append(s.substr(i, 3));
            i += 2;
        } else if (u >= 0x80) {
            const std::size_t n = utf8_length(s, i);
            if (n == 0) throw CommandError(kBadCharacters);
            static constexpr char kHex[] = "0123456789ABCDEF";
            for (std::size_t k = 0; k < n; ++k) {
                const auto byte = static_cast<unsigned char>(s[i + k]);
                out += '%';
                out += kHex[byte >> 4];
                out += kHex[byte & 15];
            }
            i += n - 1;
        } else {
            throw CommandError(kBadCharacters);
        }
    }
    return out;
}

// "/a/./b/../c" → "/a/c", as a browser resolves it before loading.
std::string without_dot_segments(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view segment = path.substr(at, slash - at);
        const bool last = slash == path.size();
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
            if (last) kept.emplace_back();
        } else if (segment == ".") {
            if (last) kept.emplace_back();
        } else {
            kept.push_back(segment);
        }
        at = slash + 1;
    }
    std::string out;
    for (auto segment : kept) {
        out += '/';
        out += segment;
    }
    return out.empty() ? "/" : out;
}

// A host whose last label is a number is read as an IPv4 address by a
// browser, in forms (hexadecimal, fewer parts) other parsers do not know:
// only the plain four-part decimal form is taken.
bool plain_ipv4(std::string_view host) {
    int parts = 0;
    std::size_t at = 0;
    while (at <= host.size()) {
        std::size_t dot = host.find('.', at);
        if (dot == std::string_view::npos) dot = host.size();
        std::string_view part = host.substr(at, dot - at);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        for (char c : part) {
            if (!is_digit(c)) return false;
        }
        if (std::stoi(std::string(part)) > 255) return false;
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

// Labels must be 1–63 letters, digits or '-', so a trailing dot, which leaves an empty last label,
// is refused. A last label that is all digits or starts with "0x" forces the whole host to be a
// plain dotted IPv4 address.
std::string checked_host(std::string_view text) {
    if (text.empty()) throw CommandError("В ссылке карты нет домена");
    std::string host = lower(text);
    std::size_t at = 0;
    std::string_view last_label;
    while (at <= host.size()) {
        std::size_t dot = host.find('.', at);
        if (dot == std::string::npos) dot = host.size();
        std::string_view label = std::string_view(host).substr(at, dot - at);
        if (label.empty() || label.size() > 63) throw CommandError(kBadHost);
        for (char c : label) {
            if (!is_alpha(c) && !is_digit(c) && c != '-') throw CommandError(kBadHost);
        }
        last_label = label;
        at = dot + 1;
    }
    const bool numeric = std::all_of(last_label.begin(), last_label.end(), is_digit) ||
                         (last_label.size() >= 2 && last_label.substr(0, 2) == "0x");
    if (numeric && !plain_ipv4(host)) throw CommandError(kBadHost);
    return host;
}

}  // namespace

std::string check_viewer_url(const std::string& url, const std::vector<std::string>& allowed) {
    const std::string_view text(url);
    const std::size_t colon = text.find(':');
    // The scheme must start with a letter and contain only letters, digits, '+', '-' and '.'. Only
    // after that check is it compared against http and https.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) throw CommandError(kMalformed);
    const std::string scheme = lower(text.substr(0, colon));
    for (char c : scheme) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') throw CommandError(kMalformed);
    }
    if (scheme != "http" && scheme != "https") throw CommandError("Разрешены только http/https ссылки");

    // Browsers drop blanks and line breaks anywhere in an address and read a
    // backslash as a slash; other parsers do neither.
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '\\') throw CommandError(kBadCharacters);
    }
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") throw CommandError(kMalformed);
    rest.remove_prefix(2);

    // The authority ends at the first '/', '?' or '#'. When none is found, the tail stays empty
    // and the path becomes "/".
    const std::size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

    // A user name in front of the host is read as the host by some parsers
    // when it holds characters they end the authority at.
    const std::size_t at_sign = authority.rfind('@');
    std::string_view host_port = at_sign == std::string_view::npos ? authority : authority.substr(at_sign + 1);

    // An address literal in brackets is no host of a map service.
    if (host_port.find_first_of("[]") != std::string_view::npos) throw CommandError(kBadHost);
    std::string_view host = host_port;
    std::string port;
    // The last ':' separates the port. At most five digits keeps stoi in range. Port 0 and ports
    // above 65535 are refused, and a port equal to the scheme's default is left out of the result.
    if (const std::size_t port_colon = host_port.rfind(':'); port_colon != std::string_view::npos) {
        host = host_port.substr(0, port_colon);
        std::string_view digits = host_port.substr(port_colon + 1);
        if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), is_digit)) {
            throw CommandError(kMalformed);
        }
        const int number = std::stoi(std::string(digits));
        if (number == 0 || number > 65535) throw CommandError(kMalformed);
        if (number != (scheme == "https" ? 443 : 80)) port = ":" + std::to_string(number);
    }
    if (host.empty()) throw CommandError("В ссылке карты нет домена");
    if (at_sign != std::string_view::npos) throw CommandError("Ссылка карты не может содержать имя пользователя или пароль");
    const std::string checked = checked_host(host);
    if (!viewer_host_allowed(checked, allowed)) throw CommandError("Можно открыть только Google/Yandex карты");

    const std::size_t hash = tail.find('#');
    std::string_view fragment = hash == std::string_view::npos ? std::string_view() : tail.substr(hash);
    std::string_view before_fragment = tail.substr(0, hash);
    // A second '#' inside the fragment is refused, because tail_part would otherwise keep it.
    if (fragment.find('#', 1) != std::string_view::npos) throw CommandError(kBadCharacters);
    const std::size_t question = before_fragment.find('?');
    std::string_view path = before_fragment.substr(0, question);
    std::string_view query = question == std::string_view::npos ? std::string_view() : before_fragment.substr(question);

    std::string out = scheme + "://" + checked + port;
    // Escaping happens before dot-segment removal, so an escaped dot such as "%2e" stays a literal
    // segment and is not resolved.
    out += path.empty() ? std::string("/") : without_dot_segments(tail_part(path, false));
    if (!query.empty()) out += "?" + tail_part(query.substr(1), true);
    if (!fragment.empty()) out += "#" + tail_part(fragment.substr(1), false);
    return out;
}

// Trims blanks and line breaks at both ends. A blank or empty title falls back to the fixed
// Russian default.
std::string viewer_title(std::string_view title) {
    auto trimmed = trim(title);
    return trimmed.empty() ? std::string("Карта точки") : std::string(trimmed);
}

// The geometry is divided by the scale factor, taken as at least 1, to get logical units. The
// viewer is inset 24 from the left only when the main window is wider than 608, which is the
// viewer width 560 plus 24 on each side. Example: x 200, y 100, 1280×800 at scale 2 gives x 100, y
// 50, w 640, h 400. Then left = 124, and top = 50 + max(400 − 430 − 24, 24) = 74.
Position viewer_position(const std::optional<WindowGeometry>& main) {
    if (!main) return {24, 120};
    const double scale = std::max(1.0, main->scale);
    const double x = main->x / scale, y = main->y / scale;
    const double w = main->width / scale, h = main->height / scale;
    const double left = w > 608 ? x + 24 : x;
    const double top = y + std::max(h - kViewerHeight - 24, 24.0);
    return {static_cast<int>(left), static_cast<int>(top)};
}

// Replaces every fullscreen request method the prototype has with one that returns a rejected
// promise. It reports fullscreen as disabled, and any exception is swallowed so the page's own
// scripts still run.
std::string_view fullscreen_blocker_script() {
    return R"JS((function () {
  try {
    var refuse = function () { return Promise.reject(new TypeError('fullscreen is off in Orvex')); };
    ['requestFullscreen', 'webkitRequestFullscreen', 'webkitRequestFullScreen',
     'mozRequestFullScreen', 'msRequestFullscreen'].forEach(function (name) {
      if (Element.prototype[name]) Element.prototype[name] = refuse;
    });
    ['fullscreenEnabled', 'webkitFullscreenEnabled'].forEach(function (name) {
      Object.defineProperty(Document.prototype, name, { get: function () { return false; }, configurable: true });
    });
  } catch (e) {}
})();
)JS";
}

}  // namespace oxd::shell
