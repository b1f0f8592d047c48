#include "app/commands.h"

#include "search/address_search.h"
#include "search/places.h"
#include "session/state_file.h"
#include "shell/common/assets.h"
#include "stylepack/style_packs.h"
#include "shell/common/map_viewer.h"
#include "tiles/tile_fetch.h"
#include "vector/vector_maps.h"

namespace oxd::app {

using bridge::Call;
using bridge::Json;
using bridge::Runs;

DoorRoutes register_commands(bridge::Registry& r, Context& ctx, shell::Desktop& desktop) {
    r.add("get_app_version", Runs::OnReceiver, [](const Call&) { return Json(kAppVersion); });

    r.add("save_state_atomic", Runs::OnReceiver, [&ctx](const Call& c) {
        auto path = c.str("path");
        auto data = c.str("data");
        session::save_state_atomic(path, data, ctx.folders.work);
        return Json(nullptr);
    });

    r.add("fetch_tile_bytes", Runs::OnWorker, [](const Call& c) {
        return bridge::bytes_to_json(tiles::fetch_tile_bytes(c.str("url")));
    });

    // The desktop serialises the viewer window itself (one window at most).
    r.add("open_map_viewer", Runs::OnWorker, [&ctx, &desktop](const Call& c) {
        auto url = c.str("url");
        auto title = c.str("title");
        shell::check_viewer_url(url, ctx.settings.list("/viewer/allowedHosts"));
        desktop.open_map_viewer(url, shell::viewer_title(title));
        return Json(nullptr);
    });
    r.add("close_map_viewer", Runs::OnWorker, [&desktop](const Call&) {
        return Json(desktop.close_map_viewer());
    });

    // Vector maps and their style pack: one shared state for the commands and
    // the oxmap route.
    auto maps = std::make_shared<vector::VectorMaps>(ctx.folders.vector, vector::MapServer(ctx.settings), ctx.events);
    auto builtin = shell::find_asset("vector/manifest.json");
    auto packs = std::make_shared<stylepack::StylePacks>(ctx.folders.roaming / "stylepack",
                                                         builtin ? builtin->body : std::string(), kAppVersion,
                                                         vector::MapServer(ctx.settings), ctx.events);
    r.add("oxmaps_catalog", Runs::OnWorker, [maps](const Call&) { return maps->catalogue(); });
    r.add("oxmaps_local", Runs::OnWorker, [maps](const Call&) { return maps->local(); });
    r.add("oxmaps_download", Runs::OnWorker, [maps](const Call& c) { return maps->download(c.str("id")); });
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

    DoorRoutes routes;
    auto route = maps->route([packs] { return packs->active_dir(); });
    routes.oxmap = [maps, route](const std::string& path) { return route(path); };
    return routes;
}

}  // namespace oxd::app
