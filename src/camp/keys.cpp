#include "camp/keys.h"

#include "core/sha256.h"

#include <sodium.h>

#include <stdexcept>

namespace oxd::camp {

std::string new_sync_key() {
    if (sodium_init() < 0) throw std::runtime_error("no random source");
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string(hex, sizeof bytes * 2);
}

std::string key_hash(std::string_view key) { return sha256_hex(key); }

bool key_matches(std::string_view key, const std::vector<std::string>& hashes) {
    std::string candidate = key_hash(key);
    bool found = false;
    for (const auto& h : hashes) {
        if (h.size() != candidate.size()) continue;
        found |= sodium_memcmp(h.data(), candidate.data(), candidate.size()) == 0;
    }
    return found;
}

}  // namespace oxd::camp
