/*
 * Registers devices for the camp server and checks sync credentials. handle_register rate-limits
 * each client, validates the e-mail, device id and type, then creates a random key. Only the key's
 * hash goes to the store, whose outcome picks the reply. authenticate normalises the e-mail header
 * and checks the key header against that account's stored hashes.
 */
#include "camp/accounts.h"

#include "camp/keys.h"
#include "core/json_depth.h"

#include <nlohmann/json.hpp>

namespace oxd::camp {

namespace {

bool printable_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

// A device id names a row the organiser types on the command line: short,
// visible ASCII, nothing a terminal would interpret.
bool valid_device_id(std::string_view id) { return !id.empty() && id.size() <= 128 && printable_ascii(id); }

net::Response ok_answer(const nlohmann::json& body) {
    net::Response r;
    r.body = body.dump();
    return r;
}

}  // namespace

std::optional<std::string> normalise_email(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // The 254-byte cap applies after trimming, and a letter beyond ASCII takes several bytes of
    // it.
    if (text.empty() || text.size() > 254) return std::nullopt;
    std::string out;
    for (unsigned char c : text) {
        // No space and no control character anywhere, as the program's own
        // check demands; letters beyond ASCII pass as they are.
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    auto at = out.find('@');
    if (at == 0 || at == std::string::npos || out.find('@', at + 1) != std::string::npos) return std::nullopt;
    auto dot = out.rfind('.');
    if (dot == std::string::npos || dot < at + 2 || dot + 1 == out.size()) return std::nullopt;
    return out;
}

net::Response handle_register(Store& store, const AccountRules& rules, const net::Request& request,
                              std::int64_t now) {
    // The attempt count comes before the body is parsed, so malformed requests reach it too. The
    // store is given the client, the current time and the window start, now minus
    // register_window_s.
    if (store.note_register_attempt(request.client, now, now - rules.register_window_s) > rules.register_attempts)
        return net::json_error(429, "Слишком много попыток привязки с этого адреса. Повторите через несколько минут.");
    auto doc = parse_outside_json(request.body);
    if (!doc || !doc->is_object())
        return net::json_error(400, "Неверный запрос: ожидается JSON с полями email и deviceId");
    auto email_field = doc->find("email");
    auto device_field = doc->find("deviceId");
    auto type_field = doc->find("deviceType");
    std::optional<std::string> email;
    if (email_field != doc->end() && email_field->is_string()) email = normalise_email(email_field->get<std::string>());
    if (!email) return net::json_error(400, "Введите корректный email");
    if (device_field == doc->end() || !device_field->is_string() || !valid_device_id(device_field->get<std::string>()))
        return net::json_error(400, "Неверный идентификатор устройства");
    std::string device_id = device_field->get<std::string>();
    std::string device_type = "desktop";
    // deviceType is optional and defaults to desktop. When present, it must be a string of at most
    // 32 visible ASCII bytes.
    if (type_field != doc->end()) {
        if (!type_field->is_string() || type_field->get<std::string>().size() > 32 ||
            !printable_ascii(type_field->get<std::string>()))
            return net::json_error(400, "Неверный тип устройства");
        device_type = type_field->get<std::string>();
    }

    // The plain key leaves only in the bound answer, and the store only ever gets its hash. In the
    // pending and already-bound cases the key just generated is dropped.
    std::string key = new_sync_key();
    auto result = store.register_device(*email, device_id, device_type, key_hash(key), now);
    switch (result.outcome) {
    case RegisterOutcome::bound:
        return ok_answer({{"ok", true}, {"syncKey", key}, {"devices", result.devices}});
    case RegisterOutcome::pending:
        return net::json_error(403, "Этот email уже привязан к другому устройству. Попросите организатора лагеря "
                                    "подтвердить это устройство командой «orvex-camp account approve --data ПАПКА " +
                                        *email + " " + device_id + "», затем нажмите «Привязать» ещё раз.");
    case RegisterOutcome::already_bound:
        break;
    }
    return net::json_error(409, "Это устройство уже привязано к этому email. Если ключ утерян, попросите организатора "
                                "лагеря отозвать устройство командой «orvex-camp account revoke --data ПАПКА " +
                                    *email + " " + device_id + "», затем привяжите его заново.");
}

std::optional<std::string> authenticate(Store& store, const net::Request& request) {
    auto email = normalise_email(request.header("x-sync-email"));
    std::string key = request.header("x-sync-key");
    // The length cap bounds the hashing work. An empty key fails without the store being asked.
    if (!email || key.empty() || key.size() > 256) return std::nullopt;
    if (!key_matches(key, store.key_hashes(*email))) return std::nullopt;
    return email;
}

}  // namespace oxd::camp
