#include "core/sha256.h"

#include <gtest/gtest.h>

#include "core/streaming_sha256.h"

using namespace oxd;

TEST(Sha256, StreamedPiecesGiveTheDigestOfTheWhole) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string big(3 * 65536 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
    StreamingSha256 streamed;
    streamed.update("thrown away");
    streamed.reset();
    for (std::size_t at = 0; at < big.size(); at += 1000) streamed.update(std::string_view(big).substr(at, 1000));
    EXPECT_EQ(streamed.hex_digest(), sha256_hex(big));
    // After a digest the stream starts afresh.
    streamed.update("abc");
    EXPECT_EQ(streamed.hex_digest(), sha256_hex("abc"));
}

TEST(Sha256, DigestTextsAreRecognised) {
    EXPECT_TRUE(is_sha256_hex(std::string(64, 'A')));
    EXPECT_TRUE(is_sha256_hex(sha256_hex("x")));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
    EXPECT_EQ(ascii_lower("AbC-Ё"), "abc-Ё");
}
