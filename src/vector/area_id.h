#pragma once
#include <string_view>

namespace oxd::vector {

// An area id: 1 to 64 of lower-case ASCII letters, digits, '_' and '-'. It
// becomes part of file names, so nothing else may pass.
bool is_area_id(std::string_view id);

// The same alphabet without the length bound.
bool is_id_text(std::string_view id);

}  // namespace oxd::vector
