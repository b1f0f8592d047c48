#include "shell/gtk/schemes.h"

#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/command_error.h"
#include "platform/gtk/main_thread.h"
#include "shell/common/assets.h"
#include "shell/common/body_pieces.h"

namespace oxd::gtk {

struct PageSchemes::State {
    explicit State(WindowDoor d) : door(d) {}

    WindowDoor door;
    bool alive = true;                // main thread
    WebKitWebView* view = nullptr;    // main thread; cleared when the view goes
    int subscription = 0;

    std::mutex queue_mutex;
    std::deque<std::string> queue;    // scripts, in emission order
    bool drain_scheduled = false;

    shell::BodyPieces pieces;         // large bodies the page sends ahead

    void drain();
};

namespace {

constexpr const char* kVectorNotReady = "Векторные карты ещё не подключены";
constexpr const char* kClosing = "Программа завершает работу";
constexpr const char* kForeignOrigin = "Запрос не из окна программы";

using Headers = std::map<std::string, std::string>;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string unescape(const std::string& s) {
    gchar* raw = g_uri_unescape_string(s.c_str(), nullptr);
    if (raw == nullptr) return {};  // malformed escapes: no command has such a name
    std::string out(raw);
    g_free(raw);
    return out;
}

Headers request_headers(WebKitURISchemeRequest* request) {
    Headers out;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return out;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            auto& map = *static_cast<Headers*>(data);
            auto& slot = map[lower(name)];
            slot = slot.empty() ? value : slot + ", " + value;
        },
        &out);
    return out;
}

std::string header_or(const Headers& headers, const std::string& name, std::string fallback = {}) {
    auto it = headers.find(name);
    return it == headers.end() ? fallback : it->second;
}

std::string media_type(const Headers& headers) {
    std::string type = lower(header_or(headers, "content-type"));
    type = type.substr(0, type.find(';'));
    type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
    return type;
}

struct Answer {
    guint status = 200;
    std::string content_type;
    std::string body;
    Headers headers;
};

// The page lives at kAppOrigin and calls the other schemes cross-origin; this
// lets exactly that origin read the answers.
void allow_app_origin(Answer& answer) {
    answer.headers["Access-Control-Allow-Origin"] = kAppOrigin;
    answer.headers["Vary"] = "Origin";
}

Answer text_answer(guint status, std::string text) {
    return {status, "text/plain; charset=utf-8", std::move(text), {}};
}

void finish(WebKitURISchemeRequest* request, Answer answer) {
    // The stream takes the body over: a file or a tile of tens of MB is not copied again.
    const auto size = static_cast<gint64>(answer.body.size());
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, answer.status, soup_status_get_phrase(answer.status));
    if (!answer.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    if (!answer.headers.empty()) {
        // Headers given here replace all others, the content type included.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (!answer.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// A CORS preflight: WebKit asks before a cross-origin POST with a JSON or
// custom header. Whatever headers the page asked for may come.
Answer preflight(const Headers& headers) {
    Answer answer{204, {}, {}, {}};
    allow_app_origin(answer);
    answer.headers["Access-Control-Allow-Methods"] = "GET, POST, OPTIONS";
    answer.headers["Access-Control-Allow-Headers"] =
        header_or(headers, "access-control-request-headers", "content-type");
    answer.headers["Access-Control-Max-Age"] = "600";
    return answer;
}

bool foreign_origin(const Headers& headers) {
    auto it = headers.find("origin");
    return it != headers.end() && it->second != kAppOrigin;
}

// --- oxd: the embedded UI -------------------------------------------------

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const bool ours = parsed != nullptr && g_strcmp0(g_uri_get_host(parsed), "app") == 0;
    const std::string path = parsed ? unescape(g_uri_get_path(parsed)) : std::string();
    if (parsed) g_uri_unref(parsed);

    auto asset = ours ? shell::find_asset(path) : std::nullopt;
    if (!asset) {
        finish(request, text_answer(404, "Не найдено: " + path));
        return;
    }
    Answer answer{200, asset->mime, std::move(asset->body), {}};
    answer.headers["Cache-Control"] = "no-cache";
    finish(request, std::move(answer));
}

// --- oxmap and oxraster: tiles from files on disk -------------------------

struct RouteRequest {
    shell::OxmapRoute route;
    std::string target;  // path and query, escapes kept
    bool app_origin_reads = false;
    shell::RouteResponse response;
};

// Tiles come from databases on disk: the route runs on a GLib worker thread
// and only the answer is handed back to the main thread.
void run_route(WebKitURISchemeRequest* request, const shell::OxmapRoute& route, bool app_origin_reads) {
    auto* job = new RouteRequest{route, {}, app_origin_reads, {}};
    GUri* parsed = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (parsed) {
        job->target = g_uri_get_path(parsed);
        if (const char* query = g_uri_get_query(parsed)) job->target += std::string("?") + query;
        g_uri_unref(parsed);
    }
    GTask* task = g_task_new(request, nullptr, [](GObject* source, GAsyncResult* result, gpointer) {
        auto* done = static_cast<RouteRequest*>(g_task_propagate_pointer(G_TASK(result), nullptr));
        Answer answer{static_cast<guint>(done->response.status), done->response.content_type,
                      std::move(done->response.body), Headers(done->response.headers.begin(), done->response.headers.end())};
        if (done->app_origin_reads) allow_app_origin(answer);
        delete done;
        finish(WEBKIT_URI_SCHEME_REQUEST(source), std::move(answer));
    }, nullptr);
    g_task_set_task_data(task, job, nullptr);
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer task_data, GCancellable*) {
        auto* work = static_cast<RouteRequest*>(task_data);
        try {
            work->response = work->route(work->target);
        } catch (const std::exception& e) {
            spdlog::error("{} failed: {}", work->target, e.what());
            work->response = shell::RouteResponse{500, "text/plain; charset=utf-8", {}, "internal error"};
        }
        g_task_return_pointer(t, work, nullptr);
    });
    g_object_unref(task);
}

