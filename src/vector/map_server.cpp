#include "vector/map_server.h"

namespace oxd::vector {

MapServer::MapServer(const Settings& settings) : base_(settings.text("/hosts/mapServer")) {}

std::string MapServer::url(const std::string& path) const {
    std::string base = base_;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/maps/v1/" + path;
}

http::Request MapServer::request(const std::string& path) const {
    http::Request r;
    r.url = url(path);
    r.headers = {{"User-Agent", "Orvex-Desktop"}, {"Cache-Control", "no-cache"}};
    r.connect_timeout = std::chrono::seconds(15);
    r.read_timeout = std::chrono::seconds(30);
    // The catalogue, the style pack's manifest and files are a few MB at
    // most; an area file sets a limit after its size.
    r.total_timeout = std::chrono::minutes(5);
    return r;
}

}  // namespace oxd::vector
