/*
 * Turns style pack manifest text into a Manifest, rejecting the whole document at the first broken
 * rule, and compares dotted version strings. version_less splits each string into numbers with a
 * local helper and compares the two lists at equal length.
 */
#include "stylepack/manifest.h"

#include <vector>

#include "core/json_depth.h"
#include "core/sha256.h"
#include "vector/oxmap_path.h"

namespace oxd::stylepack {

std::optional<Manifest> parse_manifest(std::string_view text) {
    auto parsed = parse_outside_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& doc = *parsed;
    Manifest m;
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_number_integer()) return std::nullopt;
    // An unsigned value above INT64_MAX or a negative signed one would not fit the int64 field, so
    // either rejects the manifest.
    if (version->is_number_unsigned() ? version->get<std::uint64_t>() > INT64_MAX : version->get<std::int64_t>() < 0) {
        return std::nullopt;
    }
    m.version = version->get<std::int64_t>();
    if (auto min = doc.find("minDesktopVersion"); min != doc.end() && min->is_string()) {
        m.min_desktop_version = min->get<std::string>();
    }
    auto files = doc.find("files");
    if (files == doc.end() || !files->is_object() || files->size() > kMaxFiles) return std::nullopt;
    std::uint64_t total = 0;
    for (const auto& [path, entry] : files->items()) {
        if (!vector::is_safe_relative_path(path) || !entry.is_object()) return std::nullopt;
        auto sha = entry.find("sha256");
        auto size = entry.find("size");
        if (sha == entry.end() || !sha->is_string() || !is_sha256_hex(sha->get<std::string>())) return std::nullopt;
        if (size == entry.end() || !size->is_number_integer()) return std::nullopt;
        // Negative sizes are refused before the value is read as uint64, where -1 would turn into
        // a huge number.
        if (!size->is_number_unsigned() && size->get<std::int64_t>() < 0) return std::nullopt;
        const auto bytes = size->get<std::uint64_t>();
        if (bytes > kMaxFileSize) return std::nullopt;
        total += bytes;
        // The running total caps the whole pack: at 16 MiB per file and 64 MiB in all, four
        // full-size files pass and a fifth fails here.
        if (total > kMaxPackSize) return std::nullopt;
        m.files[path] = PackFile{ascii_lower(sha->get<std::string>()), bytes};
    }
    if (auto themes = doc.find("themes"); themes != doc.end()) {
        if (!themes->is_array()) return std::nullopt;
        m.themes = *themes;
    }
    return m;
}

namespace {
std::vector<std::uint64_t> numbers(std::string_view v) {
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    while (true) {
        auto dot = v.find('.', start);
        auto part = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::uint64_t n = 0;
        for (char c : part) {
            // Each part stops at its first non-digit, so "2rc1" gives 2 and an empty part gives 0.
            if (c < '0' || c > '9') break;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        out.push_back(n);
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}
}  // namespace

bool version_less(std::string_view a, std::string_view b) {
    auto x = numbers(a), y = numbers(b);
    const auto n = std::max(x.size(), y.size());
    // Zero padding makes "1.2" equal "1.2.0", and vector < then compares number by number, so
    // [1,10] against [1,9] is not less.
    x.resize(n, 0);
    y.resize(n, 0);
    return x < y;
}

}  // namespace oxd::stylepack
