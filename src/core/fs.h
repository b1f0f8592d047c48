#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace oxd::fs {

// The path the page named, exactly as every later check and file call will
// see it. The system ends a name at its first NUL, so a check of the whole
// text and a call with the same text would judge two different files; other
// control characters name nothing a user chose. Both are refused here, before
// any check. Throws CommandError.
std::filesystem::path page_path(std::string_view text);

// Whether `text` holds a character page_path() refuses.
bool has_control_character(std::string_view text);

// A replacement that did not happen; the old file is as it was. `renaming`
// tells a failed final rename (the new content was complete) from a failed
// write of the temporary file.
class ReplaceError : public std::system_error {
public:
    ReplaceError(bool renaming, std::error_code code) : std::system_error(code), renaming(renaming) {}
    bool renaming;
};

// Replaces `target` so that whatever fails, a reader sees the old file or the
// complete new one. The content goes to a temporary file created exclusively
// beside the target (never through a link, under a fresh name), is flushed
// and its size checked, then renamed over the target; the folder is flushed
// last. The target's folder must exist and be resolved: only its last name
// may be a link, and the rename replaces such a link rather than following
// it. An existing file keeps its permission bits. Throws ReplaceError.
void write_file_atomically(const std::filesystem::path& target, std::string_view data);
// The same with the content of the regular file `from`.
void copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& target);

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
