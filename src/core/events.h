#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace oxd {

// Where long back-end work reports its progress. The front door behind it
// delivers events to the page in the order they were emitted.
class Events {
public:
    virtual ~Events() = default;
    virtual void emit(const std::string& name, const nlohmann::json& payload) = 0;
};

}  // namespace oxd
