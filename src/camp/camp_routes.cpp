/*
 * Builds the camp server's three routes over one store. Each route pairs a method, path and body
 * limit with a handler lambda that captures a store pointer and, where needed, the account rules
 * and the clock.
 */
#include "camp/camp_routes.h"

#include "camp/sync.h"

#include <chrono>

namespace oxd::camp {

std::vector<net::Route> camp_routes(Store& store, CampOptions options) {
    // options is a copy, so filling in the default clock leaves the caller's value alone. The
    // default counts whole seconds of the system clock.
    if (!options.clock)
        options.clock = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    auto clock = options.clock;
    auto rules = options.accounts;
    Store* s = &store;
    return {
        {"POST", "/api/email/register", kRegisterBodyLimit,
         [s, rules, clock](const net::Request& r) { return handle_register(*s, rules, r, clock()); }},
        {"GET", "/api/sync/pull", 0, [s](const net::Request& r) { return handle_pull(*s, r); }},
        {"POST", "/api/sync/push", options.push_limit,
         [s, clock](const net::Request& r) { return handle_push(*s, r, clock()); }},
    };
}

std::vector<std::string> camp_cors_headers() { return {"Content-Type", "X-Sync-Email", "X-Sync-Key"}; }

}  // namespace oxd::camp
