#pragma once
#include <memory>
#include <string>

#include "core/context.h"

namespace oxd::app {

// Settings: the compiled-in defaults, overlaid by --config FILE or, without
// it, by the file named in OXD_CONFIG.
Settings load_settings(const std::string& config_path);

// Resolves the folders, creates the ones the back end owns and sets up the
// page's file-system scope. A folder that cannot be created is logged, not
// fatal: the command that needs it reports the failure when it is called.
std::unique_ptr<Context> make_context(Settings settings, Events& events);

}  // namespace oxd::app
