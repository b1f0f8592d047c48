#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace oxd {

// Build settings (config/defaults.json, compiled in) with an optional JSON
// file laid over them at run time. Objects merge key by key; every other value
// replaces the default. Values under "keys" are secrets: they never appear in
// logs or error texts.
class Settings {
public:
    Settings() = default;
    explicit Settings(nlohmann::json values);

    // Defaults overlaid with the file, if one is named. A file that cannot be
    // read or parsed is an error: running against the wrong servers silently
    // would be worse than not starting.
    static Settings load(std::string_view defaults_text, const std::string& overlay_path);

    const nlohmann::json& json() const { return values_; }
    std::string text(std::string_view pointer, std::string_view fallback = {}) const;
    std::vector<std::string> list(std::string_view pointer) const;
    // An integer setting; `fallback` when it is absent or not an integer.
    std::int64_t integer(std::string_view pointer, std::int64_t fallback) const;

    // The non-empty secret values, for redaction.
    std::vector<std::string> secrets() const;
    // `text` with every secret replaced by "***".
    std::string redact(std::string text) const;

private:
    nlohmann::json values_ = nlohmann::json::object();
};

void merge_settings(nlohmann::json& base, const nlohmann::json& overlay);

// The compiled-in defaults (generated from config/defaults.json).
std::string_view default_settings_text();

}  // namespace oxd
