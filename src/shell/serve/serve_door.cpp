#include "shell/serve/serve_door.h"

#include <httplib.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "bridge/worker_pool.h"
#include "core/command_error.h"
#include "core/url.h"
#include "shell/common/assets.h"
#include "shell/common/shell_api.h"
#include "shell/serve/access.h"
#include "shell/serve/open_connections.h"

namespace oxd::serve {

namespace {

constexpr const char* kShellScriptPath = "/__oxd/shell.js";
constexpr const char* kConfigPath = "/__oxd/config";
constexpr const char* kPageKeyHeader = "X-Oxd-Key";
constexpr const char* kRasterPath = "/oxraster/";

// Every connection holds a thread while it is open: a slow client (headers
// arriving a byte at a time, a call waiting for a slow tile server, an event
// stream) must not leave the page's own calls waiting for a free one. The
// threads grow with the connections up to this bound and end when idle.
constexpr std::size_t kMaxConnectionThreads = 1024;
// Event streams open at once; a new one beyond this closes the oldest (a
// reloaded page leaves its old stream behind until the next ping).
constexpr std::size_t kMaxEventStreams = 8;

class GrowingTaskQueue : public httplib::TaskQueue {
public:
    GrowingTaskQueue() : pool_(std::make_unique<bridge::WorkerPool>(kMaxConnectionThreads, std::chrono::seconds(10))) {}
    void enqueue(std::function<void()> fn) override { pool_->submit(std::move(fn)); }
    // The pool's end waits for every connection's thread.
    void shutdown() override { pool_.reset(); }

private:
    std::unique_ptr<bridge::WorkerPool> pool_;
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The shell object must exist before any page script runs: its script goes
// first into the start page's head.
std::string with_shell_script(std::string html) {
    const std::string tag = std::string("<script src=\"") + kShellScriptPath + "\"></script>";
    auto head = lower(html.substr(0, std::min<std::size_t>(html.size(), 4096))).find("<head");
    if (head != std::string::npos) {
        auto close = html.find('>', head);
        if (close != std::string::npos) return html.insert(close + 1, tag);
    }
    return tag + html;
}

void answer_text(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

// One page's event stream: the hub appends under its own lock, the stream's
// thread drains in order.
struct EventStream {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> pending;
    bool closed = false;
};

}  // namespace

struct ServeDoor::Impl {
    Impl(const ServeOptions& o, ServeDoorParts p) : options(o), parts(p) {}

    ServeOptions options;
    ServeDoorParts parts;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::unique_ptr<AccessGate> gate;
    std::string shell_script;

    std::mutex streams_mutex;
    std::map<int, std::shared_ptr<EventStream>> streams;
    bool stopping = false;  // under streams_mutex: no new stream stays open
    int next_stream = 1;
    int hub_subscription = 0;

    void on_event(const std::string& name, const nlohmann::json& payload) {
        std::string frame = "data: " + bridge::json_text({{"event", name}, {"payload", payload}}) + "\n\n";
        std::lock_guard lock(streams_mutex);
        for (auto& [id, stream] : streams) {
            std::lock_guard s(stream->mutex);
            stream->pending.push_back(frame);
            stream->ready.notify_one();
        }
    }

    void close_stream(EventStream& stream) {
        std::lock_guard s(stream.mutex);
        stream.closed = true;
        stream.ready.notify_all();
    }

    void close_streams() {
        std::lock_guard lock(streams_mutex);
        stopping = true;
        for (auto& [id, stream] : streams) close_stream(*stream);
    }

