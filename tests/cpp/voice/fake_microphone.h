#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/command_error.h"
#include "voice/microphone.h"

namespace oxd::test {

// A microphone that plays prepared interleaved bytes into the sink as soon as
// it starts, or misbehaves the way real devices do.
struct FakeMicrophoneScript {
    voice::CaptureFormat format{16000, 1, "f32"};
    std::string bytes;              // interleaved samples in `format`
    std::string open_error;         // thrown by open() as it stands
    std::string start_error;        // thrown by start()
    bool hang_in_open = false;      // never answers until released
    bool hang_in_stop = false;
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> opened = std::make_shared<std::atomic<int>>(0);
};

class FakeMicrophone : public voice::Microphone {
public:
    explicit FakeMicrophone(FakeMicrophoneScript script) : s_(std::move(script)) {}

    voice::CaptureFormat open() override {
        ++*s_.opened;
        if (s_.hang_in_open) wait_for_release();
        if (!s_.open_error.empty()) throw CommandError(s_.open_error);
        return s_.format;
    }
    void start(voice::FrameSink sink) override {
        if (!s_.start_error.empty()) throw CommandError(s_.start_error);
        const std::size_t frame_bytes = static_cast<std::size_t>(s_.format.channels) * (s_.format.sample_format == "f32" ? 4 : 2);
        // In blocks of 10 ms, as a driver would deliver them.
        const std::size_t block = frame_bytes * static_cast<std::size_t>(s_.format.rate / 100);
        for (std::size_t at = 0; at < s_.bytes.size(); at += block) {
            const std::size_t n = std::min(block, s_.bytes.size() - at);
            sink(s_.bytes.data() + at, n / frame_bytes);
        }
    }
    void stop() override {
        if (s_.hang_in_stop) wait_for_release();
    }

private:
    void wait_for_release() {
        while (!s_.release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FakeMicrophoneScript s_;
};

inline voice::MicrophoneFactory fake_microphone(const FakeMicrophoneScript& script) {
    return [script] { return std::make_unique<FakeMicrophone>(script); };
}

template <typename T>
std::string bytes_of(const std::vector<T>& samples) {
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(T));
}

}  // namespace oxd::test
