#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace oxd::fs {

// Writes `data` to `path` (created or truncated) and flushes it to disk before
// returning, so a rename that follows publishes complete content even across
// a power cut. Throws std::system_error.
void write_file_durably(const std::filesystem::path& path, std::string_view data);

// A regular file's whole content; nullopt when it is missing or unreadable.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Renames `from` over `to`, replacing it in one step. Throws std::system_error.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (a rename inside it) to disk. Best effort: some
// file systems refuse to sync folders, which is not an error for the caller.
void sync_folder(const std::filesystem::path& folder) noexcept;

// The absolute, normalised form of `path` with the symbolic links of its
// existing leading part resolved; what scope checks compare.
std::filesystem::path resolve(const std::filesystem::path& path);

// Whether `path` is `root` or lies below it (both already resolved).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace oxd::fs
