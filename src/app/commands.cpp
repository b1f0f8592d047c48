#include "app/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <set>

#include "core/fs.h"
#include "core/guarded.h"
#include "raster/map_cache.h"
#include "raster/map_grants.h"
#include "raster/map_paths.h"
#include "raster/native_download.h"
#include "raster/outline.h"
#include "raster/tile_batch.h"
#include "raster/tile_route.h"
#include "raster/writer.h"
#include "search/address_search.h"
#include "search/places.h"
#include "session/state_file.h"
#include "shell/common/assets.h"
#include "shell/common/map_viewer.h"
#include "stylepack/style_packs.h"
#include "tiles/tile_compose.h"
#include "tiles/tile_fetch.h"
#include "vector/vector_maps.h"
#include "voice/voice_input.h"

namespace oxd::app {

using bridge::Call;
using bridge::Json;
using bridge::Runs;

namespace {

// SQLite creates a map file through a link at its name, wherever the link
// points; a link there that leads nowhere would not show in the scope check
// (which resolves only what exists), so it is refused like a place outside.
// Returns the form the check looked at: folders are created and the file
// written there, never along the path as given, whose "missing/../.." steps
// would create folders outside on the way.
std::string check_new_map_file(const Context& ctx, const std::string& path) {
    fs::page_path(path);
    raster::check_map_target(ctx, path);
    const std::filesystem::path checked = fs::resolve(path);
    struct stat info {};
    if (::lstat(checked.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        throw CommandError("Файл карты можно сохранить только в папке карт или в месте, выбранном в диалоге");
    }
    return checked.string();
}

// The hosts of the tile servers the settings name ("{s}" kept as it
// stands): a tile server may move a tile to one of them.
std::vector<std::string> tile_server_hosts(const Settings& settings) {
    std::vector<std::string> hosts;
    const auto& all = settings.json();
    auto servers = all.find("tileHosts");
    if (servers == all.end() || !servers->is_object()) return hosts;
    for (const auto& address : *servers) {
        if (!address.is_string()) continue;
        std::string text = address.get<std::string>();
        const auto scheme = text.find("://");
        if (scheme == std::string::npos) continue;
        text = text.substr(scheme + 3);
        text = text.substr(0, text.find_first_of("/:?#"));
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (!text.empty()) hosts.push_back(text);
    }
    return hosts;
}

// Raster map files: the writer registry, the cache of files open for reading
// and the cancel flag of the one native download, shared by their commands;
// the answer is the image route of the same open files.
shell::RasterTileRoute register_raster_commands(bridge::Registry& r, Context& ctx) {
    auto writers = std::make_shared<Guarded<raster::WriterRegistry>>(raster::kWriterLockText);
    auto maps = std::make_shared<Guarded<raster::OfflineMapCache>>(raster::kMapCacheLockText);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    using RunningBatches = std::set<std::shared_ptr<std::atomic<bool>>>;
    auto batches = std::make_shared<Guarded<RunningBatches>>("tile batch lock");
    auto grants = std::make_shared<raster::MapGrants>(ctx.folders.local / "offline-map-grants.json");
    grants->restore(ctx.scope);

    r.add("offline_writer_open", Runs::OnWorker, [&ctx, writers](const Call& c) {
        const auto path = c.path("path").string();
        const auto format = c.str("format");
        const auto min_zoom = c.integer("zMin");
        const auto max_zoom = c.integer("zMax");
        raster::WriterRegistry::check_open_arguments(path, format, min_zoom, max_zoom);
        const auto checked = check_new_map_file(ctx, path);
        return Json(writers->with([&](raster::WriterRegistry& w) { return w.open(checked, format, min_zoom, max_zoom); }));
    });
    r.add("offline_writer_put", Runs::OnWorker, [writers](const Call& c) {
        // A JSON call carries no headers: it can only be a page that sent the
        // batch the wrong way.
        if (!c.raw()) throw CommandError("Ожидались двоичные данные тайлов");
        const auto handle = raster::parse_writer_handle(c.raw()->header("x-ox-writer"));
        const std::string& body = c.raw()->bytes;
        return Json(writers->with([&](raster::WriterRegistry& w) { return w.put(handle, body); }));
    });
    r.add("offline_writer_close", Runs::OnWorker, [writers](const Call& c) {
        const auto handle = c.unsigned_integer("handle");
        const auto keep = c.boolean("keep");
        return Json(writers->with([&](raster::WriterRegistry& w) { return w.close(handle, keep); }));
    });

    r.add("download_offline_map", Runs::OnWorker, [&ctx, cancel](const Call& c) {
        cancel->store(false);
        auto request = raster::parse_download_request(c.object("request"));
        fs::page_path(request.path);
        raster::check_download_request(request, ctx.settings.integer("/offline/maxTiles", raster::kDefaultMaxTiles));
        request.path = check_new_map_file(ctx, request.path);
        return raster::download_offline_map(request, *cancel, *ctx.events).json();
    });
    // The layers of a composed download's tiles, many tiles at a time.
    // Answer: per address in order a 32-bit little-endian length and the
    // body; the length 0xFFFFFFFF (and no body) for a tile that failed. Each
    // batch has a stop flag of its own, set by the download's stop, so a
    // stop ends the batches running then and none of a later download.
    // With `compose` ({opacities: one per layer, jpeg}) the addresses are
    // the layers of each tile in turn and the answer is one entry per tile,
    // composed here: a page composing them costs many times more, on the
    // thread the download's own work needs. 0xFFFFFFFF: no layer was an
    // image; 0xFFFFFFFE: a layer this side cannot draw, the page composes it.
    r.add_bytes("fetch_tile_batch", Runs::OnWorker, [&ctx, batches](const Call& c) {
        std::vector<std::string> urls;
        for (const auto& item : c.array("urls")) urls.push_back(item.is_string() ? item.get<std::string>() : std::string());
        if (urls.size() > 512) throw CommandError("Слишком много тайлов в одном запросе");
        std::vector<double> opacities;
        bool jpeg = false;
        const bool compose = c.args().contains("compose") && !c.args()["compose"].is_null();
        if (compose) {
            const auto& layers = c.object("compose");
            if (!layers.contains("opacities") || !layers["opacities"].is_array()) throw CommandError("Не заданы слои тайла");
            for (const auto& o : layers["opacities"]) opacities.push_back(o.is_number() ? o.get<double>() : 1.0);
            jpeg = layers.contains("jpeg") && layers["jpeg"].is_boolean() && layers["jpeg"].get<bool>();
            if (opacities.empty() || opacities.size() > 16 || urls.size() % opacities.size() != 0) {
                throw CommandError("Не заданы слои тайла");
            }
        }
        auto stop = std::make_shared<std::atomic<bool>>(false);
        batches->with([&](RunningBatches& b) { b.insert(stop); });
        tiles::TileFetchOptions options;
        options.cancel = stop.get();
        options.redirect_hosts = tile_server_hosts(ctx.settings);
        std::string reply;
        auto put = [&reply](std::uint32_t length, const std::string* body) {
            for (int k = 0; k < 4; ++k) reply.push_back(static_cast<char>((length >> (8 * k)) & 0xFF));
            if (body) reply += *body;
        };
        if (compose) {
            const auto composed = tiles::fetch_and_compose_batch(urls, opacities, jpeg, 8, options);
            batches->with([&](RunningBatches& b) { b.erase(stop); });
            for (const auto& tile : composed) {
                if (tile.kind == tiles::ComposedTile::Kind::Image) put(static_cast<std::uint32_t>(tile.bytes.size()), &tile.bytes);
                else put(tile.kind == tiles::ComposedTile::Kind::Elsewhere ? 0xFFFFFFFEu : 0xFFFFFFFFu, nullptr);
            }
            return reply;
        }
        auto answers = tiles::fetch_tile_batch(urls, 8, options);
        batches->with([&](RunningBatches& b) { b.erase(stop); });
        for (const auto& body : answers) put(body ? static_cast<std::uint32_t>(body->size()) : 0xFFFFFFFFu, body ? &*body : nullptr);
        return reply;
    });
    r.add("cancel_offline_map_download", Runs::OnReceiver, [cancel, batches](const Call&) {
        cancel->store(true);
        batches->with([](RunningBatches& b) { for (const auto& flag : b) flag->store(true); });
        return Json(nullptr);
    });

    r.add("inspect_offline_map", Runs::OnWorker, [&ctx, maps](const Call& c) {
        const auto path = c.path("path").string();
        raster::check_map_source(ctx, path);
        return maps->with([&](raster::OfflineMapCache& m) { return m.open(path).info.json(); });
    });
    r.add_bytes("read_offline_tile", Runs::OnWorker, [&ctx, maps](const Call& c) {
        const auto path = c.path("path").string();
        const auto x = c.integer("x");
        const auto y = c.integer("y");
        const auto z = c.integer("z");
        return raster::read_page_tile(ctx, *maps, path, x, y, z);
    });
    // Connected map files outside the program's folders stay reachable
    // after a restart; removing a map from the list ends that.
    r.add("offline_map_remember", Runs::OnWorker, [&ctx, grants](const Call& c) {
        grants->remember(ctx, c.path("path"));
        return Json(nullptr);
    });
    r.add("offline_map_forget", Runs::OnWorker, [&ctx, grants](const Call& c) {
        grants->forget(ctx.scope, c.path("path"));
        return Json(nullptr);
    });
    r.add("offline_map_outline", Runs::OnWorker, [&ctx, maps](const Call& c) {
        const auto path = c.path("path").string();
        raster::check_map_source(ctx, path);
        return Json(maps->with([&](raster::OfflineMapCache& m) { return raster::map_outline(m.open(path)); }));
    });
    return raster::make_raster_tile_route(ctx, maps);
}

}  // namespace

DoorRoutes register_commands(bridge::Registry& r, Context& ctx, shell::Desktop& desktop) {
    r.add("get_app_version", Runs::OnReceiver, [](const Call&) { return Json(kAppVersion); });

    r.add("save_state_atomic", Runs::OnWorker, [&ctx](const Call& c) {
        // A large session comes as raw UTF-8 text, its path percent-encoded in
        // a header: the page never has to hold it as one string, let alone
        // wrapped in JSON once more.
        if (c.raw()) {
            auto path = c.header_path("x-ox-path");
            if (!path) throw CommandError("Неверный аргумент «path» команды save_state_atomic: нет заголовка X-Ox-Path");
            session::save_state_atomic(*path, c.raw()->bytes, ctx.folders.work);
            return Json(nullptr);
        }
        auto path = c.path("path");
        auto data = c.str("data");
        session::save_state_atomic(path, data, ctx.folders.work);
        return Json(nullptr);
    });

    r.add_bytes("fetch_tile_bytes", Runs::OnWorker, [&ctx](const Call& c) {
        tiles::TileFetchOptions options;
        options.redirect_hosts = tile_server_hosts(ctx.settings);
        return tiles::fetch_tile_bytes(c.str("url"), options);
    });


    // The desktop serialises the viewer window itself (one window at most).
    r.add("open_map_viewer", Runs::OnWorker, [&ctx, &desktop](const Call& c) {
        auto url = c.str("url");
        auto title = c.str("title");
        // The window loads the form the check read, not the text as sent.
        auto checked = shell::check_viewer_url(url, ctx.settings.list("/viewer/allowedHosts"));
        desktop.open_map_viewer(checked, shell::viewer_title(title));
        return Json(nullptr);
    });
    r.add("close_map_viewer", Runs::OnWorker, [&desktop](const Call&) {
        return Json(desktop.close_map_viewer());
    });

    // All of them wait: for the model file, the microphone (start, up to
    // seconds), the capture thread (cancel) or the recognition.
    auto voice = std::make_shared<voice::VoiceInput>(ctx, voice::open_system_microphone);
    r.add("voice_status", Runs::OnWorker, [voice](const Call&) { return voice->status(); });
    r.add("voice_download_model", Runs::OnWorker, [voice](const Call&) {
        voice->download_model();
        return Json(nullptr);
    });
    r.add("voice_start", Runs::OnWorker, [voice](const Call&) {
        voice->start();
        return Json(nullptr);
    });
    r.add("voice_stop", Runs::OnWorker, [voice](const Call& c) { return voice->stop(c.str("prompt")); });
    r.add("voice_cancel", Runs::OnWorker, [voice](const Call&) {
        voice->cancel();
        return Json(nullptr);
    });

    DoorRoutes routes;
    routes.raster = register_raster_commands(r, ctx);

    // Vector maps and their style pack: one shared state for the commands and
    // the oxmap route.
    auto maps = std::make_shared<vector::VectorMaps>(ctx.folders.vector, vector::MapServer(ctx.settings), ctx.events);
    auto builtin = shell::find_asset("vector/manifest.json");
    auto packs = std::make_shared<stylepack::StylePacks>(ctx.folders.roaming / "stylepack",
                                                         builtin ? builtin->body : std::string(), kAppVersion,
                                                         vector::MapServer(ctx.settings), ctx.events);
    r.add("oxmaps_catalog", Runs::OnWorker, [maps](const Call&) { return maps->catalogue(); });
    r.add("oxmaps_local", Runs::OnWorker, [maps](const Call&) { return maps->local(); });
    r.add("oxmaps_download", Runs::OnWorker, [maps](const Call& c) {
        // The overview comes by itself at start: the page marks such a call.
        return maps->download(c.str("id"), c.value("unattended") == true);
    });
    r.add("oxmaps_cancel", Runs::OnWorker, [maps](const Call& c) {
        maps->cancel(c.str("id"));
        return Json(nullptr);
    });
    r.add("oxmaps_delete", Runs::OnWorker, [maps](const Call& c) {
        maps->remove(c.str("id"));
        return Json(nullptr);
    });
    r.add("oxmaps_stylepack_info", Runs::OnWorker, [packs](const Call&) { return packs->info(); });
    r.add("oxmaps_stylepack_check", Runs::OnWorker, [packs](const Call&) { return packs->check(); });

    // Offline search in the downloaded areas.
    auto addresses = std::make_shared<search::AddressSearch>(ctx.folders.vector);
    r.add("oxmaps_address_warm", Runs::OnWorker, [addresses](const Call&) {
        addresses->warm();
        return Json(nullptr);
    });
    r.add("oxmaps_address_search", Runs::OnWorker, [addresses](const Call& c) {
        auto query = c.str("query");
        auto lat = c.number("lat");
        auto lon = c.number("lon");
        return addresses->search(query, lat, lon);
    });
    r.add("oxmaps_places", Runs::OnWorker, [&ctx](const Call& c) { return search::area_places(ctx.folders.vector, c.str("id")); });

    auto route = maps->route([packs] { return packs->active_dir(); });
    routes.oxmap = [maps, route](const std::string& path) { return route(path); };
    return routes;
}

}  // namespace oxd::app
