#include "core/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>

#include "support/temp_dir.h"

using namespace oxd;

TEST(Sha256, StreamedPiecesGiveTheDigestOfTheWhole) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string big(3 * 65536 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
    Sha256 streamed;
    streamed.update("thrown away");
    streamed = Sha256();  // how a download that starts again forgets what it hashed
    for (std::size_t at = 0; at < big.size(); at += 1000) streamed.update(std::string_view(big).substr(at, 1000));
    EXPECT_EQ(streamed.hex_digest(), sha256_hex(big));
}

TEST(Sha256, DigestTextsAreRecognised) {
    EXPECT_TRUE(is_sha256_hex(std::string(64, 'A')));
    EXPECT_TRUE(is_sha256_hex(sha256_hex("x")));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
    EXPECT_EQ(ascii_lower("AbC-Ё"), "abc-Ё");
}

namespace {

// The digest an outside tool gives, as the oracle.
std::string sha256sum_of(const std::filesystem::path& file) {
    const std::string command = "sha256sum '" + file.string() + "'";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) return "sha256sum did not start";
    char line[256] = {0};
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr) return "sha256sum said nothing";
    return std::string(line).substr(0, 64);
}

}  // namespace

// Empty, a single byte, a size that never fills a read buffer, and a file
// large enough to pass through every block path the hash has.
TEST(Sha256, FilesHashAsSha256sumHashesThem) {
    test::TempDir dir;
    std::mt19937 random(20261214);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{100} << 20}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(random() >> 24);
        const auto file = dir / ("data-" + std::to_string(size));
        test::write_file(file, bytes);
        const std::string expected = sha256sum_of(file);
        ASSERT_TRUE(is_sha256_hex(expected)) << expected;

        Sha256 whole;
        ASSERT_TRUE(read_file_in_pieces(file, [&](std::string_view piece) { whole.update(piece); }));
        EXPECT_EQ(whole.hex_digest(), expected);
        // Pieces that straddle the hash's 64-byte blocks.
        Sha256 pieces;
        for (std::size_t at = 0; at < bytes.size(); at += 65537) pieces.update(std::string_view(bytes).substr(at, 65537));
        EXPECT_EQ(pieces.hex_digest(), expected);
        EXPECT_EQ(sha256_hex(bytes), expected);
        std::filesystem::remove(file);
    }
}
