/*
 * Holds the program's settings as one JSON tree. load parses the compiled-in defaults, reads an
 * optional overlay file through parse_outside_json and merges it over them with merge_settings.
 * The accessors read values by JSON pointer and return a fallback when a value is missing or has
 * the wrong type. secrets collects the strings under the top-level "keys" object, and redact masks
 * them in any text.
 */
#include "core/settings.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/json_depth.h"

namespace oxd {

// The merge descends only where both sides hold an object under the same key; any other pair, an
// array over an array included, replaces the base value whole. For example, base
// {"a":{"x":1,"y":2}} with overlay {"a":{"y":3},"b":[1]} gives {"a":{"x":1,"y":3},"b":[1]}.
void merge_settings(nlohmann::json& base, const nlohmann::json& overlay) {
    if (!base.is_object() || !overlay.is_object()) {
        base = overlay;
        return;
    }
    for (auto it = overlay.begin(); it != overlay.end(); ++it) {
        auto found = base.find(it.key());
        if (found != base.end() && found->is_object() && it->is_object()) {
            merge_settings(*found, *it);
        } else {
            base[it.key()] = *it;
        }
    }
}

Settings::Settings(nlohmann::json values) : values_(std::move(values)) {}

Settings Settings::load(std::string_view defaults_text, const std::string& overlay_path) {
    nlohmann::json values = nlohmann::json::parse(defaults_text);
    if (!overlay_path.empty()) {
        std::ifstream in(overlay_path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read the settings file " + overlay_path);
        std::stringstream text;
        text << in.rdbuf();
        std::string problem;
        const auto overlay = parse_outside_json(text.str(), &problem).value_or(nullptr);
        if (!problem.empty()) throw std::runtime_error("файл настроек " + overlay_path + ": " + problem);
        if (!overlay.is_object()) {
            throw std::runtime_error("the settings file " + overlay_path + " is not a JSON object");
        }
        merge_settings(values, overlay);
    }
    return Settings(std::move(values));
}

std::string Settings::text(std::string_view pointer, std::string_view fallback) const {
    nlohmann::json::json_pointer ptr{std::string(pointer)};
    // contains tests the whole pointer path first, so at() below cannot throw for a missing key; a
    // value that is present but not a string also yields the fallback.
    if (!values_.contains(ptr)) return std::string(fallback);
    const auto& v = values_.at(ptr);
    return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

std::vector<std::string> Settings::list(std::string_view pointer) const {
    std::vector<std::string> out;
    nlohmann::json::json_pointer ptr{std::string(pointer)};
    if (!values_.contains(ptr)) return out;
    for (const auto& v : values_.at(ptr)) {
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
}

std::int64_t Settings::integer(std::string_view pointer, std::int64_t fallback) const {
    nlohmann::json::json_pointer ptr{std::string(pointer)};
    if (!values_.contains(ptr)) return fallback;
    const auto& v = values_.at(ptr);
    // An unsigned value above INT64_MAX would wrap if read as int64_t, so it yields the fallback;
    // a floating value such as 3.5 does too.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() > INT64_MAX ? fallback : v.get<std::int64_t>();
    return v.is_number_integer() ? v.get<std::int64_t>() : fallback;
}

std::vector<std::string> Settings::secrets() const {
    std::vector<std::string> out;
    auto keys = values_.find("keys");
    if (keys == values_.end() || !keys->is_object()) return out;
    for (const auto& v : *keys) {
        if (v.is_string() && !v.get<std::string>().empty()) out.push_back(v.get<std::string>());
        if (v.is_array()) {
            for (const auto& item : v) {
                if (item.is_string() && !item.get<std::string>().empty()) out.push_back(item.get<std::string>());
            }
        }
    }
    return out;
}

std::string Settings::redact(std::string text) const {
    for (const auto& secret : secrets()) {
        // Searching again from pos + 3 starts just past the inserted "***", so inserted text is
        // never rescanned. With secret "ab", "xabab" becomes "x***ab" and then "x******".
        for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3)) {
            text.replace(pos, secret.size(), "***");
        }
    }
    return text;
}

}  // namespace oxd
