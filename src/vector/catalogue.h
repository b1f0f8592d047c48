#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>

#include "vector/map_server.h"

namespace oxd::vector {

// The server's list of areas, or the last copy of it that parsed.
// Result: { catalog, fromCache, savedAt }.
nlohmann::json fetch_catalogue(const MapServer& server, const std::filesystem::path& vector_dir);

}  // namespace oxd::vector
