/*
 * Creates sync keys, hashes them with SHA-256 and matches a presented key against a list of stored
 * hashes.
 */
#include "camp/keys.h"

#include "core/random_secret.h"
#include "core/sha256.h"

#include <sodium.h>


namespace oxd::camp {

std::string new_sync_key() { return random_secret(); }

std::string key_hash(std::string_view key) { return sha256_hex(key); }

bool key_matches(std::string_view key, const std::vector<std::string>& hashes) {
    std::string candidate = key_hash(key);
    bool found = false;
    for (const auto& h : hashes) {
        if (h.size() != candidate.size()) continue;
        // |= instead of an early return keeps the loop going through every hash after a match.
        found |= sodium_memcmp(h.data(), candidate.data(), candidate.size()) == 0;
    }
    return found;
}

}  // namespace oxd::camp
