/*
 * Fetches tile bodies over http(s) through the program's HTTP client, following redirects one at a
 * time so each target is checked against the tile's first origin or the allowed host patterns
 * before it is requested. Every failure becomes a CommandError whose text does not say how a
 * connection failed, except for the time limits. fetch_tile_batch shares one index counter among
 * the threads started by run_workers, each with its own client, and turns each failed tile into a
 * missing entry.
 */
#include "tiles/tile_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "core/command_error.h"
#include "core/http_client.h"
#include "core/url.h"

namespace oxd::tiles {

namespace {

// Used for every connection failure other than a time limit, so a refused port and a reset
// connection give the same text.
constexpr const char* kNoConnection = "Не удалось загрузить тайл: нет связи с сервером тайлов";

// Scheme, host and port of an address, with its default port filled in.
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Returns the part lower-cased, or an empty string when curl cannot give it; with
// CURLU_DEFAULT_PORT an address without a port yields its scheme's default.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string out(text);
    curl_free(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

Origin origin_of(CURLU* url) {
    return {url_part(url, CURLUPART_SCHEME), url_part(url, CURLUPART_HOST), url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// "{s}" in a pattern stands for one label of letters, digits and hyphens.
bool host_matches(const std::string& host, const std::string& pattern) {
    // Only the first "{s}" counts: with pattern "{s}.b.c", "mt1.b.c" gives the label "mt1" and
    // matches, "b.c" is too short, and "x.y.b.c" fails because a dot may not appear in the label.
    const auto s = pattern.find("{s}");
    if (s == std::string::npos) return host == pattern;
    const std::string head = pattern.substr(0, s), tail = pattern.substr(s + 3);
    // Requiring the host to be longer than head and tail together keeps the label from being
    // empty.
    if (host.size() <= head.size() + tail.size() || host.rfind(head, 0) != 0 ||
        host.compare(host.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const std::string label = host.substr(head.size(), host.size() - head.size() - tail.size());
    return std::all_of(label.begin(), label.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// The target of a redirect, resolved against the address that answered;
// nullopt when it leads to another server than allowed.
std::optional<std::string> allowed_redirect(CURLU* current, const Origin& first, const std::string& location,
                                            const std::vector<std::string>& hosts) {
    // Setting the location on `current` resolves a relative one against the last address that
    // answered and leaves `current` at the new target, so the next hop resolves against it; an
    // unparsable location refuses the redirect.
    if (location.empty() || curl_url_set(current, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
    const Origin next = origin_of(current);
    if (next.scheme != "http" && next.scheme != "https") return std::nullopt;
    // The same server, also when it moves a tile to its https side.
    const bool same = next == first || (next.host == first.host && first.scheme == "http" && first.port == "80" &&
                                        next.scheme == "https" && next.port == "443");
    const bool named = std::any_of(hosts.begin(), hosts.end(), [&](const std::string& p) { return host_matches(next.host, p); });
    // Both checks use the first origin, not the previous hop, so a chain of redirects cannot move
    // from server to server one step at a time.
    if (!same && !named) return std::nullopt;
    char* text = nullptr;
    // The resolved, absolute form is read back and becomes the next request's URL.
    if (curl_url_get(current, CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

bool starts_with(std::string_view bytes, std::string_view head) { return bytes.substr(0, head.size()) == head; }

// The image formats tile servers send, by their first bytes.
bool is_image(std::string_view bytes) {
    return starts_with(bytes, "\x89PNG\r\n\x1a\n") || starts_with(bytes, "\xFF\xD8\xFF") || starts_with(bytes, "GIF87a") ||
           starts_with(bytes, "GIF89a") || (starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") ||
           (bytes.substr(4, 4) == "ftyp" && (bytes.substr(8, 4) == "avif" || bytes.substr(8, 4) == "avis"));
}

// Any other 3xx status, 304 among them, ends the redirect loop like an ordinary answer.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string fetch_tile_bytes(const std::string& url, const TileFetchOptions& options, http::Client* client) {
    auto parsed = parse_url(url);
    if (!parsed) throw CommandError("Некорректный URL тайла");
    if (parsed->scheme != "http" && parsed->scheme != "https") {
        throw CommandError("Разрешены только http/https тайлы");
    }
    // This handle holds the current address for resolving relative redirects; its origin at this
    // point is the one every redirect is checked against.
    UrlHandle current(curl_url(), &curl_url_cleanup);
    if (!current || curl_url_set(current.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        throw CommandError("Некорректный URL тайла");
    }
    const Origin first = origin_of(current.get());

    http::Request request;
    request.url = url;
    request.headers = {{"User-Agent", kTileUserAgent}, {"Accept", kTileAccept}};
    request.connect_timeout = options.connect_timeout;
    request.read_timeout = options.read_timeout;
    request.total_timeout = options.total_timeout;
    // Redirects are followed here, one at a time, each checked first.
    request.max_redirects = 0;
    request.body_only_on_success = true;
    request.body_limit = options.max_bytes;
    request.cancel = options.cancel;

    http::Response response;
    // `hops` counts redirects followed: with max_redirects 5, five are followed and a sixth
    // redirect answer throws.
    for (long hops = 0;; ++hops) {
        try {
            // A passed client keeps its connection across calls; without one, each call goes
            // through http::get.
            response = client != nullptr ? client->get(request) : http::get(request);
        } catch (const http::Error& e) {
            // The client's own texts for a refused or a reset connection tell
            // open ports from closed ones; only the time limits, which are
            // ours, are named.
            const std::string text = e.what();
            const bool timing = text.rfind("сервер молчит", 0) == 0 || text.rfind("ответ не пришёл", 0) == 0;
            throw CommandError(timing ? "Не удалось загрузить тайл: " + text : kNoConnection);
        }
        // A stopped request is reported before its status is looked at.
        if (response.stopped) throw CommandError("Загрузка тайла прервана");
        if (!is_redirect(response.status)) break;
        if (hops >= options.max_redirects) throw CommandError("Не удалось загрузить тайл: слишком много перенаправлений");
        // A missing Location header is passed on as an empty string, which allowed_redirect
        // refuses.
        auto it = response.headers.find("location");
        auto next = allowed_redirect(current.get(), first, it == response.headers.end() ? "" : it->second,
                                     options.redirect_hosts);
        if (!next) throw CommandError("Не удалось загрузить тайл: сервер перенаправил на другой сервер");
        request.url = *next;
    }
    // The status is checked before the size, so an oversized error answer still reports its HTTP
    // code.
    if (!http::is_success(response.status)) {
        throw CommandError("Не удалось загрузить тайл: HTTP " + std::to_string(response.status));
    }
    if (response.over_limit) throw CommandError("Тайл слишком большой");
    // An empty body skips the signature check and is returned as it is.
    if (!response.body.empty() && !is_image(response.body)) throw CommandError("Не удалось загрузить тайл: ответ не изображение");
    return std::move(response.body);
}

std::vector<std::optional<std::string>> fetch_tile_batch(const std::vector<std::string>& urls, int workers,
                                                         const TileFetchOptions& options) {
    // Each slot stays nullopt unless its fetch succeeds; each index goes to one worker only, so
    // slots are written without a lock.
    std::vector<std::optional<std::string>> out(urls.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        http::Client client;  // keeps its connection from tile to tile
        // The atomic post-increment hands out every index exactly once; a worker stops at the
        // first index past the end.
        for (std::size_t i = next++; i < urls.size(); i = next++) {
            try {
                out[i] = fetch_tile_bytes(urls[i], options, &client);
            } catch (const std::exception&) {
                // A failed tile is only missing from the answer.
            }
        }
    };
    run_workers(urls.size(), workers, work);
    return out;
}

void run_workers(std::size_t items, int workers, const std::function<void()>& work) {
    // At least one worker, and no more than there are items: with 8 workers and 3 items, two
    // threads start and the caller does the third share; with no items, `work` never runs.
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(1, workers)), items);
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < count; ++i) threads.emplace_back(work);
    if (count > 0) work();
    for (auto& t : threads) t.join();
}

}  // namespace oxd::tiles
