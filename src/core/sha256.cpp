/*
 * Wraps OpenSSL's EVP digest interface for SHA-256. A Sha256 owns one digest context through its
 * State; update feeds bytes into it and hex_digest finishes it into lower-case hex.
 * read_file_in_pieces streams a file in 64 KiB reads to any consumer, such as a Sha256, with an
 * optional stop check before each read. The remaining helpers check and lower-case hex text.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace oxd {

struct Sha256::State {
    // EVP_MD_CTX_new can return null; the constructor checks for that before the context is first
    // used.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 did not start");
    }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
// Moves hand over the State pointer, so a moved-from Sha256 holds no context and must not be
// updated or finished.
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(state_->context, out, &size);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
        // Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
        hex.push_back(digits[out[i] >> 4]);
        hex.push_back(digits[out[i] & 15]);
    }
    return hex;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.hex_digest();
}

bool read_file_in_pieces(const std::filesystem::path& path, const std::function<void(std::string_view)>& feed,
                         const std::function<bool()>& should_stop) {
    std::ifstream in(path, std::ios::binary);
    // errno may be zero when the stream fails without a system error; ENOENT is reported then.
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path.string());
    std::vector<char> buffer(64 * 1024);
    while (true) {
        if (should_stop && should_stop()) return false;
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = in.gcount();
        if (n > 0) feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        // A short final read sets both eof and fail, and its bytes were already fed above. So eof
        // means the whole file was read, and any other failure is reported as an I/O error.
        if (!in) {
            if (in.eof()) return true;
            throw std::system_error(EIO, std::generic_category(), path.string());
        }
    }
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace oxd