// Vector tiles, terrain tiles and style assets.
void on_map_request(WebKitURISchemeRequest* request, gpointer data) {
    auto state = *static_cast<std::shared_ptr<PageSchemes::State>*>(data);
    const Headers headers = request_headers(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const shell::OxmapRoute* route = state->door.oxmap;
    if (g_strcmp0(method, "OPTIONS") == 0 || route == nullptr || !*route) {
        Answer answer = g_strcmp0(method, "OPTIONS") == 0 ? preflight(headers) : text_answer(404, kVectorNotReady);
        allow_app_origin(answer);
        return finish(request, answer);
    }
    run_route(request, *route, false);
}

// Offline raster tiles of the page's map files, loaded by the page as plain
// images; the route checks each file against the page's scope.
void on_raster_request(WebKitURISchemeRequest* request, gpointer data) {
    auto state = *static_cast<std::shared_ptr<PageSchemes::State>*>(data);
    const Headers headers = request_headers(request);
    const shell::RasterTileRoute* route = state->door.raster;
    Answer refused;
    if (!state->alive) refused = text_answer(503, kClosing);
    else if (foreign_origin(headers)) refused = text_answer(403, kForeignOrigin);
    else if (route == nullptr || !*route) refused = text_answer(404, "Не найдено");
    else return run_route(request, *route, true);
    allow_app_origin(refused);
    finish(request, std::move(refused));
}

// --- ipc: the bridge ------------------------------------------------------

struct IpcCall {
    std::shared_ptr<PageSchemes::State> state;
    WebKitURISchemeRequest* request = nullptr;  // a reference of our own
    GInputStream* body = nullptr;
    std::string name;
    bool facility = false;
    Headers headers;
    std::string bytes;
    std::optional<shell::BodyPieces::Piece> piece;  // a piece of a body sent ahead
    std::string body_id;      // the body sent ahead that this call names
    bool too_large = false;   // set while the body is read
    std::string read_error;

    ~IpcCall() {
        if (body) g_object_unref(body);
        if (request) g_object_unref(request);
    }
};

void answer_call(std::unique_ptr<IpcCall> call, Answer answer) {
    allow_app_origin(answer);
    answer.headers["Cache-Control"] = "no-store";
    // Answers carry tiles, files and servers' texts: never sniffed for a type.
    answer.headers["X-Content-Type-Options"] = "nosniff";
    finish(call->request, std::move(answer));
}

// The main loop only reads the body and finishes the request: decoding the
// arguments, the command and formatting its answer happen where the command
// runs, which for all but instant commands is a worker.
void dispatch_call(std::unique_ptr<IpcCall> call) {
    if (!call->state->alive) return answer_call(std::move(call), text_answer(503, kClosing));
    const bridge::Registry& registry = call->facility ? call->state->door.facilities : call->state->door.commands;

    std::optional<Headers> raw_headers;
    if (media_type(call->headers) == "application/octet-stream") raw_headers = call->headers;
    const guint failure_status = registry.has(call->name) ? 400 : 404;
    std::string name = call->name, body = std::move(call->bytes);
    // `done` may run right here or later on a worker thread; the request is
    // a main-thread object, so the answer always hops back there.
    auto shared = std::make_shared<std::unique_ptr<IpcCall>>(std::move(call));
    registry.dispatch_body(std::move(name), std::move(body), std::move(raw_headers), [shared, failure_status](bridge::Reply reply) {
        auto answer = std::make_shared<Answer>(
            !reply.ok       ? text_answer(failure_status, std::move(reply.error))
            : reply.binary ? Answer{200, "application/octet-stream", std::move(reply.bytes), {}}
                           : Answer{200, "application/json", bridge::json_text(reply.value), {}});
        auto deliver = [shared, answer] { answer_call(std::move(*shared), std::move(*answer)); };
        if (on_main_thread()) {
            deliver();
        } else {
            post_to_main(std::move(deliver));
        }
    });
}

// Bodies come as a stream, read on a GLib worker thread up to the size
// limit: a file of tens of MB is not copied chunk by chunk on the main loop.
// Pieces of a body sent ahead are put together there too, and a call that
// names such a body takes it there. Only the answer comes back.
void read_body(std::unique_ptr<IpcCall> call) {
    if (call->body == nullptr && !call->piece && call->body_id.empty()) return dispatch_call(std::move(call));
    GTask* task = g_task_new(nullptr, nullptr, [](GObject*, GAsyncResult* result, gpointer) {
        std::unique_ptr<IpcCall> call(static_cast<IpcCall*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
        if (call->too_large) return answer_call(std::move(call), text_answer(413, bridge::kRequestTooLarge));
        if (!call->read_error.empty()) {
            std::string text = "Не удалось прочитать запрос: " + call->read_error;
            return answer_call(std::move(call), text_answer(400, std::move(text)));
        }
        if (call->piece) return answer_call(std::move(call), Answer{204, {}, {}, {}});
        dispatch_call(std::move(call));
    }, nullptr);
    g_task_set_task_data(task, call.release(), nullptr);
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer task_data, GCancellable*) {
        auto* work = static_cast<IpcCall*>(task_data);
        std::string chunk(work->body ? 1024 * 1024 : 0, '\0');
        while (work->body) {
            GError* error = nullptr;
            const gssize n = g_input_stream_read(work->body, chunk.data(), chunk.size(), nullptr, &error);
            if (n < 0) {
                work->read_error = error ? error->message : "ошибка чтения";
                if (error) g_error_free(error);
                break;
            }
            if (n == 0) break;
            if (work->bytes.size() + static_cast<std::size_t>(n) > bridge::kMaxRequestBody) {
                work->too_large = true;
                break;
            }
            work->bytes.append(chunk.data(), static_cast<std::size_t>(n));
        }
        if (work->too_large || !work->read_error.empty()) {
            // answered as it stands; an unfinished body is dropped when its call comes
        } else if (work->piece) {
            switch (work->state->pieces.append(*work->piece, work->bytes, bridge::kMaxRequestBody)) {
                case shell::BodyPieces::Appended::Ok:
                    break;
                case shell::BodyPieces::Appended::TooLarge:
                    work->too_large = true;
                    break;
                case shell::BodyPieces::Appended::OutOfOrder:
                    work->read_error = "части тела пришли не по порядку";
                    break;
            }
            std::string().swap(work->bytes);
        } else if (!work->body_id.empty()) {
            auto whole = work->state->pieces.take(work->body_id);
            if (whole) work->bytes = std::move(*whole);
            else work->read_error = "тело запроса пришло не целиком";
        }
        g_task_return_pointer(t, work, nullptr);
    });
    g_object_unref(task);
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto state = *static_cast<std::shared_ptr<PageSchemes::State>*>(data);
    auto call = std::make_unique<IpcCall>();
    call->state = state;
    call->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    call->headers = request_headers(request);

    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (g_strcmp0(method, "OPTIONS") == 0) {
        Answer answer = preflight(call->headers);
        return answer_call(std::move(call), std::move(answer));
    }
    if (!state->alive) return answer_call(std::move(call), text_answer(503, kClosing));
    if (foreign_origin(call->headers)) {
        spdlog::warn("ipc: refused a call from origin {}", header_or(call->headers, "origin"));
        return answer_call(std::move(call), text_answer(403, kForeignOrigin));
    }

    // ipc://localhost/<command>, ipc://localhost/shell/<facility>, or
    // ipc://localhost/body/<id> for a piece of a body sent ahead; the path
    // keeps the page's percent-escapes.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    static constexpr std::string_view kShell = "shell/";
    if (path.starts_with(kShell)) {
        call->facility = true;
        path.erase(0, kShell.size());
    }
    static constexpr std::string_view kBody = "body/";
    if (path.starts_with(kBody)) {
        call->piece = shell::BodyPieces::parse_piece(path.substr(kBody.size()), header_or(call->headers, "x-oxd-piece"));
        if (!call->piece) return answer_call(std::move(call), text_answer(400, "Не удалось прочитать запрос: неверная часть тела"));
        if (call->piece->total > bridge::kMaxRequestBody) {
            return answer_call(std::move(call), text_answer(413, bridge::kRequestTooLarge));
        }
    }
    call->body_id = header_or(call->headers, "x-oxd-body");
    if (!call->body_id.empty() && !shell::BodyPieces::valid_id(call->body_id)) {
        return answer_call(std::move(call), text_answer(400, "Не удалось прочитать запрос: неверная часть тела"));
    }
    call->name = unescape(path);

    const std::string length = header_or(call->headers, "content-length");
    if (!length.empty() && (length.find_first_not_of("0123456789") != std::string::npos || length.size() > 12 ||
                            std::stoull(length) > bridge::kMaxRequestBody)) {
        return answer_call(std::move(call), text_answer(413, bridge::kRequestTooLarge));
    }
    call->body = webkit_uri_scheme_request_get_http_body(request);
    read_body(std::move(call));
}

