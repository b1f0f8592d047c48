/*
 * Checks and normalises the paths the page gives for offline maps: the extension test, the folder
 * and grant rules for files the program writes, the scope rule for files it reads, and one
 * comparable spelling per target.
 */
#include "raster/map_paths.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/command_error.h"
#include "core/fs.h"

namespace oxd::raster {

namespace {

constexpr std::array<const char*, 5> kExtensions = {".sqlitedb", ".mbtiles", ".rmap", ".db", ".sqlite"};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    // Returns empty when the text is only white space; otherwise both ends are cut, so "
    // a.mbtiles\n" becomes "a.mbtiles".
    return text.substr(first, last - first + 1);
}

bool has_map_extension(const std::filesystem::path& path) {
    const std::string extension = lower(path.extension().string());
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

void check_map_target(const Context& context, const std::filesystem::path& path) {
    if (!has_map_extension(path)) {
        throw CommandError("Файл карты должен иметь расширение .sqlitedb, .mbtiles, .rmap, .db или .sqlite");
    }
    bool allowed = false;
    // A relative path is never allowed; only absolute paths are resolved and compared.
    if (path.is_absolute()) {
        const auto resolved = fs::resolve(path);
        const auto maps = fs::resolve(context.folders.maps);
        const auto vector = fs::resolve(context.folders.vector);
        allowed = fs::is_within(resolved, maps) && !fs::is_within(resolved, vector);
        // A granted location allows the file even inside the vector map folder, which the maps
        // folder rule excludes.
        for (const auto& granted : context.scope.granted()) {
            allowed = allowed || fs::is_within(resolved, granted);
        }
    }
    if (!allowed) throw CommandError("Файл карты можно сохранить только в папке карт или в месте, выбранном в диалоге");
}

void check_map_source(const Context& context, const std::filesystem::path& path) {
    if (!context.scope.allows(path)) throw CommandError("Нет доступа к файлу карты");
}

std::string normalised_map_path(const std::filesystem::path& path) {
    std::string text = path.string();
    std::replace(text.begin(), text.end(), '\\', '/');
    std::filesystem::path p(text);
    std::error_code ec;
    // Only an existing parent folder is made canonical. Otherwise, or when that fails, the text
    // keeps its slash-replaced spelling before lower-casing.
    if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
        auto folder = std::filesystem::canonical(p.parent_path(), ec);
        if (!ec) text = (folder / p.filename()).string();
    }
    return lower(text);
}

}  // namespace oxd::raster
