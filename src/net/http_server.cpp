/*
 * Runs an HTTP/1.1 server on Boost.Beast. Impl owns the io_context and its I/O threads, the
 * acceptor and a separate worker pool, and accept makes one Session per connection and registers
 * it so stop can reach it. Each Session steps through its phases on its own strand. It waits idle,
 * reads the header under one deadline, matches a route by path and method, and reads the body
 * under the route's limit. It then runs the route's handler on the worker pool and writes the
 * answer, after which it waits for the next request or closes. stop closes the acceptor, asks each
 * session to stop, waits out a grace period and joins every thread.
 */
#include "net/http_server.h"

// Asio 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace oxd::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Header names are stored lower-cased by handle, so the name must be given in lower case; an
// absent header gives an empty string.
std::string Request::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

// json_error(404, "x") gives the body {"ok":false,"error":"x"}.
Response json_error(int status, std::string_view text) {
    Response r;
    r.status = status;
    r.body = nlohmann::json{{"ok", false}, {"error", std::string(text)}}.dump();
    return r;
}

namespace {

// Zero or a negative count means one thread per core; hardware_concurrency may report 0, hence the
// floor of 1.
int threads_or_cores(int wanted) {
    if (wanted > 0) return wanted;
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

class Session;

}  // namespace

struct HttpServer::Impl {
    ServerOptions options;
    std::vector<Route> routes;
    std::atomic<bool> stopping{false};
    // Rises in accept before a Session is built and falls in its destructor; accept compares it
    // with max_connections.
    std::atomic<std::size_t> connections{0};
    std::mutex sessions_mutex;
    std::condition_variable sessions_gone;
    // Weak pointers, so the map never keeps a session alive. Each Session erases itself on
    // destruction, and stop waits for the map to empty.
    std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
    // Taken from the acceptor after bind, so port 0 in the options reports the port the system
    // chose.
    std::uint16_t bound_port = 0;
    bool started = false;
    bool stopped = false;
    // Declared last, destroyed first: handlers still queued hold connections,
    // whose ends reach back into the members above.
    asio::io_context ioc;
    // Keeps ioc.run from returning on the I/O threads while no handler is pending; stop resets it.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::optional<tcp::acceptor> acceptor;
    // Route handlers run here rather than on the I/O threads; its size comes from worker_threads.
    asio::thread_pool workers;
    std::vector<std::thread> threads;

    Impl(ServerOptions o, std::vector<Route> r)
        : options(std::move(o)), routes(std::move(r)), workers(threads_or_cores(options.limits.worker_threads)) {}

    void accept();
    void log(const std::string& line) {
        if (options.access_log) options.access_log(line);
    }
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    // The peer address is read once; if it cannot be read, client_ stays empty in the log lines.
    Session(tcp::socket socket, HttpServer::Impl& server)
        : stream_(std::move(socket)), header_timer_(stream_.get_executor()), server_(server) {
        boost::system::error_code ec;
        auto peer = stream_.socket().remote_endpoint(ec);
        if (!ec) client_ = peer.address().to_string();
    }
    // Runs on whichever thread drops the last reference. The lock orders it against stop copying
    // the map, and the notify wakes stop's wait.
    ~Session() {
        std::lock_guard lock(server_.sessions_mutex);
        server_.sessions.erase(this);
        server_.connections.fetch_sub(1);
        server_.sessions_gone.notify_all();
    }

    void start() {
        // The socket's executor is the strand given by accept, so every step of the session runs
        // there and phase_ needs no lock.
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->wait_for_request(); });
    }

    // Called on stop: a connection between requests or still sending its
    // header has nothing in flight and is closed; one whose request is being
    // read, handled or answered finishes it and closes afterwards.
    void stop() {
        // Posted to the strand so phase_ is read in order with the session's own steps. Closing
        // the socket makes a pending read fail, which leads to close() without an answer.
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->phase_ == Phase::idle || self->phase_ == Phase::header) {
                boost::system::error_code ec;
                self->stream_.socket().close(ec);
            }
        });
    }

