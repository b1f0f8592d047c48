/*
 * Uses libcurl's URL API only to learn a URL's scheme and host, both lower-cased, and decodes
 * percent escapes. When curl refuses the text, parse_url falls back to its own scheme check, so
 * URLs without an authority still report their scheme.
 */
#include "core/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace oxd {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
    // curl_url_cleanup frees the handle on every return path.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) return std::nullopt;
    std::string owned(text);
    // No default scheme: "example.com/x" is not an absolute URL.
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        // curl only parses URLs with an authority. Other absolute URLs
        // ("javascript:…", "mailto:…") still have a scheme the caller must
        // see in order to refuse them for what they are.
        auto colon = owned.find(':');
        // Without a colon, or with one as the first character, there is no scheme: "example.com/x"
        // and ":x" both give nullopt.
        if (colon == std::string::npos || colon == 0) return std::nullopt;
        std::string scheme = lower(owned.substr(0, colon));
        // A scheme must start with a letter and hold only letters, digits, "+", "-" or ".". If
        // curl refuses "mailto:a@b", the result is scheme "mailto" with an empty host; "1x:y"
        // gives nullopt.
        bool plain = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                     std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                         return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                     });
        if (!plain) return std::nullopt;
        const bool web = scheme == "http" || scheme == "https";
        // An http or https URL that curl refused is kept only when its one problem was a missing
        // host.
        if (web && rc != CURLUE_NO_HOST) return std::nullopt;
        return ParsedUrl{scheme, {}};
    }
    ParsedUrl parsed{lower(part(url.get(), CURLUPART_SCHEME)), lower(part(url.get(), CURLUPART_HOST))};
    if (parsed.scheme.empty()) return std::nullopt;
    return parsed;
}

std::string percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the "%": "a%2Fb" becomes "a/b", while "%zz" and a
        // trailing "%4" are copied as they are.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace oxd
