#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vector/remote_file.h"

namespace oxd::vector {

// { dir, maps, partial }: the areas on disk, each described from its database
// and sidecar, and the sizes of unfinished downloads.
nlohmann::json list_local_maps(const std::filesystem::path& dir);

// The `.sha256` sidecar of `file` when it holds a valid digest (lower case).
std::optional<std::string> read_sidecar(const std::filesystem::path& file);

// Writes the sidecar; a failure is only logged (the file is still good).
void write_sidecar(const std::filesystem::path& file, const std::string& sha256);

// Whether `path` differs from `remote`. Without a sidecar the file is hashed
// (`on_hash` first) and, when it matches, gets its sidecar.
bool needs_download(const RemoteFile& remote, const std::filesystem::path& path, const std::function<void()>& on_hash);

}  // namespace oxd::vector
