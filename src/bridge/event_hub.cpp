/*
 * Stores subscribers by ever-growing id under one mutex. emit calls each subscriber in id order
 * while holding that mutex, so unsubscribe waits out any emission in progress.
 */
#include "bridge/event_hub.h"

namespace oxd::bridge {

int EventHub::subscribe(Sink sink) {
    std::lock_guard lock(mutex_);
    int id = next_id_++;
    sinks_.emplace(id, std::move(sink));
    return id;
}

void EventHub::unsubscribe(int id) {
    std::lock_guard lock(mutex_);
    sinks_.erase(id);
}

void EventHub::emit(const std::string& name, const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    for (auto& [id, sink] : sinks_) sink(name, payload);
}

}  // namespace oxd::bridge
