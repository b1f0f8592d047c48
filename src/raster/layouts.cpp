/*
 * Inspects an opened SQLite map file. recognise_layout picks MBTiles or SQLiteDB from the columns
 * of `tiles` and refuses non-raster content. detect_zoom_convention infers whether a SQLiteDB file
 * stores zoom inverted against kInvertedBase, and its zoom range. The remaining helpers read
 * MBTiles metadata values and parse them, returning nullopt on bad text.
 */
#include "raster/layouts.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#include "core/command_error.h"
#include "core/outside_database.h"
#include "raster/image_type.h"

namespace oxd::raster {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Whether the first stored tile (if any) is a raster image.
bool first_tile_is_raster(SQLite::Database& db, const char* sql) {
    SQLite::Statement q(db, sql);
    // An empty tiles table has no tile to contradict it, so it counts as raster.
    if (!q.executeStep()) return true;
    const auto column = q.getColumn(0);
    // Only the first stored blob is sniffed, by its leading bytes.
    return is_raster_image(std::string_view(static_cast<const char*>(column.getBlob()), column.getBytes()));
}

}  // namespace

// Example: zoom 5 is stored as 12 when inverted and as 5 otherwise.
int stored_level(int zoom, bool inverted) { return inverted ? kInvertedBase - zoom : zoom; }

std::optional<bool> format_inverts(const std::string& format) {
    if (format == "locus") return true;
    if (format == "osmand") return false;
    return std::nullopt;
}

Layout recognise_layout(SQLite::Database& db) {
    {
        std::set<std::string> columns;
        SQLite::Statement info(db, "PRAGMA table_info(tiles)");
        while (info.executeStep()) columns.insert(info.getColumn(1).getString());
        auto has = [&](std::initializer_list<const char*> names) {
            return std::all_of(names.begin(), names.end(), [&](const char* n) { return columns.count(n) > 0; });
        };
        if (has({"zoom_level", "tile_column", "tile_row", "tile_data"})) {
            if (!first_tile_is_raster(db, "SELECT tile_data FROM tiles LIMIT 1")) {
                throw CommandError("Векторные MBTiles пока не поддерживаются");
            }
            return Layout::MbTiles;
        }
        if (has({"x", "y", "z", "image"})) {
            if (!first_tile_is_raster(db, "SELECT image FROM tiles LIMIT 1")) {
                throw CommandError("Файл не похож на растровую SQLite-карту");
            }
            return Layout::SqliteDb;
        }
    }
    throw CommandError(kUnknownLayoutText);
}

ZoomConvention detect_zoom_convention(SQLite::Database& db) {
    // These defaults of 1 to 18 are kept for an empty table, since MIN and MAX then give NULL.
    int min_z = 1;
    int max_z = 18;
    {
        SQLite::Statement range(db, "SELECT MIN(z), MAX(z) FROM tiles");
        if (range.executeStep() && !range.getColumn(0).isNull() && !range.getColumn(1).isNull()) {
            min_z = range.getColumn(0).getInt();
            max_z = range.getColumn(1).getInt();
        }
    }

    // Inverted stays when there are no levels, or when the query fails without hitting the outside
    // limit.
    bool inverted = true;
    try {
        // Largest coordinate per stored level, lowest level first.
        std::vector<std::pair<int, std::int64_t>> levels;
        SQLite::Statement q(db, "SELECT z, MAX(x), MAX(y) FROM tiles GROUP BY z ORDER BY z");
        while (q.executeStep()) {
            levels.emplace_back(q.getColumn(0).getInt(),
                                std::max(q.getColumn(1).getInt64(), q.getColumn(2).getInt64()));
        }
        // Example: level 1 with largest coordinate 30000 and level 16 with largest 2 give 2 <
        // 30000, so the file is inverted.
        if (levels.size() >= 2) {
            // Finer levels always have larger coordinates.
            inverted = levels.back().second < levels.front().second;
        } else if (levels.size() == 1) {
            // With one level z and largest coordinate m, plain is chosen only when m fits zoom z
            // (m < 2^z) but not zoom 17-z (m >= 2^(17-z)). Example: z=12, m=3000 gives 3000 < 4096
            // and 3000 >= 32, so plain; z=3, m=5 gives 5 < 16384, so inverted.
            const auto [z, m] = levels.front();
            const double fits = std::ldexp(1.0, z);
            const double too_large_for_mirror = z >= kInvertedBase ? 1.0 : std::ldexp(1.0, kInvertedBase - z);
            const bool plain = static_cast<double>(m) < fits && static_cast<double>(m) >= too_large_for_mirror;
            inverted = !plain;
        }
    } catch (const SQLite::Exception& e) {
        // A failure on the outside database's limit propagates; any other SQLite error falls back
        // to inverted.
        if (hit_outside_limit(e)) throw;
        inverted = true;
    }

    ZoomConvention c;
    c.inverted = inverted;
    // When inverted, the stored extremes swap, because the smallest stored z is the largest zoom.
    // Example: stored 3..10 gives zooms 7..14, and both ends are clamped to 0..30.
    c.min_zoom = std::clamp(inverted ? kInvertedBase - max_z : min_z, 0, 30);
    c.max_zoom = std::clamp(inverted ? kInvertedBase - min_z : max_z, 0, 30);
    return c;
}

std::optional<std::string> mbtiles_metadata(SQLite::Database& db, const std::string& name) {
    // Names are matched through SQLite's lower(), and the first matching row is used.
    SQLite::Statement q(db, "SELECT value FROM metadata WHERE lower(name)=lower(?) LIMIT 1");
    q.bind(1, name);
    // A NULL value counts as absent, just like a missing row.
    if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
    return q.getColumn(0).getString();
}

bool mbtiles_scheme_is_xyz(const std::optional<std::string>& scheme) {
    return scheme && scheme->size() == 3 && lower(*scheme) == "xyz";
}

// Matches substrings of the lowered value: anything with "jpg" or "jpeg" is jpeg, anything with
// "webp" is webp, and an absent or any other value is png.
std::string mbtiles_format_mime(const std::optional<std::string>& format) {
    if (!format) return "image/png";
    const std::string f = lower(*format);
    if (f.find("jpg") != std::string::npos || f.find("jpeg") != std::string::npos) return "image/jpeg";
    if (f.find("webp") != std::string::npos) return "image/webp";
    return "image/png";
}

std::optional<int> parse_metadata_zoom(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view text = trim(*value);
    // One leading '+' is dropped because from_chars does not accept it; a '-' is left for
    // from_chars to parse.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int zoom = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), zoom);
    // The empty check also rejects text that held only whitespace or '+'. Trailing characters, as
    // in "12z", and out-of-range values fail as well.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return zoom;
}

std::optional<std::array<double, 4>> parse_metadata_bounds(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::array<double, 4> out{};
    std::size_t count = 0;
    // Splits on commas and trims each part; a fifth part or an empty part, as in "1,,2,3", returns
    // nullopt at once.
    std::string_view rest = *value;
    while (true) {
        const auto comma = rest.find(',');
        std::string_view part = trim(rest.substr(0, comma));
        if (count == 4 || part.empty()) return std::nullopt;
        if (part.front() == '+') part.remove_prefix(1);
        double number = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), number);
        // Non-finite results are refused, so "inf" or "nan" parts fail even though from_chars
        // parses them.
        if (ec != std::errc() || end != part.data() + part.size() || !std::isfinite(number)) return std::nullopt;
        out[count++] = number;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // Fewer than four parts, as in "1,2,3", also fail.
    if (count != 4) return std::nullopt;
    return out;
}

}  // namespace oxd::raster
