/*
 * Reads a file's last write time, converts it from the filesystem clock to the system clock, and
 * truncates it to whole Unix seconds; an unreadable or missing file gives nullopt, or JSON null.
 */
#include "vector/file_times.h"

#include <chrono>

namespace oxd::vector {

std::optional<std::int64_t> unix_mtime(const std::filesystem::path& path) {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

nlohmann::json unix_mtime_or_null(const std::filesystem::path& path) {
    auto t = unix_mtime(path);
    return t ? nlohmann::json(*t) : nlohmann::json(nullptr);
}

}  // namespace oxd::vector
