#pragma once
#include <SQLiteCpp/Database.h>

#include <array>
#include <optional>
#include <string>

namespace oxd::raster {

// The two layouts a map file can have.
enum class Layout { SqliteDb, MbTiles };

// The zoom convention of a SQLiteDB file: stored z = 17 - zoom ("locus",
// inverted) or stored z = zoom ("osmand", plain).
inline constexpr int kInvertedBase = 17;

// What a file of neither layout (or no plain database of tables) is told.
inline constexpr const char* kUnknownLayoutText = "Неизвестная структура SQLite/MBTiles";
int stored_level(int zoom, bool inverted);

// The writer formats and whether they invert the zoom; nullopt for others.
std::optional<bool> format_inverts(const std::string& format);

// Which layout an opened file has, by the columns of its `tiles` table; a
// file whose first tile is no raster image is refused. Throws CommandError
// with the refusal text, SQLite::Exception as it stands.
Layout recognise_layout(SQLite::Database& db);

struct ZoomConvention {
    bool inverted = true;
    int min_zoom = 0;
    int max_zoom = 0;
};

// Detects the convention of a SQLiteDB file from its tiles alone: the `info`
// table of files from other programs cannot be trusted. Throws
// SQLite::Exception.
ZoomConvention detect_zoom_convention(SQLite::Database& db);

// The MBTiles metadata value of `name` (case-insensitive), nullopt when
// absent. Throws SQLite::Exception.
std::optional<std::string> mbtiles_metadata(SQLite::Database& db, const std::string& name);

// "xyz" only for a scheme of exactly those three letters in any case.
bool mbtiles_scheme_is_xyz(const std::optional<std::string>& scheme);
// The image type a `format` metadata value names.
std::string mbtiles_format_mime(const std::optional<std::string>& format);
// An integer with an optional sign and nothing else.
std::optional<int> parse_metadata_zoom(const std::optional<std::string>& value);
// West, south, east, north when the value holds exactly four numbers.
std::optional<std::array<double, 4>> parse_metadata_bounds(const std::optional<std::string>& value);

}  // namespace oxd::raster
