#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxd::vector {

// The largest file of an area the catalogue may announce (64 GiB): every
// published area is far smaller, and a larger number can only be an error
// that would fill the disk before the checksum could tell.
inline constexpr std::uint64_t kMaxAreaFileSize = std::uint64_t{64} << 30;

// One downloadable file of an area as the catalogue describes it.
struct RemoteFile {
    std::string file;     // name on the server and on disk
    std::uint64_t size = 0;
    std::string sha256;   // lower case
};

// The file described by `entry` (members file, size, sha256), or nullopt when any of
// them is missing or unsafe: the name ends up in a path and a URL, and the
// size must be 1 … kMaxAreaFileSize.
std::optional<RemoteFile> parse_remote_file(const nlohmann::json& entry);

bool is_safe_file_name(const std::string& file);

// A file of an area and where it goes on disk (relative to the map folder).
struct AreaFile {
    RemoteFile remote;
    std::string local_name;  // <id>.mbtiles, <id>.dem.mbtiles, <id>.slope.mbtiles
};

// The main file then each valid terrain element of a catalogue entry; nullopt
// when the main file's description is invalid (the area then counts as absent).
std::optional<std::vector<AreaFile>> area_files(const std::string& id, const nlohmann::json& entry);

}  // namespace oxd::vector
