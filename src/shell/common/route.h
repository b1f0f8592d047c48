#pragma once
#include <functional>
#include <map>
#include <string>

namespace oxd::shell {

// An answer to a GET that both front doors can give: the window's custom
// scheme and the serve door's HTTP route speak the same responses.
struct RouteResponse {
    int status = 404;
    std::string content_type = "text/plain; charset=utf-8";
    std::map<std::string, std::string> headers;
    std::string body;
};

// Serves the `oxmap` URLs: `path` is what follows the scheme's root (or
// "/oxmap" in serve mode), starting with "/", query included.
using OxmapRoute = std::function<RouteResponse(const std::string& path)>;

// Serves the offline raster tiles of the page's map files: `path` is what
// follows the window's `oxraster` scheme root (or "/oxraster" in serve
// mode), starting with "/", query included.
using RasterTileRoute = std::function<RouteResponse(const std::string& path)>;

}  // namespace oxd::shell
