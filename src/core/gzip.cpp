/*
 * Inflates gzip data into a string no longer than a caller's limit, and deflates data into one
 * gzip member, both through zlib's z_stream with the gzip wrapper (window bits 16 + MAX_WBITS).
 * gunzip doubles its buffer up to the limit and tells a stream that ends exactly at the limit from
 * one that would pass it.
 */
#include "core/gzip.h"

#include <zlib.h>

#include <algorithm>

namespace oxd {

// These are the two bytes every gzip member starts with, so shorter input never counts as gzipped.
bool looks_gzipped(std::string_view data) {
    return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1F && static_cast<unsigned char>(data[1]) == 0x8B;
}

std::string gunzip(std::string_view data, std::size_t limit) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw InflateBroken("inflateInit2");
    std::string out;
    // Most tiles inflate to a few times their stored size.
    out.resize(std::min(limit, std::max<std::size_t>(data.size() * 4, 64)));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::size_t produced = 0;
    int rc = Z_OK;
    while (true) {
        if (produced == out.size()) {
            if (out.size() >= limit) {
                // Full: one more byte would pass the limit, unless the stream ends here.
                char probe;
                z.next_out = reinterpret_cast<Bytef*>(&probe);
                z.avail_out = 1;
                rc = inflate(&z, Z_NO_FLUSH);
                // The stream ending with the probe byte still unused means the data fitted the
                // limit exactly.
                if (rc == Z_STREAM_END && z.avail_out == 1) break;
                inflateEnd(&z);
                if (z.avail_out == 0) throw InflateTooLarge("inflated data too large");
                throw InflateBroken(z.msg ? z.msg : "unexpected end of stream");
            }
            // The buffer doubles but never passes the limit: 100 stored bytes under a 1 MiB limit
            // start at 400 bytes, then grow to 800, 1600 and so on.
            out.resize(std::min(limit, out.size() * 2));
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = static_cast<uInt>(out.size() - produced);
        rc = inflate(&z, Z_NO_FLUSH);
        produced = out.size() - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        // Z_BUF_ERROR with a full buffer only asks for more room; with room left it means the
        // input ran out before the stream ended.
        if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;
        std::string text = z.msg ? z.msg : (rc == Z_BUF_ERROR ? "unexpected end of stream" : "inflate failed");
        inflateEnd(&z);
        throw InflateBroken(text);
    }
    inflateEnd(&z);
    out.resize(produced);
    return out;
}

std::string gzip(std::string_view data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized from deflateBound plus slack, so the single Z_FINISH call below can
    // finish the whole member in one pass.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace oxd
