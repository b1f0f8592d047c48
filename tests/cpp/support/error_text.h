#pragma once
#include <functional>
#include <string>

#include "core/command_error.h"

namespace oxd::test {

// The text of the CommandError that `f` throws, or "" when it succeeds.
inline std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const CommandError& e) {
        return e.what();
    }
    return "";
}

}  // namespace oxd::test
