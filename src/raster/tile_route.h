#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/guarded.h"
#include "raster/map_cache.h"
#include "shell/common/route.h"

namespace oxd::raster {

// The stored image of tile (x, y, zoom) of a map file the page may read,
// empty when the file has none: the scope check and the read that the
// read_offline_tile command and the image route share. Throws CommandError.
std::string read_page_tile(const Context& context, Guarded<OfflineMapCache>& maps, const std::filesystem::path& path,
                           std::int64_t x, std::int64_t y, std::int64_t zoom);

// The same read without the scope check, for a caller that made it.
std::string read_cached_tile(Guarded<OfflineMapCache>& maps, const std::filesystem::path& path, std::int64_t x,
                             std::int64_t y, std::int64_t zoom);

// Offline raster tiles as plain image addresses, so the web view loads a
// map's tiles in parallel like any other images instead of one bridge call,
// byte copy and blob per tile. `target` is "/<z>/<x>/<y>?path=<map file,
// percent-encoded>" (other query parameters are the door's). Answers 200
// with the image (typed by its signature), 204 for a tile the file does not
// have, 400 for a malformed address, 403 for a file outside the page's
// scope and 422 with the reader's text for a file it cannot read. The bytes
// come from files of other programs: never sniffed, never kept.
shell::RouteResponse answer_raster_tile(const Context& context, Guarded<OfflineMapCache>& maps,
                                        const std::string& target);

shell::RasterTileRoute make_raster_tile_route(const Context& context, std::shared_ptr<Guarded<OfflineMapCache>> maps);

}  // namespace oxd::raster
