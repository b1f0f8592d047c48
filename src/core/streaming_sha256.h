#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/sha256.h"

namespace oxd {

// SHA-256 of a stream, computed on a thread of its own while the caller goes
// on receiving and writing: hashing a download costs no time of its own as
// long as a second core is free. The bytes are copied, so the caller may
// reuse its buffer at once.
class StreamingSha256 {
public:
    StreamingSha256();
    ~StreamingSha256();
    StreamingSha256(const StreamingSha256&) = delete;
    StreamingSha256& operator=(const StreamingSha256&) = delete;

    void update(std::string_view bytes);
    // Forgets everything fed so far.
    void reset();
    // 64 lower-case hexadecimal digits of everything fed since the last reset.
    std::string hex_digest();

private:
    void run();
    void drain(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pending_;
    bool busy_ = false;
    bool stopping_ = false;
    Sha256 hash_;
    std::thread thread_;
};

}  // namespace oxd
