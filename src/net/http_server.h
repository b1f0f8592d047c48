#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oxd::net {

// What one request may cost the server before it is refused. Everything a
// client sends counts against these bounds from its first byte, so a client
// that is slow, large or silent holds at most one connection slot and never
// a thread.
struct Limits {
    std::size_t header_bytes = 8 * 1024;                       // request line and headers together
    std::chrono::milliseconds header_deadline{10'000};        // from the first byte to the end of the header
    std::chrono::milliseconds idle_timeout{30'000};           // keep-alive wait for the next request
    std::chrono::milliseconds body_deadline{300'000};         // the whole body, once the header is in
    std::chrono::milliseconds write_deadline{60'000};         // the whole answer
    std::size_t max_connections = 512;
    int io_threads = 0;                                        // 0: one per core
    int worker_threads = 0;                                    // handlers (they may wait on the store); 0: one per core
};

struct Request {
    std::string method;   // upper case, as sent
    std::string path;     // the target without its query
    std::string query;    // after '?', undecoded
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string client;   // the peer's address, without its port
    std::string header(const std::string& lower_name) const;
};

struct Response {
    int status = 200;
    std::string content_type = "application/json; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A JSON answer {ok:false, error:text}: the one shape every refusal takes, so
// a client can always show the reason.
Response json_error(int status, std::string_view text);

using Handler = std::function<Response(const Request&)>;

struct Route {
    std::string method;
    std::string path;
    std::size_t body_limit = 0;  // bytes; a larger body is refused with 413 before it is read
    Handler handler;
};

struct ServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    Limits limits;
    // Request headers a page on another origin may send (answered in the
    // preflight); empty: no cross-origin access.
    std::vector<std::string> cors_headers;
    // One line per answered request. The line holds the method, the path,
    // the status, the size and the time, never a header or a query, so no
    // key or e-mail reaches it.
    std::function<void(const std::string&)> access_log;
};

// An asynchronous HTTP/1.1 server: a fixed set of I/O threads serves every
// connection, handlers run on a separate fixed pool so a slow store never
// stalls reading or writing other connections.
class HttpServer {
public:
    HttpServer(ServerOptions options, std::vector<Route> routes);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and starts serving. Throws std::runtime_error when the address
    // cannot be bound.
    void start();
    std::uint16_t port() const;
    // Stops accepting, closes connections that are between requests, lets
    // every request already being read or handled finish and be answered
    // (waiting at most `grace`), then stops the threads.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(30));

    struct Impl;  // shared with the connections of this server only

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace oxd::net