private:
    enum class Phase { idle, header, body, handling, writing };

    void wait_for_request() {
        phase_ = Phase::idle;
        // After stop has begun, a kept-alive connection is closed instead of waiting for another
        // request.
        if (server_.stopping) return close();
        // Bytes left over from the previous read already begin the next request, so it is parsed
        // without waiting for more.
        if (buffer_.size() > 0) return read_header();
        // The keep-alive wait: the tcp stream's own timer closes the
        // connection when no next request begins in time.
        stream_.expires_after(server_.options.limits.idle_timeout);
        stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            if (ec) return self->close();
            self->buffer_.commit(n);
            self->read_header();
        });
    }

    void read_header() {
        phase_ = Phase::header;
        started_ = std::chrono::steady_clock::now();
        // A fresh parser for each request, since a Beast parser holds one message.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.options.limits.header_bytes));
        // The route's own limit is set once the header names the route.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        header_timed_out_ = false;
        // One deadline for the whole header however slowly it trickles in;
        // on expiry the read is cancelled and the client still gets a 408.
        stream_.expires_never();
        header_timer_.expires_after(server_.options.limits.header_deadline);
        header_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            // An error here means on_header cancelled the timer after the header arrived.
            if (ec) return;
            self->header_timed_out_ = true;
            boost::system::error_code ignored;
            // Cancelling makes async_read_header finish with operation_aborted; header_timed_out_
            // then tells on_header to answer 408.
            self->stream_.socket().cancel(ignored);
        });
        http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            // The parser bounds a header that arrives in pieces; this bounds
            // one that arrived whole in a single read as well.
            if (!ec && n > self->server_.options.limits.header_bytes) ec = http::error::header_limit;
            self->on_header(ec);
        });
    }

    void on_header(beast::error_code ec) {
        header_timer_.cancel();
        // The flag is checked before the error code because a timed-out read also reports
        // operation_aborted.
        if (header_timed_out_) return refuse(408, "Заголовок запроса не пришёл вовремя");
        if (ec == http::error::header_limit) return refuse(431, "Строка запроса или заголовки слишком велики");
        // These mean the client left, the idle or body deadline expired, or the server is
        // stopping; nothing is written back.
        if (ec == beast::error::timeout || ec == asio::error::operation_aborted || ec == http::error::end_of_stream ||
            ec == asio::error::eof || ec == asio::error::connection_reset)
            return close();
        if (ec) return refuse(400, "Неверный HTTP-запрос");

        auto& req = parser_->get();
        std::string target(req.target());
        auto q = target.find('?');
        // The query is ignored for matching: "/x?a=1" matches the route "/x".
        path_ = target.substr(0, q);
        method_ = std::string(req.method_string());
        origin_present_ = req.find(http::field::origin) != req.end();
        // With CORS headers configured, every OPTIONS request is answered as a preflight, without
        // a route.
        if (method_ == "OPTIONS" && !server_.options.cors_headers.empty()) return preflight();

        const Route* route = nullptr;
        bool path_known = false;
        // Every route is scanned. A path that exists only under other methods gives 405 and an
        // unknown path gives 404; if two routes share path and method, the last one wins.
        for (const auto& r : server_.routes) {
            if (r.path != path_) continue;
            path_known = true;
            if (r.method == method_) route = &r;
        }
        if (!route) return refuse(path_known ? 405 : 404, path_known ? "Метод не поддерживается" : "Адрес не найден");
        route_ = route;
        auto length = parser_->content_length();
        // A declared Content-Length over the limit is refused before any body byte is read; a
        // chunked body is bounded by the parser's body_limit instead.
        if (length && *length > route->body_limit) return refuse(413, "Тело запроса слишком велико");
        // A request without a body is complete once its header is in.
        if (parser_->is_done()) return handle();
        phase_ = Phase::body;
        parser_->body_limit(route->body_limit);
        // One deadline for the whole body, kept by the stream, which closes the socket when it
        // expires.
        stream_.expires_after(server_.options.limits.body_deadline);
        if (beast::iequals(req[http::field::expect], "100-continue")) {
            // A client that waits for leave before sending a large body
            // (command-line tools do) gets it at once instead of after its
            // own timeout; a body over the limit was refused above.
            auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            return http::async_write(stream_, *go_on, [self = shared_from_this(), go_on](beast::error_code ec, std::size_t) {
                if (ec) return self->close();
                self->read_body();
            });
        }
        read_body();
    }

    void read_body() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
    }

    void on_body(beast::error_code ec) {
        // A chunked body that grows past the route's limit ends up here.
        if (ec == http::error::body_limit) return refuse(413, "Тело запроса слишком велико");
        if (ec == beast::error::timeout) return close();  // the stream closed the socket already
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted)
            return close();
        if (ec) return refuse(400, "Неверный HTTP-запрос");
        handle();
    }

    void preflight() {
        Response res;
        res.status = 204;
        res.content_type.clear();
        std::string allowed;
        // Joins the configured names with ", ": {"Content-Type","X-Token"} gives "Content-Type,
        // X-Token".
        for (const auto& h : server_.options.cors_headers) allowed += (allowed.empty() ? "" : ", ") + h;
        res.headers = {{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                       {"Access-Control-Allow-Headers", allowed},
                       {"Access-Control-Max-Age", "600"}};
        // A preflight that carries a body would leave unread bytes on the connection, so that
        // connection is closed after the answer.
        bool has_body = parser_->content_length().value_or(0) > 0 || parser_->chunked();
        write(std::move(res), !has_body && parser_->keep_alive());
    }

    void handle() {
        phase_ = Phase::handling;
        auto request = std::make_shared<Request>();
        auto& req = parser_->get();
        request->method = method_;
        request->path = path_;
        std::string target(req.target());
        auto q = target.find('?');
        if (q != std::string::npos) request->query = target.substr(q + 1);
        // If a header name appears twice, only its last value is kept.
        for (const auto& field : req) request->headers[lower(std::string(field.name_string()))] = std::string(field.value());
        request->body = std::move(req.body());
        request->client = client_;
        bool keep_alive = req.keep_alive();
        // Handler time is not bounded by the stream's timer; write sets the next deadline.
        stream_.expires_never();
        // Handlers may wait on the store; they run on the worker pool so the
        // I/O threads keep serving every other connection meanwhile.
        asio::post(server_.workers, [self = shared_from_this(), request, keep_alive] {
            Response res;
            // Any std::exception from a handler becomes a 500, so the client still gets an answer.
            try {
                res = self->route_->handler(*request);
            } catch (const std::exception&) {
                res = json_error(500, "Внутренняя ошибка сервера");
            }
            // The answer is written from the session's strand, not from the worker thread.
            asio::post(self->stream_.get_executor(), [self, res = std::move(res), keep_alive]() mutable {
                self->write(std::move(res), keep_alive);
            });
        });
    }

    // A refusal closes the connection: what the client sends next cannot be
    // told apart from the rest of the refused request.
    void refuse(int status, std::string_view text) {
        // A request refused before its method and path were known logs "-" for them.
        if (path_.empty()) path_ = "-";
        if (method_.empty()) method_ = "-";
        write(json_error(status, text), false);
    }

    void write(Response res, bool keep_alive) {
        phase_ = Phase::writing;
        // Once the server is stopping, every answer carries Connection: close.
        keep_alive = keep_alive && !server_.stopping;
        auto msg = std::make_shared<http::response<http::string_body>>();
        msg->version(11);
        msg->result(static_cast<unsigned>(res.status));
        if (!res.content_type.empty()) msg->set(http::field::content_type, res.content_type);
        msg->set(http::field::cache_control, "no-store");
        if (!server_.options.cors_headers.empty() && origin_present_)
            msg->set(http::field::access_control_allow_origin, "*");
        // Route headers are set after the defaults, so a handler can override Cache-Control or
        // Access-Control-Allow-Origin.
        for (const auto& [name, value] : res.headers) msg->set(name, value);
        msg->body() = std::move(res.body);
        msg->keep_alive(keep_alive);
        // prepare_payload sets Content-Length from the body.
        msg->prepare_payload();
        status_ = res.status;
        // Logged as the answer leaves, so the line is there before the
        // client can have read the answer.
        log_line(msg->body().size());
        stream_.expires_after(server_.options.limits.write_deadline);
        http::async_write(stream_, *msg, [self = shared_from_this(), msg, keep_alive](beast::error_code ec, std::size_t) {
            // A failed write or a closing answer ends the connection; otherwise method and path
            // are cleared so a later refusal logs "-".
            if (ec || !keep_alive) return self->close();
            self->path_.clear();
            self->method_.clear();
            self->wait_for_request();
        });
    }

    void log_line(std::size_t bytes) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
        server_.log(client_ + " " + method_ + " " + path_ + " " + std::to_string(status_) + " " + std::to_string(bytes) +
                    "B " + std::to_string(ms.count()) + "ms");
    }

    void close() {
        boost::system::error_code ec;
        // Shutting down the sending side first lets the client see the end of the answer before
        // the socket closes.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.socket().close(ec);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    asio::steady_timer header_timer_;
    HttpServer::Impl& server_;
    std::optional<http::request_parser<http::string_body>> parser_;
    const Route* route_ = nullptr;
    Phase phase_ = Phase::idle;
    bool header_timed_out_ = false;
    bool origin_present_ = false;
    std::string client_;
    std::string method_;
    std::string path_;
    int status_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace

void HttpServer::Impl::accept() {
    acceptor->async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            // A cancelled accept or a closed acceptor ends the accept loop; any other error starts
            // the next accept.
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
            return accept();
        }
        // Once the server is stopping, the new socket is dropped with this handler and no further
        // accept is started.
        if (stopping) return;
        if (connections.load() >= options.limits.max_connections) {
            // Over the cap: a short answer written without waiting (it fits
            // the socket's buffer), then the connection is dropped.
            static const std::string busy = [] {
                std::string body = json_error(503, "Сервер перегружен, повторите позже").body;
                return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n"
                       "Connection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body;
            }();
            boost::system::error_code ignored;
            // Non-blocking, so a full send buffer drops the answer instead of stalling an I/O
            // thread.
            socket.non_blocking(true, ignored);
            socket.write_some(asio::buffer(busy), ignored);
            socket.close(ignored);
            log("- - - 503 0B 0ms");
            return accept();
        }
        connections.fetch_add(1);
        auto session = std::make_shared<Session>(std::move(socket), *this);
        {
            std::lock_guard lock(sessions_mutex);
            sessions[session.get()] = session;
        }
        session->start();
        // Starting the next accept at once keeps one accept pending while the server runs.
        accept();
    });
}

