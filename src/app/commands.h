#pragma once
#include "bridge/registry.h"
#include "core/context.h"
#include "shell/common/desktop.h"
#include "shell/common/route.h"

namespace oxd::app {

inline constexpr const char* kAppVersion = "0.9.44";

// What the front doors serve beside the commands, over the same shared state.
struct DoorRoutes {
    shell::OxmapRoute oxmap;
    shell::RasterTileRoute raster;
};

// The one command table of the program: every name the page may call.
DoorRoutes register_commands(bridge::Registry& registry, Context& context, shell::Desktop& desktop);

}  // namespace oxd::app
