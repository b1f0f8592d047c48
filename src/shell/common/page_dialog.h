#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/context.h"

namespace oxd::shell {

// Without a screen the page shows its own file dialog, and it can show only
// what the scope lets it reach. These are the back end's half of it: the page
// never composes a path it then trusts.

// The folders the dialog starts from: the work folder, then every folder the
// user granted (in the window's dialogs, in an earlier run) that still exists
// and does not lie inside one listed before it. [{name, path}].
nlohmann::json dialog_places(const Context& context);

// Refuses, with the Russian text the dialog shows under the name field, a
// file name that is no single name in a folder: empty, "." or "..", holding a
// "/" or a control character, or longer than a file system takes.
// Throws CommandError.
void check_file_name(std::string_view name);

}  // namespace oxd::shell
