#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

#include "search/vector_tile.h"

namespace oxd::search {

// One decoded tile of an area database with its XYZ address.
struct AreaTile {
    int zoom = 0;
    std::int64_t x = 0, y = 0;
    const std::vector<TileLayer>& layers;
};

// Calls `visit` for every tile of `zoom` in the area database, gunzipped and
// decoded. A tile that does not decode is skipped (logged): one bad tile
// costs only itself. Throws std::exception when the database cannot be read.
void for_each_area_tile(const std::filesystem::path& database, int zoom,
                        const std::function<void(const AreaTile&)>& visit);

// The first non-blank of `name:ru` and `name`, trimmed.
std::string feature_name(const TileLayer& layer, const TileFeature& feature);

std::string trimmed(std::string_view text);

}  // namespace oxd::search
