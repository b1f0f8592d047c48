/*
 * Describes the area maps stored in a folder as JSON, and decides whether a local file has to be
 * downloaded again. list_local_maps scans the folder for `<id>.mbtiles` and `<id>.mbtiles.part`
 * names. Each finished area is described by map_record from the metadata table of its database,
 * its size, its time and its `.sha256` sidecar, together with its `.dem` and `.slope` companions.
 * needs_download compares the size and the sidecar digest with the remote record. Without a
 * sidecar it hashes the whole file and then writes the sidecar, so the next check is quick.
 */
#include "vector/local_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "core/fs.h"
#include "core/outside_database.h"
#include "core/sha256.h"
#include "vector/area_id.h"
#include "vector/connection_cache.h"
#include "vector/file_times.h"
#include "vector/file_transfer.h"

namespace oxd::vector {

namespace {

// Takes the path by value, so the caller's path is left untouched; "a.mbtiles" with ".sha256"
// gives "a.mbtiles.sha256".
std::filesystem::path with_suffix(std::filesystem::path p, const char* suffix) {
    p += suffix;
    return p;
}

// The whole text must parse; only trailing spaces or tabs may follow the number. NaN is refused.
// For example "12 " gives 12 and "12x" gives nullopt.
std::optional<double> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
    if (end == text.c_str() || *end != '\0' || std::isnan(v)) return std::nullopt;
    return v;
}

nlohmann::json zoom(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    auto v = number(*text);
    if (!v) return nullptr;
    // The value is truncated and then clamped so the cast stays in range: "14.7" gives 14 and
    // "1e12" gives INT32_MAX.
    const double clamped = std::clamp(std::trunc(*v), double(INT32_MIN), double(INT32_MAX));
    return static_cast<std::int32_t>(clamped);
}

nlohmann::json bounds(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    nlohmann::json out = nlohmann::json::array();
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        auto comma = text->find(',', start);
        // The first three pieces must end at a comma and the fourth must not. So "1,2,3,4" gives
        // [1,2,3,4], while "1,2,3" and "1,2,3,4,5" give null.
        if ((i < 3) == (comma == std::string::npos)) return nullptr;
        auto v = number(text->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!v) return nullptr;
        out.push_back(*v);
        start = comma + 1;
    }
    return out;
}

