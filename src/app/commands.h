#pragma once
#include "bridge/registry.h"
#include "core/context.h"
#include "shell/common/desktop.h"

namespace oxd::app {

inline constexpr const char* kAppVersion = "0.9.44";

// The one command table of the program: every name the page may call.
void register_commands(bridge::Registry& registry, Context& context, shell::Desktop& desktop);

}  // namespace oxd::app
