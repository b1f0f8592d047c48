#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxd::vector {

// One downloadable file of an area as the catalogue describes it.
struct RemoteFile {
    std::string file;     // name on the server and on disk
    std::uint64_t size = 0;
    std::string sha256;   // lower case
};

// The file described by `entry` (members file, size, sha256), or nullopt when any of
// them is missing or unsafe: the name ends up in a path and a URL.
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
