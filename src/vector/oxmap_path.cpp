/*
 * Parses the path of an oxmap request into one of three request kinds after strict percent
 * decoding. parse_oxmap_path drops the query, decodes the rest and takes the first segment as the
 * route. It accepts "assets/<name>" with a restricted name, "vector/<id>/<z>/<x>/<y>.pbf", or
 * "extra/<id>.<dem|slope>/<z>/<x>/<y>.png", and checks the tile coordinates against the zoom.
 * is_safe_relative_path is a separate check that callers run before joining a name onto a folder.
 */
#include "vector/oxmap_path.h"

#include <vector>

#include "vector/area_id.h"

namespace oxd::vector {

namespace {

// The lead byte decides how many continuation bytes follow, one to three. Overlong forms,
// surrogates and code points above U+10FFFF are refused. For example C3 A9 gives U+00E9 and
// passes, while C0 80 gives 0 in two bytes and is overlong.
bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c >> 5) == 0x6) {
            n = 1, cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            n = 2, cp = c & 0x0F;
        } else if ((c >> 3) == 0x1E) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte is at i + n, so it must be inside the string, otherwise the
        // sequence is cut short.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 0x2) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        const bool overlong = (n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000);
        if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        i += n + 1;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty pieces are kept: "a//b" gives "a", "" and "b"; a trailing slash gives an empty last piece;
// "" gives one empty piece.
std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto slash = s.find('/', start);
        parts.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// 1 to 9 decimal digits with an optional leading '+'.
std::optional<std::uint32_t> coordinate(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // At most nine digits keep the value below 10^9, so it fits in uint32 without overflow.
    if (s.empty() || s.size() > 9) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return v;
}

bool strip_suffix(std::string_view& s, std::string_view suffix) {
    if (s.size() < suffix.size() || s.substr(s.size() - suffix.size()) != suffix) return false;
    s.remove_suffix(suffix.size());
    return true;
}

// z, x, y of the three last segments; the last one without its extension.
bool tile_address(std::string_view zs, std::string_view xs, std::string_view ys, int& z, std::uint32_t& x,
                  std::uint32_t& y) {
    auto zv = coordinate(zs), xv = coordinate(xs), yv = coordinate(ys);
    // Zoom is at most 24, and x and y must be below 2^z; at z = 2 only 0 to 3 pass.
    if (!zv || !xv || !yv || *zv > 24) return false;
    const std::uint64_t side = std::uint64_t{1} << *zv;
    if (*xv >= side || *yv >= side) return false;
    z = static_cast<int>(*zv);
    x = *xv;
    y = *yv;
    return true;
}

bool is_asset_name(std::string_view name) {
    // Unlike is_safe_relative_path, this check allows ':' and segments that begin with a dot,
    // apart from "." and "..".
    if (name.empty() || name.size() > 200 || name.front() == '/') return false;
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    auto ends = [&](std::string_view ext) { return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext; };
    if (!ends(".json") && !ends(".png") && !ends(".pbf")) return false;
    for (auto segment : split(name)) {
        if (segment.empty() || segment == "." || segment == "..") return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> strict_percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A '%' needs two more characters: "%41" gives 'A', while "%4" at the end gives nullopt.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // An encoded "%2F" becomes '/' before splitting, so it separates segments like a plain
        // slash.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (!is_utf8(out)) return std::nullopt;
    return out;
}

bool is_safe_relative_path(std::string_view path) {
    if (path.empty() || path.size() > 200 || path.front() == '/') return false;
    for (char c : path) {
        if (c == '\\' || c == '\0' || c == ':') return false;
    }
    for (auto segment : split(path)) {
        if (segment.empty() || segment.front() == '.') return false;
    }
    return true;
}

std::optional<OxmapRequest> parse_oxmap_path(std::string_view raw) {
    // The query is cut before decoding, so an encoded '?' stays part of the path.
    raw = raw.substr(0, raw.find('?'));
    auto decoded = strict_percent_decode(raw);
    if (!decoded) return std::nullopt;
    std::string_view path = *decoded;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto route = path.substr(0, slash);
    const auto rest = path.substr(slash + 1);

    if (route == "assets") {
        if (!is_asset_name(rest)) return std::nullopt;
        return AssetRequest{std::string(rest)};
    }
    auto parts = split(rest);
    // Both tile routes need exactly four segments after the route.
    if (parts.size() != 4) return std::nullopt;
    if (route == "vector") {
        VectorTileRequest r;
        std::string_view y = parts[3];
        if (!is_id_text(parts[0]) || !strip_suffix(y, ".pbf") || !tile_address(parts[1], parts[2], y, r.z, r.x, r.y)) {
            return std::nullopt;
        }
        r.id = std::string(parts[0]);
        return r;
    }
    if (route == "extra") {
        TerrainTileRequest r;
        std::string_view layer = parts[0], y = parts[3];
        // The kind is the text after the last dot: "a.dem" gives the id "a" and the kind "dem".
        auto dot = layer.rfind('.');
        if (dot == std::string_view::npos) return std::nullopt;
        const auto id = layer.substr(0, dot), kind = layer.substr(dot + 1);
        if (!is_area_id(id) || (kind != "dem" && kind != "slope")) return std::nullopt;
        if (!strip_suffix(y, ".png") || !tile_address(parts[1], parts[2], y, r.z, r.x, r.y)) return std::nullopt;
        r.id = std::string(id);
        r.kind = std::string(kind);
        return r;
    }
    return std::nullopt;
}

}  // namespace oxd::vector
