#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace oxd::stylepack {

inline constexpr std::size_t kMaxFiles = 512;
inline constexpr std::uint64_t kMaxFileSize = 16 * 1024 * 1024;
inline constexpr std::uint64_t kMaxPackSize = 64 * 1024 * 1024;

struct PackFile {
    std::string sha256;  // lower case
    std::uint64_t size = 0;
    bool operator==(const PackFile&) const = default;
};

// The description of a style pack: its version, the files it holds (by path,
// in path order) and the themes it offers.
struct Manifest {
    std::int64_t version = 0;
    std::optional<std::string> min_desktop_version;
    std::map<std::string, PackFile> files;
    nlohmann::json themes = nlohmann::json::array();
};

// nullopt when the text is not a valid manifest: any broken rule (paths,
// digests, sizes, counts) rejects the whole pack.
std::optional<Manifest> parse_manifest(std::string_view text);

// Dotted versions compared number by number; a missing number counts as 0.
bool version_less(std::string_view a, std::string_view b);

}  // namespace oxd::stylepack
