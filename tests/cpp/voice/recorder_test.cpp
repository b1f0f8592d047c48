/*
 * Tests the voice Recorder against scripted fake microphones and one endless microphone. The cases
 * cover device failures at open, at start or in the sample format; hangs in open or in stop,
 * bounded by the timeouts passed to the constructor; the one-recording rule; cancel; start racing
 * cancel; and the maximum recording length. Each Recorder is built from a factory that makes a
 * microphone. The fake's script also holds shared counters and a release flag that the test sets
 * so a hung fake can finish. Errors are compared as message strings, and error_of gives an empty
 * string when nothing is thrown.
 */
#include "voice/recorder.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_microphone.h"
#include "core/settings.h"
#include "support/error_of.h"

using namespace oxd;
using namespace oxd::voice;
using namespace std::chrono_literals;

namespace {

// Returns the message start throws, or an empty string when it succeeds, so failures can be
// compared as text.
std::string start_error(Recorder& r) {
    return test::error_of([&] { r.start(); });
}

}  // namespace

TEST(VoiceRecorder, MicrophoneFailuresAreReportedAndLeaveTheRecorderIdle) {
    struct Case {
        const char* name;
        test::FakeMicrophoneScript script;
        std::string error;
    };
    // Each script is changed in one field only, so each case fails for exactly one reason.
    test::FakeMicrophoneScript absent, broken, stuck, odd;
    absent.open_error = "микрофон не найден";
    broken.start_error = "микрофон не запустился: Device unavailable";
    odd.format.sample_format = "i24";
    const std::vector<Case> cases = {
        {"no device", absent, "микрофон недоступен: микрофон не найден"},
        {"start refused", broken, "микрофон недоступен: микрофон не запустился: Device unavailable"},
        {"24-bit samples", odd, "микрофон недоступен: формат микрофона не поддерживается: i24"},
    };
    for (const auto& c : cases) {
        Recorder r(test::fake_microphone(c.script), 2s, 2s);
        // Every microphone failure is wrapped with the same "unavailable" prefix, followed by the
        // device's own reason or the unsupported sample format.
        EXPECT_EQ(start_error(r), c.error) << c.name;
        EXPECT_FALSE(r.recording()) << c.name;
    }

    // A device that never answers: the start gives up, and a retry is allowed.
    stuck.hang_in_open = true;
    // The second constructor argument bounds how long start waits for open, so a hanging open
    // fails after about 100 ms.
    Recorder r(test::fake_microphone(stuck), 100ms, 100ms);
    EXPECT_EQ(start_error(r), "микрофон не ответил");
    EXPECT_FALSE(r.recording());
    // Lets the hung fake return, so its thread does not outlive the script it reads.
    stuck.release->store(true);
}

TEST(VoiceRecorder, OneRecordingAtATimeAndStopOnlyWhileRecording) {
    test::FakeMicrophoneScript script;
    script.format = {8000, 2, "i16"};
    // Two stereo frames: (16384, 0) averages to 0.25 and (-16384, -16384) to -0.5, because each
    // value is divided by 32768 before the channels are averaged.
    script.bytes = test::bytes_of(std::vector<std::int16_t>{16384, 0, -16384, -16384});
    Recorder r(test::fake_microphone(script));

    // Stop before any start is refused instead of returning an empty recording.
    EXPECT_EQ(test::error_of([&] { r.stop(); }), "запись не идёт");
    r.start();
    EXPECT_TRUE(r.recording());
    EXPECT_EQ(start_error(r), "запись занята");
    // The opened counter is shared with the fake, so it still counts after the microphone is
    // handed to the recorder.
    EXPECT_EQ(*script.opened, 1);  // the refused start never touched the device
    Recording rec = r.stop();
    EXPECT_FALSE(r.recording());
    EXPECT_EQ(rec.rate, 8000);
    EXPECT_EQ(rec.samples, (std::vector<float>{0.25f, -0.5f}));

    // Cancel drops the recording; the next stop has nothing to stop.
    r.start();
    EXPECT_TRUE(r.cancel());
    EXPECT_FALSE(r.recording());
    EXPECT_FALSE(r.cancel());
    // The refusals are thrown as CommandError, the type whose message the other checks read.
    EXPECT_THROW(r.stop(), CommandError);
}

