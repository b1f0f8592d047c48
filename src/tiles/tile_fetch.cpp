#include "tiles/tile_fetch.h"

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

}  // namespace oxd::tiles
