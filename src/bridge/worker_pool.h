#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace oxd::bridge {

// Threads for blocking work (disk, databases, network). A job is handed to an
// idle thread, or a new thread is started up to `max_threads`, so a slow tile
// fetch never waits behind another one; beyond that jobs queue. Threads idle
// for `idle_timeout` end by themselves.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t max_threads = 256,
                        std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> job);

    // Threads alive right now (for tests and diagnostics).
    std::size_t thread_count() const;

private:
    void run();

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_gone_;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace oxd::bridge
