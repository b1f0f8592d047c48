#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxd::http {

// A transport failure (no connection, time-out, broken body) with the HTTP
// client's own text.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds connect_timeout{8000};
    // Longest time without a single byte arriving before the request fails.
    std::chrono::milliseconds read_timeout{15000};
    // Whole-request limit; zero means kLongestTransfer.
    std::chrono::milliseconds total_timeout{0};
    long max_redirects = 5;
    // Keep the body only when the status is 200-299; for any other status the
    // transfer stops as soon as the headers are in.
    bool body_only_on_success = true;
    // Stop reading once more than this many bytes arrived (the response then
    // says `over_limit`); zero means no limit.
    std::size_t body_limit = 0;
    // Called once with the status and headers before the first byte of the
    // body is handed on; returning false stops the transfer (`stopped`).
    std::function<bool(long status, const std::map<std::string, std::string>& headers)> on_headers;
    // Polled while the transfer runs, also while nothing arrives; true stops
    // it (`stopped`).
    const std::atomic<bool>* cancel = nullptr;
    // Preferred size of the pieces handed to the sink; zero leaves curl's own.
    std::size_t buffer_size = 0;
};

struct Response {
    long status = 0;
    std::map<std::string, std::string> headers;  // lower-case names, last value wins
    std::string body;
    bool over_limit = false;
    bool stopped = false;  // the sink, the header check or the cancel flag stopped it
};

// Receives the body piece by piece; returning false stops the transfer.
using Sink = std::function<bool(std::string_view chunk)>;

// GET with redirects limited to http/https, no proxy from the environment and
// the time-outs of the request. Without a sink the body is collected in the
// response. Throws Error on transport failures; any status is a response.
Response get(const Request& request, const Sink& sink = {});

// A client for many requests one after another on one thread: it keeps its
// connection to a server open between them, where `get` opens a new one
// every time.
class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Response get(const Request& request, const Sink& sink = {});

private:
    void* curl_;
};

bool is_success(long status);

// The program is quitting: every transfer under way stops within about a
// second (its request fails with Error) and no new one starts. Not undone.
void stop_all_transfers();
bool transfers_stopped();

// Set on a request that names no whole-request limit of its own: a server
// that sends a byte now and then, never falling silent for the read
// time-out, still cannot hold a transfer longer than this.
inline constexpr std::chrono::milliseconds kLongestTransfer = std::chrono::hours(6);

}  // namespace oxd::http