// --- registration ---------------------------------------------------------

void register_scheme(WebKitWebContext* context, const char* scheme, WebKitURISchemeRequestCallback callback,
                     const std::shared_ptr<PageSchemes::State>& state) {
    webkit_web_context_register_uri_scheme(context, scheme, callback,
                                           new std::shared_ptr<PageSchemes::State>(state),
                                           [](gpointer data) { delete static_cast<std::shared_ptr<PageSchemes::State>*>(data); });
}

}  // namespace

void PageSchemes::State::drain() {
    std::deque<std::string> scripts;
    {
        std::lock_guard lock(queue_mutex);
        scripts.swap(queue);
        drain_scheduled = false;
    }
    if (!alive || view == nullptr) return;
    for (const auto& script : scripts) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

PageSchemes::PageSchemes(WebKitWebContext* context, WindowDoor door) : state_(std::make_shared<State>(door)) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure origin of its own: the page gets a secure context (storage,
    // crypto) and may call the other schemes without mixed-content
    // blocking; CORS rules then decide what it may read.
    for (const char* scheme : {"oxd", "ipc", "oxmap", "oxraster"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    register_scheme(context, "oxd", on_app_request, state_);
    register_scheme(context, "ipc", on_ipc_request, state_);
    register_scheme(context, "oxmap", on_map_request, state_);
    register_scheme(context, "oxraster", on_raster_request, state_);

    std::weak_ptr<State> weak = state_;
    state_->subscription = door.events.subscribe([weak](const std::string& name, const nlohmann::json& payload) {
        auto state = weak.lock();
        if (!state) return;
        // Runs under the hub's lock: format, queue, and leave.
        std::string script = "window.__oxdEmit && window.__oxdEmit(" + bridge::json_text(bridge::Json(name)) + ", " +
                             bridge::json_text(payload) + ");";
        std::lock_guard lock(state->queue_mutex);
        state->queue.push_back(std::move(script));
        if (state->drain_scheduled) return;
        state->drain_scheduled = true;
        post_to_main([state] { state->drain(); });
    });
}

PageSchemes::~PageSchemes() {
    state_->door.events.unsubscribe(state_->subscription);
    state_->alive = false;
    if (state_->view != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(state_->view), reinterpret_cast<gpointer*>(&state_->view));
        state_->view = nullptr;
    }
}

void PageSchemes::deliver_events_to(WebKitWebView* view) {
    if (state_->view != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(state_->view), reinterpret_cast<gpointer*>(&state_->view));
    }
    state_->view = view;
    if (view != nullptr) g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state_->view));
}

}  // namespace oxd::gtk
