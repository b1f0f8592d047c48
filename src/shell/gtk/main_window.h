#pragma once
#include "bridge/event_hub.h"
#include "bridge/registry.h"
#include "core/context.h"
#include "platform/gtk/gtk_desktop.h"
#include "shell/common/route.h"

namespace oxd::gtk {

struct WindowOptions {
    // Non-zero: start the loopback control endpoint the desktop tests drive
    // the window through (evaluate script, resize, measure, screenshot).
    int test_control_port = 0;
};

// Everything the window door hands to the page.
struct WindowDoor {
    Context& context;
    const bridge::Registry& commands;
    const bridge::Registry& facilities;
    bridge::EventHub& events;
    GtkDesktop& desktop;
    // The vector map routes of the `oxmap` scheme; absent until vector maps
    // are served.
    const shell::OxmapRoute* oxmap = nullptr;
    // The offline raster tiles of the `oxraster` scheme.
    const shell::RasterTileRoute* raster = nullptr;
};

// Opens the main window on the embedded start page and runs the GTK main
// loop until it closes. gtk_init must have succeeded. Returns the exit code.
int run_main_window(const WindowOptions& options, WindowDoor door);

}  // namespace oxd::gtk
