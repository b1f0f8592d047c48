/*
 * Runs HTTP GETs through libcurl's easy interface. perform() sets a handle's options and hands one
 * Transfer record to the header, body and progress callbacks. The callbacks fill the response, and
 * when they make curl stop they set flags saying why. After curl_easy_perform returns, those flags
 * decide between the program's own stop, which returns the response, and a failure, which throws
 * Error.
 */
#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

namespace oxd::http {

namespace {

// Only ever set to true; it is checked before each transfer starts, on every progress tick and
// with every body chunk.
std::atomic<bool> g_stop_all{false};
constexpr const char* kQuitting = "программа завершается";

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Lives on perform()'s stack for one request; its flags record which callback stopped curl and
// why.
struct Transfer {
    CURL* curl = nullptr;
    const Request* request = nullptr;
    const Sink* sink = nullptr;
    Response response;
    bool refused_status = false;
    bool stalled = false;
    bool headers_checked = false;
    bool quitting = false;
    std::size_t received = 0;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
};

// curl calls this at least once a second, also while nothing arrives: the
// place to notice a server that went silent before or during the body.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // The order of the checks means quitting wins over a cancel, and a cancel over a stall; a
    // non-zero return makes curl abort the transfer.
    if (g_stop_all.load()) {
        t->quitting = true;
        return 1;
    }
    if (t->request->cancel != nullptr && t->request->cancel->load()) {
        t->response.stopped = true;
        return 1;
    }
    // With the default read_timeout of 15000 ms, a transfer whose last header line or body chunk
    // came more than 15 s ago is cut.
    if (std::chrono::steady_clock::now() - t->last_activity > t->request->read_timeout) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_activity = std::chrono::steady_clock::now();
    std::string_view line(data, size * count);
    // A status line starts each response, so after a redirect only the final response's headers
    // remain.
    if (line.rfind("HTTP/", 0) == 0) {
        t->response.headers.clear();  // a new response after a redirect
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
            value.remove_suffix(1);
        }
        t->response.headers[name] = std::string(value);
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_activity = std::chrono::steady_clock::now();
    // Returning anything but n makes curl fail with a write error, which perform() accepts when a
    // flag set here explains it.
    const std::size_t n = size * count;
    if (g_stop_all.load()) {
        t->quitting = true;
        return 0;
    }
    // The status is read on every chunk; a non-2xx response stops at its first body byte, keeping
    // its status and headers but no body.
    if (t->request->body_only_on_success) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (!is_success(status)) {
            t->refused_status = true;
            return 0;
        }
    }
    // on_headers runs only here, with the first chunk, so a response without a body never reaches
    // it, and with body_only_on_success a non-2xx status stops before it.
    if (!t->headers_checked) {
        t->headers_checked = true;
        if (t->request->on_headers) {
            long status = 0;
            curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
            if (!t->request->on_headers(status, t->response.headers)) {
                t->response.stopped = true;
                return 0;
            }
        }
    }
    if (t->request->cancel != nullptr && t->request->cancel->load()) {
        t->response.stopped = true;
        return 0;
    }
    std::string_view chunk(data, n);
    // With body_limit 1000 and 900 bytes received, a 200-byte chunk would make 1100, so it is
    // dropped whole and the body never passes the limit.
    if (t->request->body_limit > 0 && t->received + n > t->request->body_limit) {
        t->response.over_limit = true;
        return 0;
    }
    t->received += n;
    if (t->sink != nullptr) {
        if (!(*t->sink)(chunk)) {
            t->response.stopped = true;
            return 0;
        }
    } else {
        t->response.body.append(chunk);
    }
    return n;
}

}  // namespace

bool is_success(long status) { return status >= 200 && status <= 299; }

// Only sets the flag; transfers already running see it at their next progress tick or body chunk.
void stop_all_transfers() { g_stop_all.store(true); }
bool transfers_stopped() { return g_stop_all.load(); }

namespace {

CURL* new_handle() {
    // As a function-local static, it makes curl_global_init run once, on the first handle any
    // thread creates.
    static CurlGlobal global;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) throw Error("HTTP-клиент не запустился");
    return curl;
}

Response perform(CURL* c, const Request& request, const Sink& sink);

}  // namespace

Response get(const Request& request, const Sink& sink) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(new_handle(), &curl_easy_cleanup);
    return perform(curl.get(), request, sink);
}

Client::Client() : curl_(new_handle()) {}

Client::~Client() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

Response Client::get(const Request& request, const Sink& sink) {
    // A reset forgets the options of the last request but keeps its
    // connection open for the next one.
    curl_easy_reset(static_cast<CURL*>(curl_));
    return perform(static_cast<CURL*>(curl_), request, sink);
}

namespace {

Response perform(CURL* c, const Request& request, const Sink& sink) {
    Transfer t;
    t.curl = c;
    t.request = &request;
    // An empty std::function counts as no sink, so on_body collects the body into the response.
    t.sink = sink ? &sink : nullptr;

    // curl_easy_perform reads the header list and the error buffer below, so both must live until
    // this call ends.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    char error_text[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // never a proxy from the environment
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    // Progress must be switched on for curl to call on_progress at all, and the read time-out and
    // the cancel flag depend on it.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // A total_timeout of zero becomes six hours, 21600000 ms.
    const auto total = request.total_timeout.count() > 0 ? request.total_timeout : kLongestTransfer;
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    if (request.buffer_size > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(request.buffer_size));
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

    // Checked here so no transfer starts after stop_all_transfers(); a stop during the transfer is
    // caught by the callbacks.
    if (g_stop_all.load()) throw Error(kQuitting);
    CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
    if (t.quitting) throw Error(kQuitting);
    if (t.stalled) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.read_timeout).count();
        throw Error("сервер молчит дольше " + std::to_string(seconds) + " с");
    }
    // Only a time-out after a status arrived gets this text; one before any response falls through
    // to curl's own text below.
    if (rc == CURLE_OPERATION_TIMEDOUT && t.response.status > 0) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(total).count();
        throw Error("ответ не пришёл целиком за " + std::to_string(seconds) + " с");
    }
    const bool we_stopped = t.refused_status || t.response.over_limit || t.response.stopped;
    const bool stop_code = rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK;
    // The program's own stops show up as a write error or a callback abort and return the response
    // with its flags; any other code is a failure, worded by curl's error buffer or, when that is
    // empty, by curl_easy_strerror.
    if (rc != CURLE_OK && !(stop_code && we_stopped)) {
        std::string text = error_text[0] ? error_text : curl_easy_strerror(rc);
        throw Error(text);
    }
    return std::move(t.response);
}

}  // namespace

}  // namespace oxd::http
