#pragma once
#include <filesystem>
#include <string_view>

namespace oxd::session {

// The temporary file an atomic write goes through: the target with its last
// extension replaced by "json.tmp", in the target's own folder.
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Replaces `target` with `data` so that a crash or power cut at any moment
// leaves either the old file or the new one, never a truncated one. The
// target must lie inside `work_folder`. Throws CommandError.
void save_state_atomic(const std::filesystem::path& target, std::string_view data,
                       const std::filesystem::path& work_folder);

}  // namespace oxd::session
