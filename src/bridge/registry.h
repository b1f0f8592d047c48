#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/call.h"
#include "bridge/worker_pool.h"

namespace oxd::bridge {

// Where a command runs. OnReceiver is for pure in-memory answers of well
// under a millisecond (a version string, a cancel flag): they answer on the
// thread that received the call, which in the window is the GTK main loop.
// Everything that touches a disk, a database, the network or a device, or
// waits for another thread, is OnWorker.
enum class Runs { OnReceiver, OnWorker };

using Handler = std::function<Json(const Call&)>;
// A command whose result is raw bytes (tiles, file contents).
using BytesHandler = std::function<std::string(const Call&)>;
using Done = std::function<void(Reply)>;

// The table of named commands. Names match exactly (case-sensitive); an
// unknown name is refused without reaching any command. A handler returns its
// JSON result or throws CommandError; any other exception is logged and the
// page gets a generic Russian text.
class Registry {
public:
    explicit Registry(WorkerPool& pool) : pool_(pool) {}

    void add(std::string name, Runs runs, Handler handler);
    void add_bytes(std::string name, Runs runs, BytesHandler handler);
    bool has(std::string_view name) const;
    std::vector<std::string> names() const;

    // Runs the call where its command says and calls `done` exactly once,
    // either before returning or later from a worker thread.
    void dispatch(Call call, Done done) const;

    // A call as a front door received it: the body is decoded (JSON, or raw
    // bytes with `raw_headers`) where the command runs, so a large argument
    // is never parsed on the receiving thread of a worker command. A body
    // that is no JSON object fails the call with the decoder's text.
    void dispatch_body(std::string name, std::string body, std::optional<std::map<std::string, std::string>> raw_headers,
                       Done done) const;

    // Runs the call on this thread whatever its kind (tests, tools).
    Reply run(const Call& call) const;

    static constexpr const char* kInternalError = "Внутренняя ошибка программы, подробности в журнале";

private:
    struct Entry {
        Runs runs;
        Handler handler;
        BytesHandler bytes_handler;
    };
    WorkerPool& pool_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace oxd::bridge
