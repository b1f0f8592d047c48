#pragma once
#include <sodium.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace oxd {

// SHA-256 fed piece by piece, so that a download is hashed while it streams.
class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string hex_digest();

private:
    crypto_hash_sha256_state state_;
};

std::string sha256_hex(std::string_view bytes);

// Feeds a file's bytes to `feed` in reads of 64 KiB. `should_stop` is asked
// before each read; true leaves the reading unfinished and answers false.
// Throws std::system_error when the file cannot be read.
bool read_file_in_pieces(const std::filesystem::path& path, const std::function<void(std::string_view)>& feed,
                         const std::function<bool()>& should_stop = {});

// Whether `text` is exactly 64 hexadecimal digits (either case).
bool is_sha256_hex(std::string_view text);
// ASCII lower case.
std::string ascii_lower(std::string_view text);

}  // namespace oxd
