#include "app/commands.h"

#include "session/state_file.h"
#include "shell/common/map_viewer.h"
#include "tiles/tile_fetch.h"

namespace oxd::app {

using bridge::Call;
using bridge::Json;
using bridge::Runs;

void register_commands(bridge::Registry& r, Context& ctx, shell::Desktop& desktop) {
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
}

}  // namespace oxd::app
