#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/events.h"
#include "raster/download_jobs.h"
#include "tiles/tile_fetch.h"

namespace oxd::raster {

// The tiles one download may ask for unless the setting offline.maxTiles
// says otherwise.
inline constexpr std::int64_t kDefaultMaxTiles = 5'000'000;

struct TileRange {
    std::int64_t z = 0, x_min = 0, x_max = 0, y_min = 0, y_max = 0;
};

struct DownloadRequest {
    std::string path;
    std::string url_template;
    std::vector<std::string> subdomains;
    bool tms = false;
    std::string format;
    std::int64_t min_zoom = 0;
    std::int64_t max_zoom = 0;
    std::vector<TileRange> ranges;
    std::vector<LatLng> polygon;  // fewer than 3 points: no polygon
    std::int64_t total = 0;
};

// Decodes the page's `request` object; a missing or mistyped key is refused
// with the bridge decoder's text.
DownloadRequest parse_download_request(const nlohmann::json& request);

// The argument checks of a download, in the order the page's messages expect,
// then the size: the tile rectangles may hold at most `max_tiles` tiles.
void check_download_request(const DownloadRequest& request, std::int64_t max_tiles = kDefaultMaxTiles);

// What a request beyond the limit is told.
std::string too_many_tiles_text(std::int64_t max_tiles);

struct DownloadProgress {
    std::int64_t done = 0, total = 0, saved = 0, errors = 0, bytes = 0;
    bool finished = false;
    bool aborted = false;
    nlohmann::json json() const;
};

struct DownloadOptions {
    tiles::TileFetchOptions fetch;
    int workers = 8;
    int commit_every = 250;
    int progress_every = 10;
    // How long a commit waits for a reader of the file (another program
    // holding it open) before the download stops on "database is locked".
    std::chrono::milliseconds busy_timeout{5000};
};

inline constexpr const char* kProgressEvent = "offline-download-progress";

// Fetches every tile of a checked request into a new map file with parallel
// workers; one collector (the calling thread) alone writes the file. Only
// raster images are stored, anything else counts as an error. Reports
// through `events`, stops early when `cancel` is set and keeps the file
// either way. Throws CommandError.
DownloadProgress download_offline_map(const DownloadRequest& request, std::atomic<bool>& cancel, Events& events,
                                      const DownloadOptions& options = {});

}  // namespace oxd::raster
