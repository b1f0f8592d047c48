#pragma once
#include <functional>
#include <string>

#include "core/command_error.h"

namespace oxd::test {

// The user's text of the CommandError that `f` throws; empty when it
// succeeds. Any other exception fails the test as it stands.
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const CommandError& e) {
        return e.what();
    }
    return "";
}

}  // namespace oxd::test
