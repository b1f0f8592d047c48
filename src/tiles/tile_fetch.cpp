#include "tiles/tile_fetch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "core/command_error.h"
#include "core/http_client.h"
#include "core/url.h"

namespace oxd::tiles {

std::string fetch_tile_bytes(const std::string& url, const TileFetchOptions& options, http::Client* client) {
    auto parsed = parse_url(url);
    if (!parsed) throw CommandError("Некорректный URL тайла");
    if (parsed->scheme != "http" && parsed->scheme != "https") {
        throw CommandError("Разрешены только http/https тайлы");
    }

    http::Request request;
    request.url = url;
    request.headers = {{"User-Agent", kTileUserAgent}, {"Accept", kTileAccept}};
    request.connect_timeout = options.connect_timeout;
    request.read_timeout = options.read_timeout;
    request.total_timeout = options.total_timeout;
    request.max_redirects = options.max_redirects;
    request.body_only_on_success = true;
    request.body_limit = options.max_bytes;
    request.cancel = options.cancel;

    http::Response response;
    try {
        response = client != nullptr ? client->get(request) : http::get(request);
    } catch (const http::Error& e) {
        throw CommandError(std::string("Не удалось загрузить тайл: ") + e.what());
    }
    if (!http::is_success(response.status)) {
        throw CommandError("Не удалось загрузить тайл: HTTP " + std::to_string(response.status));
    }
    if (response.over_limit) throw CommandError("Тайл слишком большой");
    return std::move(response.body);
}

std::vector<std::optional<std::string>> fetch_tile_batch(const std::vector<std::string>& urls, int workers,
                                                         const TileFetchOptions& options) {
    std::vector<std::optional<std::string>> out(urls.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        http::Client client;  // keeps its connection from tile to tile
        for (std::size_t i = next++; i < urls.size(); i = next++) {
            try {
                out[i] = fetch_tile_bytes(urls[i], options, &client);
            } catch (const std::exception&) {
                // A failed tile is only missing from the answer.
            }
        }
    };
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(1, workers)), urls.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < count; ++i) threads.emplace_back(work);
    if (count > 0) work();
    for (auto& t : threads) t.join();
    return out;
}

}  // namespace oxd::tiles
