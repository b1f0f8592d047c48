#pragma once
#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>

#include "shell/gtk/main_window.h"

namespace oxd::gtk {

// The page's own origin, served from the embedded asset table.
inline constexpr const char* kAppOrigin = "oxd://app";
inline constexpr const char* kStartPage = "oxd://app/index.html";
// Where the shell object sends its calls: ipc://localhost/<command> and
// ipc://localhost/shell/<facility>.
inline constexpr const char* kIpcBase = "ipc://localhost/";
// Where the page loads offline raster tiles as images:
// oxraster://localhost/<z>/<x>/<y>?path=<map file>.
inline constexpr const char* kRasterBase = "oxraster://localhost/";
// The web view hands each request's body to the main loop in one message:
// larger bodies come as pieces of this size to ipc://localhost/body/<id>,
// so no message holds the main loop for long.
inline constexpr std::size_t kBodyPieceSize = 1024 * 1024;

// The window's transport: the "oxd", "ipc", "oxmap" and "oxraster" schemes
// on a web context, and the event channel into the page. Main thread only.
class PageSchemes {
public:
    // Registers the schemes on `context`; it must not have loaded anything
    // yet. A context keeps its schemes for its whole life, so requests that
    // arrive after this object is gone are answered 503 without touching
    // the door.
    PageSchemes(WebKitWebContext* context, WindowDoor door);
    ~PageSchemes();
    PageSchemes(const PageSchemes&) = delete;
    PageSchemes& operator=(const PageSchemes&) = delete;

    // From now on, events of the door's hub reach this view's page, in the
    // order they were emitted.
    void deliver_events_to(WebKitWebView* view);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace oxd::gtk
