#pragma once
#include <functional>
#include <memory>
#include <string>

#include "bridge/event_hub.h"
#include "bridge/registry.h"
#include "core/context.h"
#include "shell/common/headless_desktop.h"
#include "shell/common/route.h"

namespace oxd::serve {

struct ServeOptions {
    int port = 0;  // 0: any free port
    // No native dialogs behind this door (no screen, no test answering them):
    // the page shows its own file dialogs over the scope.
    bool page_dialogs = false;
};

struct ServeDoorParts {
    Context& context;
    const bridge::Registry& commands;
    const bridge::Registry& facilities;
    bridge::EventHub& events;
    // Only when started with the test flag: the test's hook into dialogs.
    shell::ScriptedDesktop* scripted = nullptr;
    // The vector map routes; absent until vector maps are served.
    const shell::OxmapRoute* oxmap = nullptr;
    // The offline raster tiles under /oxraster, behind the page key.
    const shell::RasterTileRoute* raster = nullptr;
};

// The same UI for any browser on this machine, over loopback HTTP:
// POST /ipc/<command> (JSON or raw body), POST /ipc/shell/<facility>,
// GET /events (Server-Sent Events), /oxmap/..., /oxraster/..., and the
// embedded files.
class ServeDoor {
public:
    ServeDoor(const ServeOptions& options, ServeDoorParts parts);
    ~ServeDoor();

    // Binds 127.0.0.1 and starts answering on a thread of its own.
    void start();
    void stop();
    int port() const;
    // The URL with the one-time token.
    std::string url() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace oxd::serve
