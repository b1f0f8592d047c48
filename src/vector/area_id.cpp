/*
 * Validates id strings one character at a time; is_area_id adds the 64-character bound to
 * is_id_text, which rejects empty text.
 */
#include "vector/area_id.h"

namespace oxd::vector {

bool is_id_text(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    return true;
}

bool is_area_id(std::string_view id) { return id.size() <= 64 && is_id_text(id); }

}  // namespace oxd::vector
