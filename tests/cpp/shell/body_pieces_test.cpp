/*
 * Tests BodyPieces, which rebuilds a body sent in pieces, each named by an id and an "offset
 * total" header. parse_piece checks the id and the header first. append then takes a piece only if
 * it starts exactly where the stored bytes end, keeps the same total and stays within the byte
 * limit. take hands the whole body back once. A refused piece, or a take before the last byte
 * arrives, leaves nothing behind: take yields nullopt and open() is zero afterwards.
 */
#include "shell/common/body_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace oxd::shell;

namespace {

// Sixteen lower-case hex characters, the id form parse_piece accepts; seven characters, upper
// case, a slash or 65 characters are all refused below.
const std::string kId = "0123456789abcdef";

// Builds a Piece directly, bypassing parse_piece, so the append tests can use ids that parse_piece
// is never asked to judge.
BodyPieces::Piece piece(std::uint64_t offset, std::uint64_t total, const std::string& id = kId) {
    return BodyPieces::Piece{id, offset, total};
}

}  // namespace

// A header is two decimal numbers with exactly one space between them, with total above zero and
// offset below total: "9 10" passes and "10 10" fails. Leading, doubled or trailing spaces, a
// sign, and a 16-digit total are refused.
TEST(BodyPieces, PieceHeadersAreReadStrictly) {
    const struct {
        std::string id, header;
        bool valid;
    } cases[] = {
        {kId, "0 10", true},
        {kId, "9 10", true},
        {kId, "10 10", false},  // past the end
        {kId, "0 0", false},    // an empty body needs no pieces
        {kId, "0  10", false},
        {kId, "-1 10", false},
        {kId, "0 10 ", false},
        {kId, "0", false},
        {kId, "", false},
        {kId, "0 1000000000000000", false},  // 16 digits
        {"0123456", "0 10", false},          // too short an id
        {"0123456789ABCDEF", "0 10", false},  // upper case
        {"01234567/../x", "0 10", false},
        {std::string(65, 'a'), "0 10", false},
    };
    for (const auto& c : cases) {
        auto parsed = BodyPieces::parse_piece(c.id, c.header);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.id << " [" << c.header << "]";
    }
    // The parsed Piece keeps the id as given and carries offset 4 and total 10.
    auto parsed = BodyPieces::parse_piece(kId, "4 10");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, kId);
    EXPECT_EQ(parsed->offset, 4u);
    EXPECT_EQ(parsed->total, 10u);
}

// Each piece starts where the previous one ended (0, 4, 8) and the last ends at the declared total
// of 10, so the three pieces add up to the whole body.
TEST(BodyPieces, PiecesInOrderMakeTheWholeBodyOnce) {
    BodyPieces pieces;
    EXPECT_EQ(pieces.append(piece(0, 10), "0123", 64), BodyPieces::Appended::Ok);
    EXPECT_EQ(pieces.append(piece(4, 10), "4567", 64), BodyPieces::Appended::Ok);
    EXPECT_EQ(pieces.append(piece(8, 10), "89", 64), BodyPieces::Appended::Ok);
    EXPECT_EQ(pieces.take(kId), "0123456789");
    // take removes the body, so asking for it again finds nothing.
    EXPECT_EQ(pieces.take(kId), std::nullopt);  // taken once
    EXPECT_EQ(pieces.open(), 0u);
}

// Whatever goes wrong, the call that names the body gets none, and nothing
// of the body stays behind.
TEST(BodyPieces, ABodyThatDoesNotAddUpIsRefusedAndForgotten) {
    using A = BodyPieces::Appended;
    struct Step {
        BodyPieces::Piece piece;
        std::string bytes;
        A expected;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"a piece missing at the end", {{piece(0, 10), "0123", A::Ok}}},
        {"a piece missing in the middle", {{piece(0, 10), "0123", A::Ok}, {piece(8, 10), "89", A::OutOfOrder}}},
        {"a piece sent twice", {{piece(0, 10), "0123", A::Ok}, {piece(0, 10), "0123", A::OutOfOrder}}},
        {"no first piece", {{piece(4, 10), "4567", A::OutOfOrder}}},
        {"past the declared end", {{piece(0, 10), "0123", A::Ok}, {piece(4, 10), "4567890", A::OutOfOrder}}},
        {"another total", {{piece(0, 10), "0123", A::Ok}, {piece(4, 12), "4567", A::OutOfOrder}}},
        {"over the limit", {{piece(0, 65), "0123", A::TooLarge}}},
        {"over the limit later", {{piece(0, 10), "0123", A::Ok}, {piece(4, 65), "4567", A::TooLarge}}},
    };
    // A fresh BodyPieces for each case keeps a failed body from spilling into the next case.
    for (const auto& c : cases) {
        BodyPieces pieces;
        // The limit is 64 and is measured against the declared total, not the bytes sent: a 4-byte
        // piece declaring 65 is TooLarge. A later piece that changes the total to 65 also gets
        // TooLarge rather than OutOfOrder.
        for (const auto& step : c.steps) EXPECT_EQ(pieces.append(step.piece, step.bytes, 64), step.expected) << c.what;
        EXPECT_EQ(pieces.take(kId), std::nullopt) << c.what;
        EXPECT_EQ(pieces.open(), 0u) << c.what;
    }
}

// A page reloaded in the middle of a body leaves its pieces; they are bounded.
TEST(BodyPieces, AbandonedBodiesMakeWayForNewOnes) {
    BodyPieces pieces;
    std::vector<std::string> ids;
    // kMaxOpen + 2 bodies are each left half sent, with 2 of their 4 bytes stored, so two more are
    // open than the store keeps.
    for (std::size_t i = 0; i < BodyPieces::kMaxOpen + 2; ++i) {
        ids.push_back(kId + std::to_string(i));
        ASSERT_EQ(pieces.append(piece(0, 4, ids.back()), "ab", 64), BodyPieces::Appended::Ok);
    }
    EXPECT_EQ(pieces.open(), BodyPieces::kMaxOpen);
    // the newest are whole once finished; the oldest are gone
    ASSERT_EQ(pieces.append(piece(2, 4, ids.back()), "cd", 64), BodyPieces::Appended::Ok);
    EXPECT_EQ(pieces.take(ids.back()), "abcd");
    // The first body was dropped to make room, so a piece at offset 2 has nothing to continue and
    // is OutOfOrder.
    EXPECT_EQ(pieces.append(piece(2, 4, ids.front()), "cd", 64), BodyPieces::Appended::OutOfOrder);
    EXPECT_EQ(pieces.take(ids.front()), std::nullopt);
}
