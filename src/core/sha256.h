#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace oxd {

// SHA-256 fed piece by piece, so that a download is hashed while it streams.
// The program's one SHA-256: it uses the processor's SHA instructions where
// there are any, so hashing a large file runs faster than a disk or a local
// network delivers it.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> state_;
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
