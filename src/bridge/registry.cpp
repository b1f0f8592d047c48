/*
 * Maps command names to handlers, each name added once. dispatch and dispatch_body look the name
 * up, then either run the command on the calling thread or submit it to the worker pool. invoke
 * turns any result or exception into the Reply handed to done.
 */
#include "bridge/registry.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <stdexcept>

#include "core/command_error.h"

namespace oxd::bridge {

namespace {

template <typename Entry>
Reply invoke(const std::string& name, const Entry& entry, const Call& call) {
    try {
        if (entry.bytes_handler) return Reply::of_bytes(entry.bytes_handler(call));
        return Reply::success(entry.handler(call));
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
    // A duplicate throws instead of silently replacing the first handler.
    if (entries_.count(name)) throw std::logic_error("command registered twice: " + name);
    entries_.emplace(std::move(name), Entry{runs, std::move(handler), {}});
}

void Registry::add_bytes(std::string name, Runs runs, BytesHandler handler) {
    if (entries_.count(name)) throw std::logic_error("command registered twice: " + name);
    entries_.emplace(std::move(name), Entry{runs, {}, std::move(handler)});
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
    return invoke(it->first, it->second, call);
}

void Registry::dispatch(Call call, Done done) const {
    auto it = entries_.find(call.name());
    if (it == entries_.end()) {
        done(Reply::failure("Неизвестная команда: " + call.name()));
        return;
    }
    const Entry& entry = it->second;
    if (entry.runs == Runs::OnReceiver) {
        done(invoke(it->first, entry, call));
        return;
    }
    // The job can run after dispatch returns, so the call moves into a shared_ptr. name and entry
    // are captured by reference into the map, whose nodes stay put, so the Registry must outlive
    // the pool's pending jobs.
    auto shared = std::make_shared<Call>(std::move(call));
    pool_.submit([&name = it->first, &entry, shared, done = std::move(done)] {
        done(invoke(name, entry, *shared));
    });
}

namespace {

Call decode(std::string name, std::string body, std::optional<std::map<std::string, std::string>> raw_headers) {
    if (raw_headers) return Call::raw_body(std::move(name), RawBody{std::move(body), std::move(*raw_headers)});
    return Call::from_json_text(std::move(name), std::move(body));
}

}  // namespace

void Registry::dispatch_body(std::string name, std::string body,
                             std::optional<std::map<std::string, std::string>> raw_headers, Done done) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) {
        done(Reply::failure("Неизвестная команда: " + name));
        return;
    }
    const Entry& entry = it->second;
    // Decoding sits inside the job, so a worker command parses its body off the receiving thread.
    // This try catches only the decoder's CommandError, because invoke already catches whatever
    // the handler throws.
    auto work = [&entry, &key = it->first, name = std::move(name), body = std::move(body),
                 raw_headers = std::move(raw_headers)]() mutable {
        try {
            return invoke(key, entry, decode(std::move(name), std::move(body), std::move(raw_headers)));
        } catch (const CommandError& e) {
            return Reply::failure(e.what());
        }
    };
    if (entry.runs == Runs::OnReceiver) {
        done(work());
        return;
    }
    // The lambda is mutable because work moves its captured body and headers out when it runs.
    pool_.submit([work = std::move(work), done = std::move(done)]() mutable { done(work()); });
}

}  // namespace oxd::bridge
