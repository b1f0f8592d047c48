#pragma once
#include "camp/accounts.h"
#include "camp/store.h"
#include "net/http_server.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace oxd::camp {

// The bodies each route accepts, the figures the README states.
inline constexpr std::size_t kRegisterBodyLimit = 16 * 1024;
inline constexpr std::size_t kPushBodyLimit = 64u * 1024 * 1024;

struct CampOptions {
    AccountRules accounts;
    std::size_t push_limit = kPushBodyLimit;
    std::function<std::int64_t()> clock;  // seconds since the epoch; the system clock when empty
};

// The routes of the camp server over `store`, which must outlive them.
std::vector<net::Route> camp_routes(Store& store, CampOptions options);

// What the desktop page sends from its own origin.
std::vector<std::string> camp_cors_headers();

}  // namespace oxd::camp
