/*
 * Decodes the binary tile batches that writer commands send, and the decimal writer handle from a
 * request header. parse_tile_batch walks the body record by record with read_i32 and read_u32. It
 * checks every header, length and coordinate range before keeping a view into the body, so one bad
 * record fails the whole batch before anything is stored. parse_writer_handle accepts only
 * printable ASCII decimal text with an optional leading plus sign.
 */
#include "raster/tile_batch.h"

#include <charconv>

#include "core/command_error.h"

namespace oxd::raster {

namespace {

// Assembles four bytes starting at `at`, least significant first. Each byte goes through unsigned
// char so that a byte of 0x80 or more is not sign-extended. The caller must ensure that at + 3 is
// in range.
std::uint32_t read_u32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Reads the same bits as two's complement, so the bytes FF FF FF FF give -1.
std::int32_t read_i32(std::string_view b, std::size_t at) { return static_cast<std::int32_t>(read_u32(b, at)); }

}  // namespace

std::vector<TileRecord> parse_tile_batch(std::string_view body) {
    if (body.size() > kMaxBatchBytes) throw CommandError("Слишком большая пачка тайлов");
    std::vector<TileRecord> records;
    std::size_t at = 0;
    while (at < body.size()) {
        // Fewer than 16 bytes left cannot hold a record header, so trailing bytes after the last
        // full record are refused rather than ignored.
        if (body.size() - at < 16) throw CommandError("Обрезанная запись тайла");
        TileRecord r;
        r.x = read_i32(body, at);
        r.y = read_i32(body, at + 4);
        r.z = read_i32(body, at + 8);
        const std::uint32_t length = read_u32(body, at + 12);
        at += 16;
        // Comparing against size() - at instead of computing at + length keeps the check itself
        // from overflowing.
        if (length == 0 || length > kMaxTileBytes || length > body.size() - at) {
            throw CommandError("Некорректная длина тайла");
        }
        // Here z is only range-checked and may be negative. Whether x and y fit the grid of the
        // zoom that z stands for is decided in WriterRegistry::put, once the file's convention is
        // known.
        if (r.x < 0 || r.y < 0 || r.z < -30 || r.z > 30) throw CommandError(kBadTileCoordinatesText);
        // The record views the body, so the returned vector is usable only while the body's
        // storage lives.
        r.image = body.substr(at, length);
        at += length;
        records.push_back(r);
    }
    return records;
}

std::uint64_t parse_writer_handle(const std::optional<std::string>& header) {
    const CommandError missing("Нет номера файла карты");
    if (!header) throw missing;
    std::string_view text = *header;
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) throw missing;
    }
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::uint64_t handle = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), handle);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) throw missing;
    return handle;
}

}  // namespace oxd::raster
