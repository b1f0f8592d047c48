#pragma once
#include <filesystem>
#include <functional>
#include <optional>

#include "shell/common/route.h"
#include "vector/connection_cache.h"

namespace oxd::vector {

// Where the `oxmap` URLs find their files.
struct OxmapSources {
    std::filesystem::path vector_dir;
    ConnectionCache* cache = nullptr;
    // The folder of the active downloaded style pack, if one is active.
    std::function<std::optional<std::filesystem::path>()> active_pack_dir;
};

// Vector tiles, terrain tiles and style assets for the renderer.
shell::RouteResponse answer_oxmap(const OxmapSources& sources, const std::string& path);

shell::OxmapRoute make_oxmap_route(OxmapSources sources);

}  // namespace oxd::vector
