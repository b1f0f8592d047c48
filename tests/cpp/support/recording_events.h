#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/events.h"

namespace oxd::test {

// Keeps every emitted event, in order.
class RecordingEvents : public Events {
public:
    void emit(const std::string& name, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(name, payload);
    }
    std::vector<nlohmann::json> payloads(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> out;
        for (const auto& [n, p] : events_) {
            if (n == name) out.push_back(p);
        }
        return out;
    }
    // The phases of the events named `name`, in order.
    std::vector<std::string> phases(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& p : payloads(name)) out.push_back(p["phase"]);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace oxd::test
