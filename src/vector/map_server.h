#pragma once
#include <string>

#include "core/http_client.h"
#include "core/settings.h"

namespace oxd::vector {

// The maker's map server: its host is a setting, the paths below it are fixed.
// Every request goes out with the same client settings.
class MapServer {
public:
    explicit MapServer(const Settings& settings);
    explicit MapServer(std::string base) : base_(std::move(base)) {}

    // `path` below "maps/v1/", e.g. "maps.json" or "style/manifest.json".
    std::string url(const std::string& path) const;
    http::Request request(const std::string& path) const;

private:
    std::string base_;
};

}  // namespace oxd::vector
