#pragma once
#include <filesystem>
#include <string_view>

namespace oxd::session {

// Replaces `target` with `data` so that a crash or power cut at any moment
// leaves either the old file or the new one, never a truncated one. The
// target must be a file inside `work_folder` (not the folder itself, not a
// folder in it); the temporary file lies beside it, created afresh under a
// name of its own. Throws CommandError.
void save_state_atomic(const std::filesystem::path& target, std::string_view data,
                       const std::filesystem::path& work_folder);

}  // namespace oxd::session
