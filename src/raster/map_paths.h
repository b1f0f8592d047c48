#pragma once
#include <filesystem>
#include <string>

#include "core/context.h"

namespace oxd::raster {

// A path given by the page, empty after trimming white space or not.
std::string trimmed(const std::string& text);

// Whether the name ends in one of the offline-map extensions (any case).
bool has_map_extension(const std::filesystem::path& path);

// Refuses a map file the program would create, replace or delete unless it
// lies in the maps folder (not in the vector map folder below it) or was
// granted by a file dialog, and has an offline-map extension.
void check_map_target(const Context& context, const std::filesystem::path& path);

// Refuses a map file to read outside the page's scope.
void check_map_source(const Context& context, const std::filesystem::path& path);

// The form two spellings of one target share: the folder resolved when it
// exists, forward slashes, lower case.
std::string normalised_map_path(const std::filesystem::path& path);

}  // namespace oxd::raster