    // Runs before any body is read.
    httplib::Server::HandlerResponse gatekeeper(const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host"), origin = req.get_header_value("Origin");
        const std::string cookie = req.get_header_value("Cookie"), token = req.get_param_value("token");
        const std::string fetch_site = lower(req.get_header_value("Sec-Fetch-Site"));
        // An event source or an image cannot send headers: their page key
        // rides in the address. Tiles of the page's map files are the user's
        // data, read from anywhere the page may read.
        const bool raster = req.path.rfind(kRasterPath, 0) == 0;
        const bool key_in_address = req.path == "/events" || raster;
        const std::string key = key_in_address ? req.get_param_value("key") : req.get_header_value(kPageKeyHeader);
        const bool private_route = req.path.rfind("/ipc/", 0) == 0 || req.path == "/events" || req.path == kConfigPath || raster;
        AccessGate::Request facts{host, origin, cookie, token, fetch_site, key, private_route};
        switch (gate->check(facts)) {
            case AccessGate::Verdict::Allow:
                break;
            case AccessGate::Verdict::Exchange:
                // Trade the token for the cookie and drop it from the address
                // bar; the page key goes in the fragment, which the browser
                // keeps for the page and sends to no server.
                res.set_header("Set-Cookie", gate->set_cookie_header());
                res.set_header("Cache-Control", "no-store");
                res.set_redirect("/#oxd-key=" + gate->page_key());
                return httplib::Server::HandlerResponse::Handled;
            case AccessGate::Verdict::Refuse:
                res.set_header("Connection", "close");  // whatever body follows stays unread
                answer_text(res, 403, "Доступ запрещён");
                return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    static std::uint64_t declared_length(const httplib::Request& req) {
        const std::string text = req.get_header_value("Content-Length");
        try {
            return text.find_first_not_of("0123456789") == std::string::npos ? std::stoull(text) : UINT64_MAX;
        } catch (const std::out_of_range&) {
            return UINT64_MAX;
        }
    }

    static void refuse_too_large(httplib::Response& res) {
        res.set_header("Connection", "close");
        answer_text(res, 413, bridge::kRequestTooLarge);
    }

    void call(const bridge::Registry& registry, const std::string& name, const httplib::Request& req,
              httplib::Response& res, const httplib::ContentReader& reader) {
        // A declared length past the limit is refused by the HTTP library,
        // which reads the body past without keeping it (the payload limit set
        // in start()). A chunked body names no length: it is counted here as
        // it arrives.
        std::string body;
        const std::uint64_t declared = req.has_header("Content-Length") ? declared_length(req) : 0;
        if (declared <= bridge::kMaxRequestBody) body.reserve(declared);
        bool too_large = false;
        const bool complete = reader([&](const char* data, std::size_t size) {
            if (body.size() + size > bridge::kMaxRequestBody) {
                too_large = true;
                return false;
            }
            body.append(data, size);
            return true;
        });
        if (too_large || res.status == 413) return refuse_too_large(res);
        if (!complete) return answer_text(res, 400, "Не удалось прочитать запрос");
        if (!registry.has(name)) return answer_text(res, 404, "Неизвестная команда: " + name);

        std::optional<std::map<std::string, std::string>> raw_headers;
        if (lower(req.get_header_value("Content-Type")).rfind("application/octet-stream", 0) == 0) {
            raw_headers.emplace();
            for (const auto& [key, value] : req.headers) (*raw_headers)[lower(key)] = value;
        }
        std::promise<bridge::Reply> promise;
        auto future = promise.get_future();
        registry.dispatch_body(name, std::move(body), std::move(raw_headers),
                               [&promise](bridge::Reply reply) { promise.set_value(std::move(reply)); });
        bridge::Reply reply = future.get();
        res.set_header("Cache-Control", "no-store");
        // Answers carry tiles, files and servers' texts: never sniffed for a type.
        res.set_header("X-Content-Type-Options", "nosniff");
        if (reply.ok && reply.binary) {
            // Moved in, not copied as set_content would: a tile or a file of tens of MB.
            res.status = 200;
            res.body = std::move(reply.bytes);
            res.set_header("Content-Type", "application/octet-stream");
        } else if (reply.ok) {
            res.status = 200;
            // With the charset named the HTTP library does not compress the
            // reply: on the loopback a file of 100 MB read through the bridge
            // would otherwise spend minutes in the compressor.
            res.set_content(bridge::json_text(reply.value), "application/json; charset=utf-8");
        } else {
            answer_text(res, 400, reply.error);
        }
    }

    // The page's files go out as they are stored (Brotli) to a browser that
    // takes that, and decompressed otherwise. Through a content provider of
    // known length, because the HTTP library compresses a text body it is
    // handed on every request, at its slowest setting: over half a second
    // for the map library alone.
    void serve_asset(const std::string& path, const std::string& accepted, httplib::Response& res) {
        std::string clean = percent_decode(path);
        if (clean == "/") clean = "/index.html";
        auto packed = shell::find_packed_asset(clean);
        if (!packed) {
            answer_text(res, 404, "Файл не найден");
            return;
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Vary", "Accept-Encoding");
        const std::string mime(packed->mime);
        if (packed->path != "index.html" && accepts_brotli(accepted)) {
            res.set_header("Content-Encoding", "br");
            send_bytes(res, packed->brotli, mime);
            return;
        }
        auto asset = shell::find_asset(clean);
        if (!asset) {
            answer_text(res, 500, "Файл программы повреждён: " + clean);
            return;
        }
        auto body = std::make_shared<const std::string>(
            asset->path == "index.html" ? with_shell_script(std::move(asset->body)) : std::move(asset->body));
        send_bytes(res, *body, mime, body);
    }

    static bool accepts_brotli(const std::string& accepted) {
        auto trim = [](std::string t) {
            t.erase(0, t.find_first_not_of(" \t"));
            t.erase(t.find_last_not_of(" \t") + 1);
            return t;
        };
        std::size_t at = 0;
        while (at <= accepted.size()) {
            std::size_t end = std::min(accepted.find(',', at), accepted.size());
            const std::string item = lower(accepted.substr(at, end - at));
            const std::size_t semi = item.find(';');
            if (trim(item.substr(0, semi)) == "br") {
                if (semi == std::string::npos) return true;
                const std::string param = trim(item.substr(semi + 1));
                if (param.rfind("q=", 0) != 0) return true;
                return std::strtod(param.c_str() + 2, nullptr) > 0;
            }
            at = end + 1;
        }
        return false;
    }

    // `keep` holds the bytes alive until the reply is written.
    static void send_bytes(httplib::Response& res, std::string_view bytes, const std::string& mime,
                           std::shared_ptr<const std::string> keep = nullptr) {
        if (bytes.empty()) {
            res.set_content(std::string(), mime.c_str());
            return;
        }
        res.set_content_provider(
            bytes.size(), mime.c_str(),
            [bytes, keep](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return sink.write(bytes.data() + offset, std::min(length, bytes.size() - offset));
            });
    }

    void serve_events(httplib::Response& res) {
        auto stream = std::make_shared<EventStream>();
        int id;
        {
            std::lock_guard lock(streams_mutex);
            id = next_stream++;
            if (stopping) close_stream(*stream);
            streams.emplace(id, stream);
            if (streams.size() > kMaxEventStreams) {
                close_stream(*streams.begin()->second);
                streams.erase(streams.begin());
            }
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream](std::size_t, httplib::DataSink& sink) {
                std::unique_lock lock(stream->mutex);
                // A comment every few seconds notices a page that went away.
                stream->ready.wait_for(lock, std::chrono::seconds(5),
                                       [&] { return stream->closed || !stream->pending.empty(); });
                if (stream->closed) {
                    sink.done();
                    return true;
                }
                std::string out = stream->pending.empty() ? std::string(": ping\n\n") : std::string();
                while (!stream->pending.empty()) {
                    out += stream->pending.front();
                    stream->pending.pop_front();
                }
                lock.unlock();
                return sink.write(out.data(), out.size());
            },
            [this, id](bool) {
                std::lock_guard lock(streams_mutex);
                streams.erase(id);
            });
    }

    // The route's answer to /<route>(/...) with its query.
    static void answer_route(const shell::OxmapRoute& route, const httplib::Request& req, httplib::Response& res) {
        std::string target = req.matches[1].str();
        auto query = req.target.find('?');
        if (query != std::string::npos) target += req.target.substr(query);
        shell::RouteResponse answer = route(target);
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) {
            // Behind the serve cookie only the page's own origin reads these answers.
            if (lower(name) == "access-control-allow-origin") continue;
            res.set_header(name.c_str(), value);
        }
        if (answer.body.empty() && answer.content_type.empty()) return;  // no content
        // Through a content provider: handed a body, the HTTP library would
        // compress every JSON answer (style documents of tens of KB) at its
        // slowest setting, again on every request.
        auto body = std::make_shared<const std::string>(std::move(answer.body));
        send_bytes(res, *body, answer.content_type, body);
    }

    void routes() {
        server.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) { return gatekeeper(req, res); });

