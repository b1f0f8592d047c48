#pragma once
#include <stdexcept>
#include <string>

namespace oxd {

// The only failure that crosses the command bridge. Its text is the user-facing
// Russian message, shown by the UI as it stands after its own context words.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace oxd
