/*
 * Moves SHA-256 work onto a background thread. update copies each piece into a bounded queue, and
 * run takes pieces one at a time and hashes them outside the lock with busy_ set. reset and
 * hex_digest first drain, which waits until the queue is empty and busy_ is clear, so they never
 * touch hash_ while run does. One mutex and one condition variable, notified on every change,
 * guard all of this state.
 */
#include "core/streaming_sha256.h"

namespace oxd {

namespace {
// Enough to ride out a slow moment of the hashing thread without holding
// much memory.
constexpr std::size_t kMaxPending = 64;
}  // namespace

// thread_ is declared last, so the mutex, queue and hash are constructed before run starts.
StreamingSha256::StreamingSha256() : thread_([this] { run(); }) {}

StreamingSha256::~StreamingSha256() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void StreamingSha256::update(std::string_view bytes) {
    if (bytes.empty()) return;
    std::unique_lock lock(mutex_);
    // A caller that outruns the hashing thread blocks here while 64 pieces wait.
    changed_.wait(lock, [&] { return pending_.size() < kMaxPending; });
    pending_.emplace_back(bytes);
    changed_.notify_all();
}

void StreamingSha256::drain(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return pending_.empty() && !busy_; });
}

void StreamingSha256::reset() {
    std::unique_lock lock(mutex_);
    drain(lock);
    hash_ = Sha256();
}

std::string StreamingSha256::hex_digest() {
    std::unique_lock lock(mutex_);
    drain(lock);
    std::string hex = hash_.hex_digest();
    hash_ = Sha256();
    return hex;
}

void StreamingSha256::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        // The queue is empty here only when stopping, so pieces queued before destruction are
        // still hashed.
        if (pending_.empty()) return;
        std::string piece = std::move(pending_.front());
        pending_.pop_front();
        busy_ = true;
        changed_.notify_all();
        lock.unlock();
        hash_.update(piece);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace oxd