        server.Post(R"(/ipc/shell/([^/]+))",
                    [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                        call(parts.facilities, percent_decode(req.matches[1].str()), req, res, reader);
                    });
        server.Post(R"(/ipc/([^/]+))",
                    [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                        call(parts.commands, percent_decode(req.matches[1].str()), req, res, reader);
                    });
        server.Get("/events", [this](const httplib::Request&, httplib::Response& res) { serve_events(res); });
        server.Get(kShellScriptPath, [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(shell_script, "text/javascript; charset=utf-8");
        });
        server.Get(kConfigPath, [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(bridge::json_text(parts.context.settings.json()), "application/json; charset=utf-8");
        });
        server.Get(R"(/oxmap(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
            if (parts.oxmap == nullptr || !*parts.oxmap) return answer_text(res, 404, "Векторные карты ещё не подключены");
            answer_route(*parts.oxmap, req, res);
        });
        server.Get(R"(/oxraster(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
            if (parts.raster == nullptr || !*parts.raster) return answer_text(res, 404, "Не найдено");
            answer_route(*parts.raster, req, res);
        });
        if (parts.scripted != nullptr) test_routes();
        server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve_asset(req.path, req.get_header_value("Accept-Encoding"), res); });
    }

    // Only with the explicit test flag: the end-to-end tests answer dialogs
    // and see what the program asked the desktop to open.
    void test_routes() {
        server.Post("/__test/dialog", [this](const httplib::Request& req, httplib::Response& res) {
            auto answer = nlohmann::json::parse(req.body, nullptr, false);
            if (answer.is_discarded() || !answer.is_object()) return answer_text(res, 400, "bad answer");
            parts.scripted->queue_answer(answer);
            res.set_content("null", "application/json");
        });
        server.Get("/__test/opened", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(parts.scripted->opened().dump(), "application/json");
        });
        server.Post("/__test/emit", [this](const httplib::Request& req, httplib::Response& res) {
            auto event = nlohmann::json::parse(req.body, nullptr, false);
            if (event.is_discarded() || !event.contains("event")) return answer_text(res, 400, "bad event");
            parts.events.emit(event["event"].get<std::string>(), event.value("payload", nlohmann::json()));
            res.set_content("null", "application/json");
        });
        server.Get("/__test/dialogs", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(parts.scripted->dialogs_shown().dump(), "application/json");
        });
    }
};

