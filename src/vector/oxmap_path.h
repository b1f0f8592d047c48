#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace oxd::vector {

struct VectorTileRequest {
    std::string id;
    int z = 0;
    std::uint32_t x = 0, y = 0;
};
struct TerrainTileRequest {
    std::string id;
    std::string kind;  // "dem" or "slope"
    int z = 0;
    std::uint32_t x = 0, y = 0;
};
struct AssetRequest {
    std::string name;
};

using OxmapRequest = std::variant<VectorTileRequest, TerrainTileRequest, AssetRequest>;

// Parses the path of an `oxmap` URL ("/vector/a/1/0/0.pbf?v=3"); nullopt for
// a bad request. The query is ignored.
std::optional<OxmapRequest> parse_oxmap_path(std::string_view path);

// %XX decoding that refuses malformed escapes and results that are not UTF-8.
std::optional<std::string> strict_percent_decode(std::string_view text);

// A relative path that stays inside the folder it is joined to: 1 to 200
// bytes, no leading '/', no backslash, NUL or ':', no empty segment and no
// segment beginning with '.'.
bool is_safe_relative_path(std::string_view path);

}  // namespace oxd::vector
