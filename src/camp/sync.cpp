#include "camp/sync.h"

#include "camp/accounts.h"
#include "core/json_depth.h"

#include <nlohmann/json.hpp>

#include <array>

namespace oxd::camp {

namespace {

// The kinds a send document may carry, as the program names them. Anything
// else in a document is not kept: the server stores what it can give back.
struct KindShape {
    const char* name;
    bool counted;  // reported in `pushed`
    bool list;     // a plain list rather than an object holding `items`
};
constexpr std::array<KindShape, 6> kKinds{{{"settings", false, false},
                                          {"waypoints", true, false},
                                          {"tracks", true, false},
                                          {"routes", true, false},
                                          {"gpx", true, false},
                                          {"gpxFiles", false, true}}};

net::Response unauthorised() {
    return net::json_error(401, "Неверный email или ключ синхронизации. Привяжите email заново.");
}

}  // namespace

net::Response handle_push(Store& store, const net::Request& request, std::int64_t now) {
    auto email = authenticate(store, request);
    if (!email) return unauthorised();
    std::string problem;
    auto doc = parse_outside_json(request.body, &problem);
    if (!doc) return net::json_error(400, "Неверный JSON: " + problem);
    if (!doc->is_object() || !doc->contains("data") || !(*doc)["data"].is_object())
        return net::json_error(400, "В запросе нет объекта data");
    const auto& data = (*doc)["data"];

    std::vector<KindText> kinds;
    nlohmann::json pushed = nlohmann::json::object();
    for (const auto& shape : kKinds) {
        auto it = data.find(shape.name);
        if (it == data.end() || it->is_null()) continue;
        bool fits = shape.list ? it->is_array()
                               : it->is_object() && (!shape.counted || (it->contains("items") && (*it)["items"].is_array()));
        if (!fits)
            return net::json_error(400, std::string("Неверный формат раздела ") + shape.name + ": ничего не сохранено");
        if (shape.counted) pushed[shape.name] = {{"count", (*it)["items"].size()}};
        kinds.emplace_back(shape.name, it->dump());
    }
    store.replace_kinds(*email, kinds, now);
    net::Response r;
    r.body = nlohmann::json{{"ok", true}, {"pushed", pushed}}.dump();
    return r;
}

net::Response handle_pull(Store& store, const net::Request& request) {
    auto email = authenticate(store, request);
    if (!email) return unauthorised();
    // The stored texts are documents this server wrote itself, so the answer
    // is joined from them without parsing a possibly large copy again.
    std::string body = R"({"ok":true,"data":{"version":1)";
    for (const auto& [kind, text] : store.read_kinds(*email)) {
        bool known = false;
        for (const auto& shape : kKinds) known |= kind == shape.name;
        if (!known) continue;
        body += ",\"" + kind + "\":" + text;
    }
    body += "}}";
    net::Response r;
    r.body = std::move(body);
    return r;
}

}  // namespace oxd::camp
