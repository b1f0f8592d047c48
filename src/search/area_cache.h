#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace oxd::search {

// Size and modification time (seconds since the epoch) of an area database:
// what its cache files are valid for.
struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t modified = 0;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& file);

// The bytes of a cache file next to an area: nullopt when missing.
std::optional<std::string> read_cache_text(const std::filesystem::path& file);

// A cache file next to an area: nullopt when missing, not JSON or nested too
// deep to be safe to walk.
std::optional<nlohmann::json> read_cache_json(const std::filesystem::path& file);

// Written beside itself and renamed into place; a failure only costs a
// rebuild next time, so it is logged, not thrown.
void write_cache_json(const std::filesystem::path& file, const nlohmann::json& content);

}  // namespace oxd::search
