#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace oxd::shell {

// Request bodies that arrive in pieces. The window's web view hands a
// request's whole body to the program's main loop in one message, so a
// session of 50 MB stood the window still for a second or more. The page
// therefore sends a large body ahead as pieces, in order, each appended here
// on a worker thread, and then makes its call naming the body instead of
// carrying it.
class BodyPieces {
public:
    // Bodies being assembled at once; a page that went away mid-body leaves
    // its pieces behind, and the oldest make way.
    static constexpr std::size_t kMaxOpen = 4;
    // A body no piece reached for this long is dropped.
    static constexpr std::chrono::seconds kIdle{60};

    struct Piece {
        std::string id;
        std::uint64_t offset = 0;
        std::uint64_t total = 0;
    };

    // A body id: 8 to 64 lower-case hex digits.
    static bool valid_id(std::string_view id);
    // The piece header "<offset> <total>" for body `id`; nullopt when malformed.
    static std::optional<Piece> parse_piece(std::string_view id, std::string_view header);

    enum class Appended { Ok, TooLarge, OutOfOrder };
    // Appends `bytes` at `piece.offset` of its body. A body longer than
    // `limit`, a piece out of order, past the declared total or of another
    // total is refused; a refused body is forgotten.
    Appended append(const Piece& piece, std::string_view bytes, std::size_t limit);

    // The whole body, once every declared byte arrived; removes it.
    // nullopt for an unknown or unfinished body (which is forgotten too).
    std::optional<std::string> take(std::string_view id);

    std::size_t open() const;

private:
    struct Body {
        std::string bytes;
        std::uint64_t total = 0;
        std::chrono::steady_clock::time_point touched;
    };
    void drop_stale(std::chrono::steady_clock::time_point now);

    mutable std::mutex mutex_;
    std::map<std::string, Body, std::less<>> bodies_;
};

}  // namespace oxd::shell
