#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "core/events.h"

namespace oxd::gtk {

// The loopback endpoint the desktop tests drive the real window through. It
// exists only when the program is started with a test control port, listens
// on 127.0.0.1 alone, and every request is carried out on the main thread:
//   POST /eval        body: a script expression; answers its (awaited) value
//                     as JSON, or 422 with the rejection's text
//   GET  /ready       true once the start page has finished loading
//   GET  /main-loop   the loop's work since the last such request, in ms:
//                     {longestMs (the longest stretch between two waits),
//                     longestCpuOfItMs and longestQueuedOfItMs (the main
//                     thread's CPU time in it, and its time ready without a
//                     core), longestCpuMs, longestBlockedMs (the longest time
//                     a stretch spent neither on a core nor queued for one),
//                     busyMs, busyCpuMs, turns}
//   GET  /size        {"width", "height"}: the window's inner size
//   POST /resize      {"width", "height"}; answers the size the window took
//   GET  /screenshot  the visible page as PNG
//   POST /emit        {"event", "payload"}: emits through the event hub from
//                     a thread of its own, as a back-end worker would
class TestControl {
public:
    // Starts listening; throws std::runtime_error when the port is taken.
    TestControl(int port, GtkWindow* window, WebKitWebView* view, Events& events);
    // Main thread: stops the server, letting requests in flight finish.
    ~TestControl();
    TestControl(const TestControl&) = delete;
    TestControl& operator=(const TestControl&) = delete;

    void set_ready(bool ready);  // main thread

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace oxd::gtk
