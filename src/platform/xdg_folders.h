#pragma once
#include <string>

#include "core/folders.h"

namespace oxd::platform {

// The folders of this user on Linux: the XDG documents folder (or ~/Documents
// when none is configured) and the XDG data home for both per-user data roots.
Folders resolve_folders(const std::string& app_id);

}  // namespace oxd::platform
