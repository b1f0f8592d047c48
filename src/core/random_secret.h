#pragma once
#include <string>

namespace oxd {

// 32 random bytes as 64 hexadecimal digits, from the system's secure
// generator: the serve door's token, session and page key, the camp's sync keys.
std::string random_secret();

}  // namespace oxd
