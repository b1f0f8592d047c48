#include "voice/recorder.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>

#include "core/command_error.h"

namespace oxd::voice {

// Shared by the recorder and its capture thread, so a thread that outlives
// its wait (a device that hangs) still has everything it touches.
struct Recorder::Session {
    std::promise<void> started;
    std::future<void> started_report = started.get_future();
    std::promise<Recording> result;
    std::future<Recording> result_report = result.get_future();
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::promise<void> ended;  // set as the capture thread returns, whatever happened
    std::future<void> ended_report = ended.get_future();
    std::thread thread;

    void request_stop() {
        std::lock_guard lock(mutex);
        stop = true;
        wake.notify_all();
    }
};

namespace {

void capture_on(const MicrophoneFactory& factory, std::chrono::milliseconds max_length,
                const std::shared_ptr<Recorder::Session>& s) {
    Recording recording;
    std::mutex samples_mutex;
    std::unique_ptr<Microphone> mic;  // declared last: gone before the buffer its sink fills
    try {
        mic = factory();
        const CaptureFormat format = mic->open();
        const auto sample_format = sample_format_named(format.sample_format);
        if (!sample_format) throw CommandError("формат микрофона не поддерживается: " + format.sample_format);
        recording.rate = format.rate;
        const auto max_samples = static_cast<std::size_t>(
            std::max<long long>(1, static_cast<long long>(format.rate) * max_length.count() / 1000));
        mic->start([&, max_samples, channels = format.channels, f = *sample_format](const void* data,
                                                                                    std::size_t frames) {
            std::lock_guard lock(samples_mutex);
            if (recording.samples.size() >= max_samples) return;
            append_mono(data, frames, channels, f, recording.samples);
            if (recording.samples.size() >= max_samples) {
                recording.samples.resize(max_samples);
                s->request_stop();  // the capture thread releases the microphone
            }
        });
        s->started.set_value();
    } catch (const CommandError&) {
        s->started.set_exception(std::current_exception());
        return;
    } catch (const std::exception& e) {
        spdlog::error("voice: capture did not start: {}", e.what());
        return;  // the broken promise reads as "no answer"
    }

    {
        std::unique_lock lock(s->mutex);
        s->wake.wait(lock, [&] { return s->stop; });
    }
    try {
        mic->stop();
        mic.reset();
    } catch (const std::exception& e) {
        spdlog::warn("voice: microphone did not stop cleanly: {}", e.what());
    }
    std::lock_guard lock(samples_mutex);
    s->result.set_value(std::move(recording));
}

void capture(MicrophoneFactory factory, std::chrono::milliseconds max_length, std::shared_ptr<Recorder::Session> s) {
    capture_on(factory, max_length, s);
    s->ended.set_value();
}

}  // namespace

Recorder::Recorder(MicrophoneFactory factory, std::chrono::milliseconds start_wait,
                   std::chrono::milliseconds stop_wait, std::chrono::milliseconds max_length)
    : factory_(std::move(factory)), start_wait_(start_wait), stop_wait_(stop_wait), max_length_(max_length) {}

Recorder::~Recorder() { cancel(); }

void Recorder::start() {
    auto session = std::make_shared<Session>();
    {
        // Published before the device answers, so a second start is refused;
        // with its thread already set, so a cancel meanwhile can join it.
        std::lock_guard lock(mutex_);
        if (session_) throw CommandError("запись занята");
        session->thread = std::thread(capture, factory_, max_length_, session);
        session_ = session;
    }

    std::string failure;
    if (session->started_report.wait_for(start_wait_) != std::future_status::ready) {
        failure = "микрофон не ответил";
    } else {
        try {
            session->started_report.get();
            return;
        } catch (const CommandError& e) {
            failure = std::string("микрофон недоступен: ") + e.what();
        } catch (const std::future_error&) {
            failure = "микрофон не ответил";
        }
    }
    bool ours = false;  // a cancel meanwhile took the session and ends it itself
    {
        std::lock_guard lock(mutex_);
        ours = session_ == session;
        if (ours) session_.reset();
    }
    if (ours) {
        session->request_stop();
        finish(session, failure == "микрофон не ответил" ? std::chrono::milliseconds(0) : stop_wait_);
    }
    throw CommandError(failure);
}

std::shared_ptr<Recorder::Session> Recorder::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(session_, nullptr);
}

// Joins the capture thread once it has ended; one that does not end within
// `wait` (a device that hangs) is left to finish on its own.
void Recorder::finish(const std::shared_ptr<Session>& session, std::chrono::milliseconds wait) {
    if (!session->thread.joinable()) return;
    if (session->ended_report.wait_for(wait) == std::future_status::ready) {
        session->thread.join();
    } else {
        session->thread.detach();
    }
}

Recording Recorder::stop() {
    auto session = take();
    if (!session) throw CommandError("запись не идёт");
    session->request_stop();
    if (session->result_report.wait_for(stop_wait_) != std::future_status::ready) {
        finish(session, std::chrono::milliseconds(0));
        throw CommandError("запись не завершилась");
    }
    finish(session, stop_wait_);
    return session->result_report.get();
}

bool Recorder::cancel() {
    auto session = take();
    if (!session) return false;
    session->request_stop();
    finish(session, stop_wait_);
    return true;
}

bool Recorder::recording() const {
    std::lock_guard lock(mutex_);
    return session_ != nullptr;
}

}  // namespace oxd::voice
