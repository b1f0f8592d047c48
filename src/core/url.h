#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace oxd {

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;    // lower case, may be empty
};

// Parses an absolute URL of any scheme; nullopt when the text is no URL.
std::optional<ParsedUrl> parse_url(std::string_view text);

// Decodes %XX escapes; a malformed escape is kept as it stands.
std::string percent_decode(std::string_view text);

}  // namespace oxd
