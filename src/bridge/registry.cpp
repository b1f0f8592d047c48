#include "bridge/registry.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <stdexcept>

#include "core/command_error.h"

namespace oxd::bridge {

namespace {

Reply invoke(const std::string& name, const Handler& handler, const Call& call) {
    try {
        return Reply::success(handler(call));
    } catch (const CommandError& e) {
        return Reply::failure(e.what());
    } catch (const std::exception& e) {
        spdlog::error("command {} failed: {}", name, e.what());
    } catch (...) {
        spdlog::error("command {} failed with an unknown exception", name);
    }
    return Reply::failure(Registry::kInternalError);
}

}  // namespace

void Registry::add(std::string name, Runs runs, Handler handler) {
    if (entries_.count(name)) throw std::logic_error("command registered twice: " + name);
    entries_.emplace(std::move(name), Entry{runs, std::move(handler)});
}

bool Registry::has(std::string_view name) const { return entries_.find(name) != entries_.end(); }

std::vector<std::string> Registry::names() const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : entries_) out.push_back(name);
    return out;
}

Reply Registry::run(const Call& call) const {
    auto it = entries_.find(call.name());
    if (it == entries_.end()) return Reply::failure("Неизвестная команда: " + call.name());
    return invoke(it->first, it->second.handler, call);
}

void Registry::dispatch(Call call, Done done) const {
    auto it = entries_.find(call.name());
    if (it == entries_.end()) {
        done(Reply::failure("Неизвестная команда: " + call.name()));
        return;
    }
    const Entry& entry = it->second;
    if (entry.runs == Runs::OnReceiver) {
        done(invoke(it->first, entry.handler, call));
        return;
    }
    auto shared = std::make_shared<Call>(std::move(call));
    pool_.submit([&name = it->first, &entry, shared, done = std::move(done)] {
        done(invoke(name, entry.handler, *shared));
    });
}

}  // namespace oxd::bridge
