/*
 * Draws 32 bytes from libsodium's generator and returns them as lowercase hexadecimal.
 */
#include "core/random_secret.h"

#include <sodium.h>

#include <stdexcept>

namespace oxd {

// sodium_init may be called repeatedly; only a negative result is a failure.
std::string random_secret() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string(hex, sizeof bytes * 2);
}

}  // namespace oxd
