#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace oxd::vector {

// A file's modification time in whole seconds since the Unix epoch.
std::optional<std::int64_t> unix_mtime(const std::filesystem::path& path);
nlohmann::json unix_mtime_or_null(const std::filesystem::path& path);

}  // namespace oxd::vector