HttpServer::HttpServer(ServerOptions options, std::vector<Route> routes)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(routes))) {}

// A five-second grace; stop does nothing when the server never started or has already stopped.
HttpServer::~HttpServer() { stop(std::chrono::seconds(5)); }

void HttpServer::start() {
    auto& d = *impl_;
    boost::system::error_code ec;
    auto address = asio::ip::make_address(d.options.address, ec);
    if (ec) throw std::runtime_error("bad listen address " + d.options.address);
    tcp::endpoint endpoint(address, d.options.port);
    d.acceptor.emplace(d.ioc);
    d.acceptor->open(endpoint.protocol(), ec);
    // reuse_address lets a restart bind the port while old connections still linger in TIME_WAIT.
    if (!ec) d.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) d.acceptor->bind(endpoint, ec);
    if (!ec) d.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("cannot listen on " + d.options.address + ":" + std::to_string(d.options.port) +
                                     ": " + ec.message());
    d.bound_port = d.acceptor->local_endpoint().port();
    // The work guard exists before the I/O threads start, so run does not return on them while
    // nothing is pending.
    d.work.emplace(d.ioc.get_executor());
    d.accept();
    int n = threads_or_cores(d.options.limits.io_threads);
    // Each thread captures d by reference; stop joins them before Impl can go away.
    for (int i = 0; i < n; ++i) d.threads.emplace_back([&d] { d.ioc.run(); });
    d.started = true;
}

