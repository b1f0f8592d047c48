#pragma once
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace oxd::raster {

// What every writer command answers once the registry's lock is unusable.
inline constexpr const char* kWriterLockText = "writer lock";

// The open map files the page streams composed tiles into, by handle. Held
// behind one lock for every open, put and close: two writers never create or
// write files at the same time.
class WriterRegistry {
public:
    // Checks the arguments, refuses a path another writer holds, creates the
    // file and returns its handle (handles start at 1 and are never reused).
    std::uint64_t open(const std::filesystem::path& path, const std::string& format, std::int64_t min_zoom,
                       std::int64_t max_zoom);
    // Stores a whole batch in one transaction or nothing of it; returns how
    // many tiles were new.
    std::int64_t put(std::uint64_t handle, std::string_view batch);
    // Ends the writer; the file stays only when kept and not empty. Returns
    // the tiles in the file (0 when it was removed).
    std::int64_t close(std::uint64_t handle, bool keep);

    // Argument checks of open that need no lock.
    static void check_open_arguments(const std::string& path, const std::string& format, std::int64_t min_zoom,
                                     std::int64_t max_zoom);

private:
    struct Writer {
        std::unique_ptr<SQLite::Database> db;
        std::unique_ptr<SQLite::Statement> insert;  // cached across puts
        std::filesystem::path path;
        std::string format;
    };
    std::uint64_t next_handle_ = 1;
    std::map<std::uint64_t, Writer> writers_;
};

}  // namespace oxd::raster
