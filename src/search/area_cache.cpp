/*
 * Reads and writes the JSON cache files kept beside area databases, and stamps a database with its
 * size and modification time, which callers compare with the stamp saved in a cache.
 */
#include "search/area_cache.h"

#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

#include "core/fs.h"
#include "core/json_depth.h"
#include "vector/file_times.h"

namespace oxd::search {

std::optional<FileStamp> file_stamp(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // A missing or unreadable file, or an unknown modification time, gives no stamp, and callers
    // then treat the area as absent.
    if (ec) return std::nullopt;
    const auto modified = vector::unix_mtime(file);
    if (!modified) return std::nullopt;
    return FileStamp{size, *modified};
}

std::optional<std::string> read_cache_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

std::optional<nlohmann::json> read_cache_json(const std::filesystem::path& file) {
    const auto text = read_cache_text(file);
    if (!text) return std::nullopt;
    return parse_outside_json(*text);
}

void write_cache_json(const std::filesystem::path& file, const nlohmann::json& content) {
    // The temporary `<name>.tmp` sits in the same folder, and the target is replaced only after
    // the whole write succeeded, so a failed write leaves the previous cache in place.
    const auto tmp = std::filesystem::path(file).concat(".tmp");
    try {
        // Names come from map files: never let a stray byte fail the write.
        fs::write_file_durably(tmp, content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        fs::replace_file(tmp, file);
    } catch (const std::exception& e) {
        spdlog::warn("cache {} not written: {}", file.filename().string(), e.what());
        std::error_code ec;
        // Removing the leftover temporary keeps a failed write from leaving files behind; an error
        // from the removal itself is ignored.
        std::filesystem::remove(tmp, ec);
    }
}

}  // namespace oxd::search
