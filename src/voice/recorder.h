#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "voice/microphone.h"

namespace oxd::voice {

struct Recording {
    std::vector<float> samples;  // mono, at `rate`
    int rate = 0;
};

// The longest recording kept: a phrase takes seconds, and the recogniser
// looks at 30 s at most.
inline constexpr std::chrono::milliseconds kDefaultMaxRecording = std::chrono::seconds(30);

// Idle or recording. The capture runs on its own thread, which reports
// whether the microphone started and hands the samples back when told to
// stop; no failure leaves the recorder in the recording state. A recording
// that reaches the maximum length releases the microphone by itself and
// keeps its samples for stop(), so a stop that never comes costs nothing
// more.
class Recorder {
public:
    explicit Recorder(MicrophoneFactory factory,
                      std::chrono::milliseconds start_wait = std::chrono::seconds(5),
                      std::chrono::milliseconds stop_wait = std::chrono::seconds(10),
                      std::chrono::milliseconds max_length = kDefaultMaxRecording);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Returns once the microphone records. "запись занята" while recording;
    // "микрофон недоступен: <error>" when it could not start; "микрофон не
    // ответил" without any report in time.
    void start();
    // Ends the recording and returns its samples. "запись не идёт" when idle;
    // "запись не завершилась" when the capture does not hand them over in time.
    Recording stop();
    // Ends any recording and drops its samples; whether one was running.
    bool cancel();
    bool recording() const;

    struct Session;

private:
    std::shared_ptr<Session> take();
    void finish(const std::shared_ptr<Session>& session, std::chrono::milliseconds wait);

    MicrophoneFactory factory_;
    std::chrono::milliseconds start_wait_;
    std::chrono::milliseconds stop_wait_;
    std::chrono::milliseconds max_length_;
    mutable std::mutex mutex_;
    std::shared_ptr<Session> session_;
};

}  // namespace oxd::voice