std::uint16_t HttpServer::port() const { return impl_->bound_port; }

void HttpServer::stop(std::chrono::milliseconds grace) {
    auto& d = *impl_;
    if (!d.started || d.stopped) return;
    d.stopped = true;
    d.stopping = true;
    // The acceptor is closed by a handler on the io_context instead of from this thread; its
    // pending accept then ends with operation_aborted.
    asio::post(d.ioc, [&d] {
        boost::system::error_code ec;
        d.acceptor->close(ec);
    });
    std::vector<std::shared_ptr<Session>> live;
    {
        std::lock_guard lock(d.sessions_mutex);
        for (auto& [_, weak] : d.sessions)
            if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->stop();
    // The copies are dropped before the wait, so a session whose last reference was here can still
    // be destroyed and leave the map.
    live.clear();
    {
        std::unique_lock lock(d.sessions_mutex);
        // Waits at most grace; sessions still busy afterwards are cut off when the io_context
        // stops.
        d.sessions_gone.wait_for(lock, grace, [&d] { return d.sessions.empty(); });
    }
    d.work.reset();
    // ioc.stop makes run return on every I/O thread even with handlers still queued.
    d.ioc.stop();
    for (auto& t : d.threads) t.join();
    // Joining the worker pool waits for handlers that are still running.
    d.workers.join();
}

}  // namespace oxd::net
