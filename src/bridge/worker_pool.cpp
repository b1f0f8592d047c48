/*
 * Runs jobs on detached threads that share one queue and one mutex. submit either wakes an idle
 * thread or starts a new one. run takes jobs until it has been idle too long or the pool is
 * stopping. The destructor waits for the thread count to reach zero.
 */
#include "bridge/worker_pool.h"

#include <spdlog/spdlog.h>

namespace oxd::bridge {

WorkerPool::WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_gone_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Wakes a thread only when idle threads are at least as many as queued jobs, for example two
    // idle threads and this one job. Otherwise it starts a thread if the count is below the cap;
    // failing that, the job waits in the queue.
    if (idle_ >= jobs_.size()) {
        wake_.notify_one();
        return;
    }
    if (threads_ < max_threads_) {
        ++threads_;
        std::thread([this] { run(); }).detach();
    }
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void WorkerPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            ++idle_;
            bool woke = wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            // wait_for yields false only on a timeout with nothing queued. When stopping, the
            // queue is still drained before the thread exits.
            if (!woke || (stopping_ && jobs_.empty())) break;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            spdlog::error("worker job failed: {}", e.what());
        } catch (...) {
            spdlog::error("worker job failed with an unknown exception");
        }
        lock.lock();
    }
    --threads_;
    if (threads_ == 0) all_gone_.notify_all();
}

}  // namespace oxd::bridge
