/*
 * Serves offline raster tiles at an in-app address. answer_raster_tile parses "/z/x/y?path=…",
 * resolves and scope-checks the map path, then reads through the guarded map cache and maps each
 * outcome to an HTTP status. read_page_tile and read_cached_tile are the same read with and
 * without the scope check. make_raster_tile_route wraps answer_raster_tile in a callable that
 * keeps the cache alive through its shared pointer.
 */
#include "raster/tile_route.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <string_view>

#include "core/command_error.h"
#include "core/fs.h"
#include "core/url.h"
#include "raster/image_type.h"
#include "raster/map_paths.h"
#include "raster/tile_reader.h"

namespace oxd::raster {

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";

struct TileAddress {
    std::int64_t z = 0, x = 0, y = 0;
    std::string path;
};

// Every response, whether image or error, carries these two headers; nosniff holds the web view to
// the declared content type.
shell::RouteResponse respond(int status, std::string content_type, std::string body) {
    shell::RouteResponse r;
    r.status = status;
    r.content_type = std::move(content_type);
    r.body = std::move(body);
    // The file may be rewritten by a download while it is shown.
    r.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    return r;
}

// 1 to 10 decimal digits; the reader itself refuses what lies off the grid.
std::optional<std::int64_t> number(std::string_view s) {
    // At most ten digits keeps the value below 10^10, so v cannot overflow int64.
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// "/<z>/<x>/<y>?...path=<escaped>..." with the first `path` parameter.
std::optional<TileAddress> parse_address(std::string_view target) {
    const auto question = target.find('?');
    std::string_view route = target.substr(0, question);
    std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
    if (route.empty() || route.front() != '/') return std::nullopt;
    route.remove_prefix(1);
    std::optional<std::int64_t> parts[3];
    for (int i = 0; i < 3; ++i) {
        const auto slash = route.find('/');
        // Requiring a slash after z and x but none after y rejects both too few and too many
        // parts. For example, "/1/2" fails at the second part and "/1/2/3/4" fails at the third.
        if ((i < 2) == (slash == std::string_view::npos)) return std::nullopt;
        parts[i] = number(route.substr(0, slash));
        if (!parts[i]) return std::nullopt;
        route = i < 2 ? route.substr(slash + 1) : std::string_view{};
    }
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Only an item that starts with "path=" matches, so names like "xpath=" are skipped.
        if (item.rfind("path=", 0) != 0) continue;
        TileAddress address{*parts[0], *parts[1], *parts[2], percent_decode(item.substr(5))};
        // An empty decoded path makes the whole address malformed; no later path= item is tried.
        if (address.path.empty()) return std::nullopt;
        return address;
    }
    return std::nullopt;
}

}  // namespace

std::string read_page_tile(const Context& context, Guarded<OfflineMapCache>& maps, const std::filesystem::path& path,
                           std::int64_t x, std::int64_t y, std::int64_t zoom) {
    check_map_source(context, path);
    return read_cached_tile(maps, path, x, y, zoom);
}

// The open and the read happen together inside one call of maps.with.
std::string read_cached_tile(Guarded<OfflineMapCache>& maps, const std::filesystem::path& path, std::int64_t x,
                             std::int64_t y, std::int64_t zoom) {
    // read_tile refuses an oversized tile before reading it.
    return maps.with([&](OfflineMapCache& m) { return read_tile(m.open(path), x, y, zoom); });
}

shell::RouteResponse answer_raster_tile(const Context& context, Guarded<OfflineMapCache>& maps,
                                        const std::string& target) {
    const auto address = parse_address(target);
    if (!address) return respond(400, kText, "Неверный адрес тайла");
    // The checks of read_page_tile, apart: a refusal is told from a file
    // that cannot be read.
    std::filesystem::path path;
    // page_path and check_map_source both report through CommandError, so an unusable path and an
    // out-of-scope path both answer 403.
    try {
        path = fs::page_path(address->path);
        check_map_source(context, path);
    } catch (const CommandError& e) {
        return respond(403, kText, e.what());
    }
    try {
        std::string image = read_cached_tile(maps, path, address->x, address->y, address->z);
        // An empty string is the reader's result for a missing tile, so it maps to 204 with no
        // content type.
        if (image.empty()) return respond(204, "", "");
        // The type comes from the image's own leading bytes, not from the map file.
        const std::string type(detect_image_type(image));
        return respond(200, type, std::move(image));
    } catch (const CommandError& e) {
        return respond(422, kText, e.what());
    } catch (const std::exception& e) {
        spdlog::error("offline tile {} failed: {}", target, e.what());
        return respond(500, kText, "internal error");
    }
}

shell::RasterTileRoute make_raster_tile_route(const Context& context, std::shared_ptr<Guarded<OfflineMapCache>> maps) {
    // The lambda holds the cache through the shared pointer, but it captures context by reference,
    // so the context must outlive the route.
    return [&context, maps = std::move(maps)](const std::string& target) {
        return answer_raster_tile(context, *maps, target);
    };
}

}  // namespace oxd::raster
