#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace oxd::search {

// The place names of one area (settlements, peaks, parks, waters and a few
// kinds of points of interest) from its zoom 11 and 12 tiles, as records
// {n, l, c, lat, lon}; cached in `<id>.places.json` beside the database.
// Throws CommandError for a bad id or a missing area.
nlohmann::json area_places(const std::filesystem::path& vector_dir, const std::string& id);

}  // namespace oxd::search
