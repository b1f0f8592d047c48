#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/events.h"

namespace oxd::test {

// Keeps every emitted event, in order, with the time it came.
class RecordingEvents : public Events {
public:
    using Clock = std::chrono::steady_clock;

    void emit(const std::string& name, const nlohmann::json& payload) override {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        events_.emplace_back(name, payload);
        times_.push_back(now);
    }
    // When each event named `name` came, in order.
    std::vector<Clock::time_point> times(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::vector<Clock::time_point> out;
        for (std::size_t i = 0; i < events_.size(); ++i) {
            if (events_[i].first == name) out.push_back(times_[i]);
        }
        return out;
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
    std::vector<Clock::time_point> times_;
};

}  // namespace oxd::test