ServeDoor::ServeDoor(const ServeOptions& options, ServeDoorParts parts)
    : impl_(std::make_unique<Impl>(options, parts)) {}

ServeDoor::~ServeDoor() { stop(); }

void ServeDoor::start() {
    auto& d = *impl_;
    d.server.new_task_queue = [] { return new GrowingTaskQueue(); };
    d.server.set_keep_alive_timeout(30);
    // A body of a declared length past this is read past and refused (413)
    // before any handler holds it.
    d.server.set_payload_max_length(bridge::kMaxRequestBody);
    // Small answers (tiles, replies) must not wait for the peer's delayed ACK.
    d.server.set_tcp_nodelay(true);
    if (d.options.port > 0) {
        if (!d.server.bind_to_port("127.0.0.1", d.options.port)) {
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(d.options.port));
        }
        d.port = d.options.port;
    } else {
        d.port = d.server.bind_to_any_port("127.0.0.1");
        if (d.port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    widen_listen_queue(d.port);
    d.gate = std::make_unique<AccessGate>(random_secret(), random_secret(), random_secret(), d.port);
    d.shell_script = shell::shell_api_script({"/ipc/", "sse", "/events", kConfigPath, kRasterPath},
                                             d.parts.context.settings.json(), {{"os", "linux"}, {"sep", "/"}, {"door", "serve"},
                                              {"dialogs", d.options.page_dialogs ? "page" : "native"}});
    d.routes();
    d.hub_subscription = d.parts.events.subscribe(
        [&d](const std::string& name, const nlohmann::json& payload) { d.on_event(name, payload); });
    d.thread = std::thread([&d] { d.server.listen_after_bind(); });
}

void ServeDoor::stop() {
    auto& d = *impl_;
    if (!d.thread.joinable()) return;
    d.parts.events.unsubscribe(d.hub_subscription);
    d.close_streams();
    d.server.stop();
    // Kept-alive connections and the streams just ended would otherwise hold
    // the door (and the quitting program) for their keep-alive time.
    shut_open_connections(d.port);
    d.thread.join();
}

int ServeDoor::port() const { return impl_->port; }

std::string ServeDoor::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->gate->token();
}

}  // namespace oxd::serve
