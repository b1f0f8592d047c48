#pragma once
#include "camp/store.h"
#include "net/http_server.h"

#include <cstdint>
#include <optional>
#include <string>

namespace oxd::camp {

struct AccountRules {
    int register_attempts = 20;          // per client address …
    std::int64_t register_window_s = 600;  // … within this many seconds
};

// POST /api/email/register: {email, deviceId, deviceType} →
// {ok:true, syncKey, devices} or {ok:false, error}.
net::Response handle_register(Store& store, const AccountRules& rules, const net::Request& request,
                              std::int64_t now);

// The account a request's X-Sync-Email / X-Sync-Key pair opens, as the
// store spells it; nullopt when either is missing or the key is not one of
// the account's bound devices.
std::optional<std::string> authenticate(Store& store, const net::Request& request);

// The e-mail as accounts are keyed: trimmed and in lower case; nullopt when
// it is not an address.
std::optional<std::string> normalise_email(std::string_view text);

}  // namespace oxd::camp
