#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/events.h"

namespace oxd::bridge {

// Fans events out to the front door's subscribers. Emission is serialised,
// so every subscriber sees events in exactly the order they were emitted,
// whatever thread emitted them. A subscriber must only enqueue: it runs under
// the hub's lock.
class EventHub : public Events {
public:
    using Sink = std::function<void(const std::string& name, const nlohmann::json& payload)>;

    int subscribe(Sink sink);
    void unsubscribe(int id);
    void emit(const std::string& name, const nlohmann::json& payload) override;

private:
    std::mutex mutex_;
    int next_id_ = 1;
    std::map<int, Sink> sinks_;
};

}  // namespace oxd::bridge
