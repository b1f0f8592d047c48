#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/common/desktop.h"

namespace oxd::shell {

inline constexpr int kViewerWidth = 560;
inline constexpr int kViewerHeight = 430;
inline constexpr int kViewerMinWidth = 360;
inline constexpr int kViewerMinHeight = 260;
inline constexpr const char* kViewerLabel = "map_viewer";

// Whether the viewer may show pages of `host`: equal to an allowed domain or
// a subdomain of one (lower-cased, the dot required).
bool viewer_host_allowed(std::string_view host, const std::vector<std::string>& allowed);

// Checks a viewer URL and returns the form the window is to load; throws
// CommandError with the refusal text. Only http(s)://host[:port]/… passes,
// in a form every URL parser reads alike: no user name, no backslash, no
// blank or control character, no escape or non-ASCII letter in the host.
// The answer is normalised as a browser would load it (lower-case scheme and
// host, no default port, "/" for an empty path, dot segments removed,
// non-ASCII bytes percent-encoded), so the host the check read is the host
// the window opens.
std::string check_viewer_url(const std::string& url, const std::vector<std::string>& allowed);

std::string viewer_title(std::string_view title);

struct Position {
    int x = 0, y = 0;
};
// Lower-left inside corner of the main window; a fixed spot when the main
// window cannot be asked.
Position viewer_position(const std::optional<WindowGeometry>& main);

// Runs in every viewer page before its own scripts: full screen is refused.
std::string_view fullscreen_blocker_script();

}  // namespace oxd::shell