// opened tells whether the file was read as a database at all; values holds the chosen metadata
// rows.
struct Metadata {
    bool opened = false;
    std::map<std::string, std::string> values;
    std::optional<std::string> get(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

// An area file the program did not make itself: one that is no plain
// database of tables opens, but holds no metadata (so it is no vector map).
Metadata read_metadata(const std::filesystem::path& path) {
    // A file refused by check_area_database is still marked opened with no values, so map_record
    // reports it as no vector map and not as unopenable. Any SQLite exception leaves opened false.
    Metadata m;
    try {
        OutsideDatabaseLimits limits;
        limits.no_mutex = true;
        OutsideDatabase db(path, limits);
        try {
            check_area_database(db);
        } catch (const OutsideDatabaseRefused&) {
            m.opened = true;
            return m;
        }
        // Only the values a record shows: a file may hold any number of others.
        SQLite::Statement q(db, "SELECT name, value FROM metadata WHERE name IN ('name', 'format', 'bounds', 'minzoom', 'maxzoom')");
        while (q.executeStep()) {
            // Rows with a null name or value are skipped, and for a repeated name the last row
            // read wins.
            if (!q.getColumn(0).isNull() && !q.getColumn(1).isNull()) {
                m.values[q.getColumn(0).getString()] = q.getColumn(1).getString();
            }
        }
        m.opened = true;
    } catch (const SQLite::Exception&) {
        m.values.clear();
    }
    return m;
}

nlohmann::json sha_or_null(const std::filesystem::path& path) {
    auto s = read_sidecar(path);
    return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

nlohmann::json terrain_record(const std::filesystem::path& path) {
    std::error_code ec;
    // Null when the companion file does not exist.
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    auto meta = read_metadata(path);
    return {{"size", std::filesystem::file_size(path, ec)},
            {"modified", unix_mtime_or_null(path)},
            {"sha256", sha_or_null(path)},
            {"minZoom", zoom(meta.get("minzoom"))},
            {"maxZoom", zoom(meta.get("maxzoom"))}};
}

nlohmann::json map_record(const std::filesystem::path& dir, const std::string& id) {
    const auto path = dir / (id + ".mbtiles");
    auto meta = read_metadata(path);
    std::error_code ec;
    nlohmann::json error = nullptr;
    // An unopenable file outranks a wrong format. A missing "format" value also counts as no
    // vector map.
    if (!meta.opened) {
        error = "файл не открывается";
    } else if (meta.get("format") != std::optional<std::string>("pbf")) {
        error = "это не векторная карта";
    }
    auto name = meta.get("name");
    return {{"id", id},
            {"name", name ? nlohmann::json(*name) : nlohmann::json(nullptr)},
            {"size", std::filesystem::file_size(path, ec)},
            {"modified", unix_mtime_or_null(path)},
            {"sha256", sha_or_null(path)},
            {"bounds", bounds(meta.get("bounds"))},
            {"minZoom", zoom(meta.get("minzoom"))},
            {"maxZoom", zoom(meta.get("maxzoom"))},
            {"dem", terrain_record(dir / (id + ".dem.mbtiles"))},
            {"slope", terrain_record(dir / (id + ".slope.mbtiles"))},
            {"error", error}};
}

bool strip(std::string& name, const std::string& suffix) {
    // The name must be strictly longer than the suffix, so a bare ".mbtiles" never yields an empty
    // id.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    name.resize(name.size() - suffix.size());
    return true;
}

}  // namespace

std::optional<std::string> read_sidecar(const std::filesystem::path& file) {
    // The sidecar text is trimmed and lower-cased before it is checked, so upper-case hex or a
    // trailing newline still reads as valid.
    auto text = ascii_lower(trimmed_file_text(with_suffix(file, ".sha256")));
    if (!is_sha256_hex(text)) return std::nullopt;
    return text;
}

void write_sidecar(const std::filesystem::path& file, const std::string& sha256) {
    const auto sidecar = with_suffix(file, ".sha256");
    try {
        // Failure is only logged; callers carry on as if the sidecar were written.
        fs::write_file_durably(sidecar, sha256);
    } catch (const std::exception& e) {
        spdlog::warn("Orvex Maps: не записан {}: {}", sidecar.string(), e.what());
    }
}

bool needs_download(const RemoteFile& remote, const std::filesystem::path& path, const std::function<void()>& on_hash) {
    std::error_code ec;
    // Checks run from cheapest to dearest: existence, then size, then the sidecar, which alone
    // decides without hashing, and only then a full hash.
    if (!std::filesystem::is_regular_file(path, ec)) return true;
    if (std::filesystem::file_size(path, ec) != remote.size || ec) return true;
    if (auto sidecar = read_sidecar(path)) return *sidecar != remote.sha256;
    if (on_hash) on_hash();
    Sha256 hash;
    try {
        read_file_in_pieces(path, [&](std::string_view piece) { hash.update(piece); });
    } catch (const std::system_error&) {
        return true;
    }
    if (hash.hex_digest() != remote.sha256) return true;
    write_sidecar(path, remote.sha256);
    return false;
}

nlohmann::json list_local_maps(const std::filesystem::path& dir) {
    std::vector<std::string> ids;
    nlohmann::json partial = nlohmann::json::object();
    std::error_code ec;
    // With an unreadable folder the iterator is left at its end and the listing is empty.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        std::error_code fec;
        if (!entry.is_regular_file(fec)) continue;
        std::string stem = name;
        if (strip(stem, ".mbtiles.part")) {
            // partial maps an id to the byte size of its part, e.g. a 4096-byte "a.mbtiles.part"
            // gives partial["a"] = 4096 when "a" passes is_area_id.
            if (is_area_id(stem)) partial[stem] = entry.file_size(fec);
        } else if (strip(stem, ".mbtiles") && is_area_id(stem)) {
            ids.push_back(stem);
        }
    }
    // Sorted, so the order of maps does not depend on the order the folder is read in.
    std::sort(ids.begin(), ids.end());
    nlohmann::json maps = nlohmann::json::array();
    for (const auto& id : ids) maps.push_back(map_record(dir, id));
    return {{"dir", dir.string()}, {"maps", std::move(maps)}, {"partial", std::move(partial)}};
}

}  // namespace oxd::vector
