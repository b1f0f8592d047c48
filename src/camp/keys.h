#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace oxd::camp {

// A fresh sync key: 256 random bits as 64 hexadecimal digits.
std::string new_sync_key();
// What the store keeps of a key. The key itself is 256 random bits, so a
// plain SHA-256 leaves nothing to guess; the key never reaches the store.
std::string key_hash(std::string_view key);
// Whether `key` belongs to one of `hashes`. Every hash is compared, each in
// constant time, so the answer's timing tells nothing about how close a
// guess came or which device matched.
bool key_matches(std::string_view key, const std::vector<std::string>& hashes);

}  // namespace oxd::camp
