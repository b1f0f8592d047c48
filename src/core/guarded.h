#pragma once
#include <mutex>
#include <string>
#include <utility>

#include "core/command_error.h"

namespace oxd {

// A value behind its own mutex. A failure other than a CommandError while the
// lock is held may have left the value half-changed, so the value is then
// "poisoned": every later access answers with the given Russian text instead
// of touching it, and the program keeps running.
template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(std::string poisoned_text, Args&&... args)
        : poisoned_text_(std::move(poisoned_text)), value_(std::forward<Args>(args)...) {}

    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        if (poisoned_) throw CommandError(poisoned_text_);
        try {
            return f(value_);
        } catch (const CommandError&) {
            throw;
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    bool poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

private:
    std::string poisoned_text_;
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    T value_;
};

}  // namespace oxd
