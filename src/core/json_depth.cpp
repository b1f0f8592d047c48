/*
 * Bounds JSON nesting on the raw text before nlohmann's parser builds a tree, then parses without
 * exceptions, so a document from outside comes back as nullopt with a Russian reason instead of
 * throwing.
 */
#include "core/json_depth.h"

namespace oxd {

std::string json_too_deep_message() {
    return "документ JSON вложен глубже " + std::to_string(kMaxJsonDepth) + " уровней";
}

bool json_too_deep(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skipping the escaped byte keeps an escaped quote from ending the string.
            if (c == '\\') ++i;  // the escaped byte is text, a quote included
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With the limit 64, the 65th open bracket returns true at once, without reading
            // further.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::optional<nlohmann::json> parse_outside_json(std::string_view text, std::string* problem) {
    if (json_too_deep(text)) {
        if (problem) *problem = json_too_deep_message();
        return std::nullopt;
    }
    // The third argument turns exceptions off, so bad text yields a discarded value.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        if (problem) *problem = "это не документ JSON";
        return std::nullopt;
    }
    return parsed;
}

}  // namespace oxd
