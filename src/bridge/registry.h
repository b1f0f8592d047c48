#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/call.h"
#include "bridge/worker_pool.h"

namespace oxd::bridge {

// Short commands answer on the thread that received the call; everything
// that touches a disk, a database or the network goes to the worker pool.
enum class Runs { OnReceiver, OnWorker };

using Handler = std::function<Json(const Call&)>;
using Done = std::function<void(Reply)>;

// The table of named commands. Names match exactly (case-sensitive); an
// unknown name is refused without reaching any command. A handler returns its
// JSON result or throws CommandError; any other exception is logged and the
// page gets a generic Russian text.
class Registry {
public:
    explicit Registry(WorkerPool& pool) : pool_(pool) {}

    void add(std::string name, Runs runs, Handler handler);
    bool has(std::string_view name) const;
    std::vector<std::string> names() const;

    // Runs the call where its command says and calls `done` exactly once,
    // either before returning or later from a worker thread.
    void dispatch(Call call, Done done) const;

    // Runs the call on this thread whatever its kind (tests, tools).
    Reply run(const Call& call) const;

    static constexpr const char* kInternalError = "Внутренняя ошибка программы, подробности в журнале";

private:
    struct Entry {
        Runs runs;
        Handler handler;
    };
    WorkerPool& pool_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace oxd::bridge
