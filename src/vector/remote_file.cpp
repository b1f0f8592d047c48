/*
 * Turns catalogue JSON entries into checked download descriptions. parse_remote_file validates one
 * object's name, size and checksum, and uses is_safe_file_name for the name. area_files applies it
 * to an area's main file and to each usable terrain element, and pairs every result with its local
 * file name.
 */
#include "vector/remote_file.h"

#include "core/sha256.h"

namespace oxd::vector {

bool is_safe_file_name(const std::string& file) {
    // A name may start with a letter, digit, hyphen or underscore and has at most 128 bytes;
    // "a..b" still fails below even though each of its characters is allowed.
    if (file.empty() || file.size() > 128 || file.front() == '.') return false;
    if (file.find("..") != std::string::npos) return false;
    for (char c : file) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<RemoteFile> parse_remote_file(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto file = entry.find("file");
    auto size = entry.find("size");
    auto sha = entry.find("sha256");
    if (file == entry.end() || !file->is_string() || !is_safe_file_name(file->get<std::string>())) return std::nullopt;
    if (size == entry.end() || !size->is_number_integer()) return std::nullopt;
    // Negative integers are read as signed and rejected like zero, so a value such as -1 never
    // wraps into a huge unsigned size before the limit check.
    if (size->is_number_unsigned() ? size->get<std::uint64_t>() == 0 : size->get<std::int64_t>() <= 0) {
        return std::nullopt;
    }
    if (size->get<std::uint64_t>() > kMaxAreaFileSize) return std::nullopt;
    if (sha == entry.end() || !sha->is_string() || !is_sha256_hex(sha->get<std::string>())) return std::nullopt;
    return RemoteFile{file->get<std::string>(), size->get<std::uint64_t>(), ascii_lower(sha->get<std::string>())};
}

std::optional<std::vector<AreaFile>> area_files(const std::string& id, const nlohmann::json& entry) {
    auto main = parse_remote_file(entry);
    if (!main) return std::nullopt;
    std::vector<AreaFile> files{{*main, id + ".mbtiles"}};
    auto terrain = entry.find("terrain");
    if (terrain == entry.end() || !terrain->is_array()) return files;
    for (const auto& element : *terrain) {
        if (!element.is_object()) continue;
        auto kind = element.value("kind", nlohmann::json());
        // An element of any other kind, or one whose file fails parsing, is skipped without
        // failing the area; kind "dem" for area x is stored as x.dem.mbtiles.
        if (kind != "dem" && kind != "slope") continue;
        auto remote = parse_remote_file(element);
        if (!remote) continue;
        files.push_back({*remote, id + "." + kind.get<std::string>() + ".mbtiles"});
    }
    return files;
}

}  // namespace oxd::vector
