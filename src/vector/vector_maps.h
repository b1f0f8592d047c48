#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/events.h"
#include "shell/common/route.h"
#include "vector/connection_cache.h"
#include "vector/download_table.h"
#include "vector/file_transfer.h"
#include "vector/map_server.h"

namespace oxd::vector {

// The shared state of the vector maps: one per process, handed to the five
// commands and to the `oxmap` route.
class VectorMaps {
public:
    static constexpr std::uint64_t kUnattendedLimit = 1ULL << 30;
    // Kept free beside a download: the disk is never filled to the last byte.
    static constexpr std::uint64_t kSpaceMargin = 256ULL << 20;

    struct Options {
        TransferOptions transfer;
        std::chrono::milliseconds progress_interval{250};
        ConnectionCache::Options cache;
        // What a download the user did not ask for (the overview, fetched
        // by itself at start) may bring at most.
        std::uint64_t unattended_limit = kUnattendedLimit;
        // Free bytes for the folder; nullopt when unknown. The system's
        // figure unless a test names its own.
        std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
    };

    VectorMaps(std::filesystem::path vector_dir, MapServer server, Events* events)
        : VectorMaps(std::move(vector_dir), std::move(server), events, Options{}) {}
    VectorMaps(std::filesystem::path vector_dir, MapServer server, Events* events, Options options);

    nlohmann::json catalogue();
    nlohmann::json local() const;
    // Null when every file of the area is on disk and verified. An
    // unattended download is held to `unattended_limit`, and what it left
    // unfinished is removed when it is stopped.
    nlohmann::json download(const std::string& id, bool unattended = false);
    void cancel(const std::string& id);
    void remove(const std::string& id);

    // The `oxmap` URLs over these files; `active_pack_dir` names the folder
    // of the active downloaded style pack.
    shell::OxmapRoute route(std::function<std::optional<std::filesystem::path>()> active_pack_dir);

    ConnectionCache& cache() { return cache_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    void require_dir() const;
    void emit(const std::string& id, const char* phase, std::uint64_t done, std::uint64_t total,
              const nlohmann::json& message) const;
    std::vector<std::filesystem::path> databases(const std::string& id) const;

    std::filesystem::path dir_;
    MapServer server_;
    Events* events_;
    Options options_;
    ConnectionCache cache_;
    DownloadTable downloads_;
};

}  // namespace oxd::vector
