/*
 * Names a tile's image type from its leading signature bytes; is_raster_image is true for any of
 * the three recognised types.
 */
#include "raster/image_type.h"

namespace oxd::raster {

std::string_view detect_image_type(std::string_view b) {
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8) {
        return "image/jpeg";
    }
    // Four bytes are required, but only the first two are compared.
    if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0x89 && b[1] == 'P') return "image/png";
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
    return kNotAnImage;
}

bool is_raster_image(std::string_view bytes) { return detect_image_type(bytes) != kNotAnImage; }

}  // namespace oxd::raster
