#pragma once
#include <string_view>

namespace oxd::raster {

inline constexpr std::string_view kNotAnImage = "application/octet-stream";

// The image type of tile bytes by their signature: "image/jpeg", "image/png",
// "image/webp", or kNotAnImage for anything else. Only the first bytes are
// looked at, so a damaged image still counts as its type.
std::string_view detect_image_type(std::string_view bytes);

bool is_raster_image(std::string_view bytes);

}  // namespace oxd::raster
