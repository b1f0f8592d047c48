#pragma once
#include "camp/store.h"
#include "net/http_server.h"

#include <cstdint>

namespace oxd::camp {

// POST /api/sync/push: {data: {settings?, waypoints?, tracks?, routes?, gpx?,
// gpxFiles?}, …}. Each kind sent replaces the stored one, all in one
// transaction; kinds not sent (the settings of a clearing push among them)
// keep their copy. Answers {ok:true, pushed:{kind:{count}}}.
net::Response handle_push(Store& store, const net::Request& request, std::int64_t now);

// GET /api/sync/pull: {ok:true, data:{version:1, …every stored kind}}.
net::Response handle_pull(Store& store, const net::Request& request);

}  // namespace oxd::camp
