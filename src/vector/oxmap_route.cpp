/*
 * Answers oxmap requests for the shell. It parses the path, serves style assets from the active
 * pack folder or the embedded assets, and reads vector and terrain tiles from the area files in
 * vector_dir through the shared cache. Every reply goes through respond, which adds the same CORS,
 * no-store and nosniff headers. make_oxmap_route captures the sources by value in the handler it
 * returns.
 */
#include "vector/oxmap_route.h"

#include <fstream>
#include <sstream>

#include "core/fs.h"
#include "shell/common/assets.h"
#include "vector/oxmap_path.h"
#include "vector/tile_lookup.h"

namespace oxd::vector {

namespace {

constexpr const char* kProtobuf = "application/x-protobuf";
constexpr const char* kText = "text/plain";

shell::RouteResponse respond(int status, std::string content_type, std::string body) {
    shell::RouteResponse r;
    r.status = status;
    r.content_type = std::move(content_type);
    r.body = std::move(body);
    // Tiles and pack files are bytes from outside served from the page's own
    // origin: the browser must take them as the type named, never guess one
    // from their content (a "tile" that reads as HTML or script).
    r.headers = {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    return r;
}

// Chosen by extension only; anything else, .pbf included, is served as protobuf.
std::string asset_type(const std::string& name) {
    auto ends = [&](const char* ext) {
        const std::string e(ext);
        return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".json")) return "application/json";
    if (ends(".png")) return "image/png";
    return kProtobuf;
}

// The embedded table answers unknown names with the start page.
bool looks_like_page(const std::string& body) {
    // An empty or all-whitespace body does not count as a page.
    auto first = body.find_first_not_of(" \t\r\n");
    return first != std::string::npos && body[first] == '<';
}

shell::RouteResponse answer_asset(const OxmapSources& sources, const std::string& name) {
    const std::string type = asset_type(name);
    // The pack folder wins over the embedded assets. A name read from it must also pass the
    // stricter path check, and the folder callback may be unset or may return no folder.
    if (is_safe_relative_path(name) && sources.active_pack_dir) {
        if (auto dir = sources.active_pack_dir()) {
            if (auto bytes = fs::read_file(*dir / name)) return respond(200, type, std::move(*bytes));
        }
    }
    // Embedded assets are looked up under "vector/", and a body that looks like a page is treated
    // as not found.
    if (auto asset = shell::find_asset("vector/" + name); asset && !looks_like_page(asset->body)) {
        return respond(200, type, std::move(asset->body));
    }
    // Without a glyph range the renderer still draws the labels it can.
    if (name.rfind("fonts/", 0) == 0) return respond(200, kProtobuf, "");
    return respond(404, kText, "");
}

bool maps_dir_available(const OxmapSources& sources) {
    std::error_code ec;
    return std::filesystem::is_directory(sources.vector_dir, ec);
}

}  // namespace

shell::RouteResponse answer_oxmap(const OxmapSources& sources, const std::string& path) {
    auto request = parse_oxmap_path(path);
    // Only an unparsable path gets 400. Assets are served even when the maps folder is missing.
    if (!request) return respond(400, kText, "bad oxmap request");
    if (auto* asset = std::get_if<AssetRequest>(&*request)) return answer_asset(sources, asset->name);
    if (!maps_dir_available(sources)) return respond(404, kText, "no maps dir");

    if (auto* tile = std::get_if<VectorTileRequest>(&*request)) {
        try {
            auto stored = read_tile(*sources.cache, sources.vector_dir / (tile->id + ".mbtiles"), false, tile->z,
                                    tile->x, tile->y);
            // A tile missing from the file is an empty 200 protobuf body, not an error.
            if (!stored) return respond(200, kProtobuf, "");
            return respond(200, kProtobuf, vector_tile_body(*stored));
        } catch (const TileError& e) {
            const std::string text = e.what();
            // The "no file" error text gives 404; any other tile error gives 422 with its message.
            return respond(text == "нет файла" ? 404 : 422, kText, text);
        }
    }
    const auto& terrain = std::get<TerrainTileRequest>(*request);
    try {
        auto stored = read_tile(*sources.cache, sources.vector_dir / (terrain.id + "." + terrain.kind + ".mbtiles"),
                                true, terrain.z, terrain.x, terrain.y);
        // A missing terrain tile gives 204, while every tile error here gives 404.
        if (!stored) return respond(204, "image/png", "");
        return respond(200, "image/png", std::move(*stored));
    } catch (const TileError& e) {
        return respond(404, kText, e.what());
    }
}

shell::OxmapRoute make_oxmap_route(OxmapSources sources) {
    // The sources are moved into the lambda, so the route keeps its own copy for as long as it
    // lives.
    return [sources = std::move(sources)](const std::string& path) { return answer_oxmap(sources, path); };
}

}  // namespace oxd::vector
