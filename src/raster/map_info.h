#pragma once
#include <SQLiteCpp/Database.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "raster/layouts.h"

namespace oxd::raster {

// What the page learns about a map file before showing it.
struct MapInfo {
    Layout layout = Layout::SqliteDb;
    int min_zoom = 0;
    int max_zoom = 0;
    std::string mime = "image/png";
    std::optional<std::array<double, 4>> bounds;  // north, south, east, west
    bool inverted = false;                        // SQLiteDB with stored z = 17 - zoom
    bool tms = false;                             // MBTiles rows counted from the south

    nlohmann::json json() const;
};

// Inspects an opened file whose layout is known. Throws SQLite::Exception.
MapInfo inspect_map(SQLite::Database& db, Layout layout);

}  // namespace oxd::raster
