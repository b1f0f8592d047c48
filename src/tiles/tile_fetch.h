#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/http_client.h"

namespace oxd::tiles {

// How one tile is requested on the page's behalf. The defaults are the
// program's; tests shorten the time-outs.
struct TileFetchOptions {
    std::chrono::milliseconds connect_timeout{8000};
    // Longest silence; a server that drips a byte now and then is cut off by
    // the whole-request limit instead.
    std::chrono::milliseconds read_timeout{15000};
    std::chrono::milliseconds total_timeout{60000};
    long max_redirects = 5;
    std::size_t max_bytes = 2 * 1024 * 1024;
    // Set: the request stops at once, also while the server keeps silent.
    const std::atomic<bool>* cancel = nullptr;
    // Hosts besides the tile's own (same scheme, host and port) that a
    // redirect may lead to; "{s}" stands for one label ("a", "mt1").
    std::vector<std::string> redirect_hosts;
};

inline constexpr const char* kTileUserAgent = "Orvex/0.9 tile-cache";
inline constexpr const char* kTileAccept = "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8";

// Fetches one tile over http(s) and returns its body: empty, or an image by
// its first bytes. Throws CommandError; a refused status appears in the text
// as its bare decimal code, which the page uses to tell a missing tile from
// a failure. A redirect is followed only to the tile's own server or one of
// `redirect_hosts`, and every failure to connect reads the same, so a tile
// server cannot use the program to reach or probe other services.
// A caller fetching many tiles passes its own client to keep connections.
std::string fetch_tile_bytes(const std::string& url, const TileFetchOptions& options = {},
                             http::Client* client = nullptr);

// Fetches many tiles at once with `workers` parallel connections; each
// answer is the body, or nullopt for a tile that failed for any reason. A
// composed download asks for the layers of many tiles in one call instead
// of one page request per layer and tile.
std::vector<std::optional<std::string>> fetch_tile_batch(const std::vector<std::string>& urls, int workers = 8,
                                                         const TileFetchOptions& options = {});

// Runs `work` on as many threads as `workers`, the calling one among them,
// but no more than there are `items` to share out.
void run_workers(std::size_t items, int workers, const std::function<void()>& work);

}  // namespace oxd::tiles
