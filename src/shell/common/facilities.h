#pragma once
#include "bridge/registry.h"
#include "core/context.h"
#include "shell/common/desktop.h"

namespace oxd::shell {

// Registers the desktop facilities the page calls directly through its shell
// object (dialog.*, fs.*, path.*, opener.*, process.*, window.*). They live in
// their own registry, apart from the command table. File-system calls accept
// only paths in the context's scope; paths chosen in a file dialog join it.
void register_facilities(bridge::Registry& registry, Context& context, Desktop& desktop);

}  // namespace oxd::shell
