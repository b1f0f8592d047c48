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

void check_viewer_url(const std::string& url, const std::vector<std::string>& allowed) {
    auto parsed = parse_url(url);
    if (!parsed) throw CommandError("Некорректная ссылка карты");
    if (parsed->scheme != "http" && parsed->scheme != "https") {
        throw CommandError("Разрешены только http/https ссылки");
    }
    if (parsed->host.empty()) throw CommandError("В ссылке карты нет домена");
    if (!viewer_host_allowed(parsed->host, allowed)) throw CommandError("Можно открыть только Google/Yandex карты");
}

std::string viewer_title(std::string_view title) {
    auto trimmed = trim(title);
    return trimmed.empty() ? std::string("Карта точки") : std::string(trimmed);
}

Position viewer_position(const std::optional<WindowGeometry>& main) {
    if (!main) return {24, 120};
    const double scale = std::max(1.0, main->scale);
    const double x = main->x / scale, y = main->y / scale;
    const double w = main->width / scale, h = main->height / scale;
    const double left = w > 608 ? x + 24 : x;
    const double top = y + std::max(h - kViewerHeight - 24, 24.0);
    return {static_cast<int>(left), static_cast<int>(top)};
}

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
