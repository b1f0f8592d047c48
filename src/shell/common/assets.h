#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace oxd::shell {

// The UI files compiled into the program (Brotli-compressed at build time).
struct Asset {
    std::string path;
    std::string mime;
    std::string body;  // decompressed
};

// `path` without a leading slash ("index.html", "js/backend.js"); an empty
// path means the start page.
std::optional<Asset> find_asset(std::string_view path);

// The same file as it is stored: Brotli bytes a browser that accepts them
// can be sent as they are, without a decompression per request.
struct PackedAsset {
    std::string_view path;
    std::string_view mime;
    std::string_view brotli;
    std::size_t size = 0;  // decompressed
};
std::optional<PackedAsset> find_packed_asset(std::string_view path);
std::size_t asset_count();

}  // namespace oxd::shell
