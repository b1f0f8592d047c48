/*
 * Assembles request bodies that arrive as pieces, keyed by id, under one mutex so that pieces can
 * be appended from worker threads. parse_piece checks the id and header, append grows a body only
 * when a piece starts exactly where the last one ended, and take hands over a finished body and
 * forgets it. Each append first drops idle bodies and makes room by evicting the least recently
 * touched ones.
 */
#include "shell/common/body_pieces.h"

#include <algorithm>
#include <charconv>

namespace oxd::shell {

namespace {

std::optional<std::uint64_t> decimal(std::string_view s) {
    // Up to 15 digits keeps the value below 10^15, far from uint64 overflow.
    if (s.empty() || s.size() > 15) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Trailing characters are refused, so "12x" is not read as 12.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

bool BodyPieces::valid_id(std::string_view id) {
    return id.size() >= 8 && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<BodyPieces::Piece> BodyPieces::parse_piece(std::string_view id, std::string_view header) {
    if (!valid_id(id)) return std::nullopt;
    const auto space = header.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto offset = decimal(header.substr(0, space)), total = decimal(header.substr(space + 1));
    // The offset must be below the total, so "0 0" (an empty body) is refused.
    if (!offset || !total || *offset >= *total) return std::nullopt;
    return Piece{std::string(id), *offset, *total};
}

void BodyPieces::drop_stale(std::chrono::steady_clock::time_point now) {
    std::erase_if(bodies_, [now](const auto& entry) { return now - entry.second.touched > kIdle; });
}

BodyPieces::Appended BodyPieces::append(const Piece& piece, std::string_view bytes, std::size_t limit) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    drop_stale(now);
    auto it = bodies_.find(piece.id);
    // The limit is checked before anything else, so an oversized body is forgotten even midway.
    if (piece.total > limit) {
        if (it != bodies_.end()) bodies_.erase(it);
        return Appended::TooLarge;
    }
    if (it == bodies_.end()) {
        if (piece.offset != 0) return Appended::OutOfOrder;
        while (bodies_.size() >= kMaxOpen) {
            bodies_.erase(std::min_element(bodies_.begin(), bodies_.end(), [](const auto& a, const auto& b) {
                return a.second.touched < b.second.touched;
            }));
        }
        it = bodies_.emplace(piece.id, Body{}).first;
        it->second.total = piece.total;
        it->second.bytes.reserve(piece.total);
    }
    Body& body = it->second;
    // With total 100 and 40 bytes held, the next piece must have offset 40 and at most 60 bytes.
    // The subtraction cannot wrap, since held bytes never exceed the total.
    if (piece.total != body.total || piece.offset != body.bytes.size() || bytes.size() > body.total - body.bytes.size()) {
        bodies_.erase(it);
        return Appended::OutOfOrder;
    }
    body.bytes.append(bytes);
    body.touched = now;
    return Appended::Ok;
}

std::optional<std::string> BodyPieces::take(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = bodies_.find(id);
    if (it == bodies_.end()) return std::nullopt;
    std::optional<std::string> out;
    // An unfinished body is erased as well, so a later take of the same id finds nothing.
    if (it->second.bytes.size() == it->second.total) out = std::move(it->second.bytes);
    bodies_.erase(it);
    return out;
}

std::size_t BodyPieces::open() const {
    std::lock_guard lock(mutex_);
    return bodies_.size();
}

}  // namespace oxd::shell