TEST(VoiceRecorder, ACaptureThatDoesNotHandOverInTimeEndsTheRecordingAnyway) {
    test::FakeMicrophoneScript script;
    script.hang_in_stop = true;
    // Start may take up to 2 s, but stop waits only 100 ms for the capture to hand over its
    // samples.
    Recorder r(test::fake_microphone(script), 2s, 100ms);
    r.start();
    EXPECT_EQ(test::error_of([&] { r.stop(); }), "запись не завершилась");
    EXPECT_FALSE(r.recording());
    // Releases the fake that is stuck in stop so its thread can end.
    script.release->store(true);
}

TEST(VoiceRecorder, StartsAndCancelsRacingEachOtherEndIdle) {
    test::FakeMicrophoneScript script;
    script.bytes = test::bytes_of(std::vector<float>(1600, 0.1f));
    Recorder r(test::fake_microphone(script));
    for (int i = 0; i < 50; ++i) {
        // The cancel may land before, during or after start, so start must either succeed or
        // report busy, and nothing else.
        std::thread canceller([&] { r.cancel(); });
        const std::string error = test::error_of([&] { r.start(); });
        EXPECT_TRUE(error.empty() || error == "запись занята") << error;
        canceller.join();
        // A second cancel clears a start that won the race, so every round begins idle.
        r.cancel();
        EXPECT_FALSE(r.recording());
    }
}

namespace {

// A device that keeps delivering 10 ms blocks, faster than real time, until
// it is stopped, and tells when that happened.
class EndlessMicrophone : public Microphone {
public:
    // Stopped is shared with the test, which polls it to see when the recorder released the device
    // by itself.
    explicit EndlessMicrophone(std::shared_ptr<std::atomic<bool>> stopped) : stopped_(std::move(stopped)) {}
    // Joins the feeding thread even if stop was never called.
    ~EndlessMicrophone() override { halt(); }
    CaptureFormat open() override { return {16000, 1, "f32"}; }
    void start(FrameSink sink) override {
        // The sink is copied into the thread, so it stays valid after start returns.
        thread_ = std::thread([this, sink] {
            const std::vector<float> block(160, 0.25f);
            while (!halt_) {
                // 160 samples are 10 ms at 16 kHz; with a 1 ms sleep between blocks, audio arrives
                // about ten times faster than real time.
                sink(block.data(), block.size());
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void stop() override {
        halt();
        *stopped_ = true;
    }

private:
    // Called from both stop and the destructor; once joined, the thread is no longer joinable, so
    // the second call only sets the flag.
    void halt() {
        halt_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::shared_ptr<std::atomic<bool>> stopped_;
    std::atomic<bool> halt_{false};
    std::thread thread_;
};

}  // namespace

TEST(VoiceRecorder, ARecordingThatIsNeverStoppedEndsAtItsMaximumLength) {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    // The fourth argument is the maximum length, 500 ms here.
    Recorder r([stopped] { return std::make_unique<EndlessMicrophone>(stopped); }, 2s, 2s, 500ms);
    r.start();
    // Polls for up to 300 × 10 ms = 3 s, until the recorder stops the device on its own.
    for (int i = 0; i < 300 && !*stopped; ++i) std::this_thread::sleep_for(10ms);
    // The microphone is released without a stop; the samples wait for it.
    EXPECT_TRUE(*stopped);
    EXPECT_TRUE(r.recording());
    const Recording recording = r.stop();
    EXPECT_EQ(recording.rate, 16000);
    // 0.5 s at 16000 Hz is exactly 8000 samples; anything the device delivered past the limit is
    // dropped.
    EXPECT_EQ(recording.samples.size(), 8000u);  // 0.5 s
    EXPECT_FALSE(r.recording());
    // The program's own limit: as much as the recogniser looks at.
    EXPECT_EQ(Settings::load(default_settings_text(), "").integer("/voice/maxRecordingSeconds", 0), 30);
}
