/*
 * Checks the two parsers behind the tile upload: raster::parse_tile_batch cuts a binary body into
 * records of x, y, z and image bytes, and raster::parse_writer_handle reads an optional header
 * into an unsigned 64-bit handle. The bodies come from fixtures::tile_batch and
 * fixtures::batch_record_head, so the byte layout lives in one place. Every refusal is a
 * CommandError carrying a user message, and error_of turns one parse into that message. Limits
 * covered: x and y not negative, z within -30..30, an image of 1 byte to 16 MiB that fits in the
 * body, and a whole body of at most kMaxBatchBytes.
 */
#include "raster/tile_batch.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "fixtures/raster_maps.h"

using namespace oxd;
using oxd::fixtures::StoredTile;
using oxd::fixtures::tile_batch;

namespace {

// An empty string means the body parsed, so a case can assert acceptance by comparing with "".
// Exceptions other than CommandError pass through and fail the test.
std::string error_of(const std::string& body) {
    try {
        raster::parse_tile_batch(body);
    } catch (const CommandError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(TileBatch, SplitsRecordsFrontToBack) {
    // Values sit at the edges: a negative z (-3) is allowed, unlike a negative x or y, and x =
    // 65536 and y = 2^30 need more than 16 bits.
    const std::string body = tile_batch({{1, 2, 5, "ab"}, {0, 7, -3, "xyz"}, {65536, 1 << 30, 30, "q"}});
    const auto records = raster::parse_tile_batch(body);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].x, 1);
    EXPECT_EQ(records[0].y, 2);
    EXPECT_EQ(records[0].z, 5);
    EXPECT_EQ(records[0].image, "ab");
    EXPECT_EQ(records[1].z, -3);
    EXPECT_EQ(records[1].image, "xyz");
    EXPECT_EQ(records[2].x, 65536);
    EXPECT_EQ(records[2].y, 1 << 30);
    EXPECT_EQ(records[2].image, "q");
    // An empty body is zero records, not an error.
    EXPECT_TRUE(raster::parse_tile_batch("").empty());
}

TEST(TileBatch, RefusesBrokenRecords) {
    const std::string good = tile_batch({{1, 2, 3, "img"}});
    struct Case {
        const char* what;
        std::string body;
        const char* error;
    };
    // In the first case the whole good record parses, and only the ten trailing bytes of a second
    // header are refused. Length 5 with 4 bytes left is reported as a bad length, not as a cut
    // record.
    const std::vector<Case> cases = {
        {"cut after 10 header bytes", good + good.substr(0, 10), "Обрезанная запись тайла"},
        {"length 0", fixtures::batch_record_head(1, 2, 3, 0), "Некорректная длина тайла"},
        {"length beyond the body", fixtures::batch_record_head(1, 2, 3, 5) + "abcd", "Некорректная длина тайла"},
        {"length over 16 MiB", fixtures::batch_record_head(1, 2, 3, 16 * 1024 * 1024 + 1) + std::string(16 * 1024 * 1024 + 1, 'a'),
         "Некорректная длина тайла"},
        {"negative x", tile_batch({{-1, 2, 3, "i"}}), "Некорректные координаты тайла"},
        {"negative y", tile_batch({{1, -2, 3, "i"}}), "Некорректные координаты тайла"},
        {"z above 30", tile_batch({{1, 2, 31, "i"}}), "Некорректные координаты тайла"},
        {"z below -30", tile_batch({{1, 2, -31, "i"}}), "Некорректные координаты тайла"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.body), c.error) << c.what;
    // Exactly 16 MiB is one valid image.
    EXPECT_EQ(error_of(fixtures::batch_record_head(1, 2, 3, 16 * 1024 * 1024) + std::string(16 * 1024 * 1024, 'a')), "");
}

TEST(TileBatch, AcceptsAtMost64MiB) {
    // Four records of 16 MiB less their headers fill 64 MiB exactly.
    const std::uint32_t image = 16 * 1024 * 1024 - 16;
    std::string body;
    for (int i = 0; i < 4; ++i) body += fixtures::batch_record_head(i, 0, 10, image) + std::string(image, 'p');
    ASSERT_EQ(body.size(), raster::kMaxBatchBytes);
    EXPECT_EQ(raster::parse_tile_batch(body).size(), 4u);
    // One byte over the limit would also be a cut record, but the size message wins, so the total
    // size is checked before any record.
    body.push_back('x');
    EXPECT_EQ(error_of(body), "Слишком большая пачка тайлов");
}

TEST(TileBatch, ReadsTheWriterHandleHeader) {
    // Only decimal digits are accepted, with an optional leading '+', up to UINT64_MAX.
    const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> good = {
        {"1", 1}, {"+42", 42}, {"18446744073709551615", UINT64_MAX}};
    for (const auto& [header, handle] : good) EXPECT_EQ(raster::parse_writer_handle(header), handle) << *header;

    // Every refusal shares one message: no header, empty, a sign alone, a minus, trailing junk, a
    // leading space, a decimal point, hex, one past UINT64_MAX, a control byte, or non-ASCII
    // bytes.
    const std::vector<std::optional<std::string>> bad = {std::nullopt, "", "+", "-1", "12a", " 1", "1.0", "0x10",
                                                         "18446744073709551616", "1\x01", "\xD0\x9F"};
    for (const auto& header : bad) {
        try {
            raster::parse_writer_handle(header);
            ADD_FAILURE() << "accepted " << header.value_or("<none>");
        } catch (const CommandError& e) {
            EXPECT_STREQ(e.what(), "Нет номера файла карты");
        }
    }
}
