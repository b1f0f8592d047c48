/*
 * Tests VoiceInput, which joins the recorder, signal processing and a recogniser into one
 * start/stop/cancel state machine that answers with JSON. A fake recogniser records the samples
 * and hints it receives and can block until cancelled. This lets the tests check what happens
 * before recognition: trimming silence to a margin, padding short speech, normalising the peak,
 * downmixing and resampling to 16 kHz, and skipping recognition for silence. They also check the
 * busy and cancel rules while recognition is running. Each test sets the microphone script first
 * and then calls make, because the fake microphone is built from the script at that point.
 */
#include "voice/voice_input.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_microphone.h"
#include "support/context.h"
#include "support/error_of.h"
#include "support/voice_signals.h"

using namespace oxd;
using namespace oxd::voice;
using namespace std::chrono_literals;
using test::error_of;
using test::silence;
using test::tone;

namespace {

// Answers with a fixed text and remembers what it was given; can hold on
// until it is cancelled, like a long recognition.
struct FakeRecognizer : Recognizer {
    std::string text = " Касимов";
    bool wait_for_cancel = false;
    std::promise<void> entered;
    std::vector<std::vector<float>> inputs;
    std::vector<std::string> hints;

    // Runs on the thread that calls stop; entered is set on each call, so the promise must be
    // replaced before a second recognition.
    std::string recognize(const std::vector<float>& samples, const std::string& hint,
                          const std::atomic<bool>& cancel) override {
        inputs.push_back(samples);
        hints.push_back(hint);
        entered.set_value();
        if (wait_for_cancel) {
            while (!cancel.load()) std::this_thread::sleep_for(1ms);
        }
        return text;  // a recogniser that finishes anyway: the cancel must still win
    }
};

class VoiceInputTest : public ::testing::Test {
protected:
    test::TestContext t;
    test::FakeMicrophoneScript mic;
    // A raw pointer kept into the recogniser that VoiceInput owns, valid while voice lives.
    FakeRecognizer* recognizer = nullptr;
    std::unique_ptr<VoiceInput> voice;

    void make() {
        auto fake = std::make_unique<FakeRecognizer>();
        recognizer = fake.get();
        voice = std::make_unique<VoiceInput>(t.context, test::fake_microphone(mic), std::move(fake));
    }

    // Sets the microphone to mono float at the given rate, playing exactly these samples.
    void speak_f32(const std::vector<float>& samples, int rate) {
        mic.format = {rate, 1, "f32"};
        mic.bytes = test::bytes_of(samples);
    }

    nlohmann::json record(const std::string& hint = "") {
        voice->start();
        return voice->stop(hint);
    }

};

}  // namespace

TEST_F(VoiceInputTest, ShortSpeechIsPaddedToOneSecondAndRecognisedWithTheHint) {
    // 0.5 s of silence, 0.4 s of tone at 0.1, then 0.5 s of silence. Trimming leaves 0.2 s around
    // the tone, 0.8 s in all, and that is padded to 1.0 s, which is 16000 samples.
    speak_f32(silence(0.5, 16000) + tone(0.4, 16000, 0.1) + silence(0.5, 16000), 16000);
    make();
    auto r = record("Солотча, Касимов");
    EXPECT_EQ(r["text"], " Касимов");
    EXPECT_DOUBLE_EQ(r["seconds"].get<double>(), 1.0);
    EXPECT_EQ(r["rate"], 16000);
    // Peak is measured on the captured signal, before normalisation raises it to 0.5 for the
    // recogniser.
    EXPECT_NEAR(r["peak"].get<double>(), 0.1, 1e-3);
    EXPECT_GE(r["ms"].get<long long>(), 0);
    ASSERT_EQ(recognizer->inputs.size(), 1u);
    EXPECT_EQ(recognizer->inputs[0].size(), 16000u);
    EXPECT_NEAR(peak(recognizer->inputs[0]), 0.5, 1e-3);  // normalised before recognition
    EXPECT_EQ(recognizer->hints[0], "Солотча, Касимов");
}

TEST_F(VoiceInputTest, SilenceGivesEmptyTextWithoutRecognition) {
    // A tone peaking at 0.004 counts as silence: the reply has empty text, zero ms and zero
    // seconds, and the recogniser is never called.
    speak_f32(tone(1.0, 16000, 0.004), 16000);
    make();
    auto r = record();
    EXPECT_EQ(r, (nlohmann::json{{"text", ""}, {"ms", 0}, {"seconds", 0.0}, {"rate", 16000},
                                 {"peak", r["peak"]}}));
    EXPECT_NEAR(r["peak"].get<double>(), 0.004, 1e-4);
    EXPECT_TRUE(recognizer->inputs.empty());
}

TEST_F(VoiceInputTest, AStereo48kMicrophoneIsAveragedAndResampled) {
    // Left speaks, right is silent: the mono signal is half as loud.
    const auto left = silence(0.5, 48000) + tone(1.5, 48000, 0.4) + silence(0.5, 48000);
    std::vector<std::int16_t> frames;
    for (float s : left) {
        // Interleaves left and right: the tone goes to the left channel and right stays at zero.
        frames.push_back(static_cast<std::int16_t>(s * 32767));
        frames.push_back(0);
    }
    mic.format = {48000, 2, "i16"};
    mic.bytes = test::bytes_of(frames);
    make();
    auto r = record();
    EXPECT_EQ(r["rate"], 48000);
    // Averaging 0.4 on the left with 0 on the right gives a mono peak of 0.2.
    EXPECT_NEAR(r["peak"].get<double>(), 0.2, 1e-3);
    // 1.5 s of tone plus the 0.2 s margin kept on each side. The tolerance allows for trimming at
    // block granularity.
    EXPECT_NEAR(r["seconds"].get<double>(), 1.5 + 0.2 + 0.2, 0.021);
    ASSERT_EQ(recognizer->inputs.size(), 1u);
    // The recogniser always gets 16 kHz audio, so its length is the reported seconds times 16000,
    // whatever the capture rate.
    EXPECT_EQ(recognizer->inputs[0].size(), static_cast<std::size_t>(r["seconds"].get<double>() * 16000));

    // The last recording is kept for diagnosis at the capture rate.
    const std::string wav = test::read_file(t.context.folders.local / "voice-last.wav");
    // The file is a 44-byte header plus 2 bytes per mono frame of the whole untrimmed capture.
    ASSERT_EQ(wav.size(), 44 + left.size() * 2);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // Bytes 24 and 25 hold the low 16 bits of the little-endian sample rate, and 48000 fits in
    // them.
    EXPECT_EQ(static_cast<unsigned char>(wav[24]) | static_cast<unsigned char>(wav[25]) << 8, 48000 & 0xFFFF);
}

TEST_F(VoiceInputTest, LatinTextHeardInNoiseBecomesEmpty) {
    speak_f32(silence(0.5, 16000) + tone(0.5, 16000, 0.3) + silence(0.5, 16000), 16000);
    make();
    // Latin text heard in what should be Cyrillic speech is discarded, even though recognition
    // ran.
    recognizer->text = " Thank you.";
    auto r = record();
    EXPECT_EQ(r["text"], "");
    EXPECT_EQ(recognizer->inputs.size(), 1u);
}

TEST_F(VoiceInputTest, TheStateMachineRefusesWhatDoesNotFit) {
    speak_f32(silence(0.5, 16000) + tone(0.5, 16000, 0.3) + silence(0.5, 16000), 16000);
    make();
    // Status reports whether the model file is present, whether recording is on, and the expected
    // model size.
    EXPECT_EQ(voice->status(), (nlohmann::json{{"model", false}, {"recording", false}, {"size", 59707625}}));
    EXPECT_EQ(error_of([&] { voice->stop(""); }), "запись не идёт");

    voice->start();
    EXPECT_EQ(voice->status()["recording"], true);
    EXPECT_EQ(error_of([&] { voice->start(); }), "запись занята");
    EXPECT_EQ(voice->stop("")["text"], " Касимов");
    EXPECT_EQ(voice->status()["recording"], false);

    // Cancelled while recording: nothing to stop any more.
    voice->start();
    voice->cancel();
    EXPECT_EQ(voice->status()["recording"], false);
    EXPECT_EQ(error_of([&] { voice->stop(""); }), "запись не идёт");
}

TEST_F(VoiceInputTest, CancelDuringRecognitionFailsTheStop) {
    speak_f32(silence(0.5, 16000) + tone(0.5, 16000, 0.3) + silence(0.5, 16000), 16000);
    make();
    recognizer->wait_for_cancel = true;
    voice->start();
    // Stop runs on another thread because the recogniser blocks it until cancel.
    auto stopped = std::async(std::launch::async, [&] { return error_of([&] { voice->stop(""); }); });
    // Waiting here guarantees that stop has reached recognition before the second start.
    recognizer->entered.get_future().wait();

    // A second phrase while the first is being recognised: one at a time.
    voice->start();
    // The recorder is free again, so the second start succeeds, but only one recognition may run
    // at a time, so its stop is refused.
    EXPECT_EQ(error_of([&] { voice->stop(""); }), "распознавание занято");

    voice->cancel();
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
    // Even though the fake recogniser returns text after the cancel, stop reports the
    // cancellation.
    EXPECT_EQ(stopped.get(), "распознавание отменено");

    // The next start clears the cancel.
    recognizer->wait_for_cancel = false;
    // A fresh promise is needed because set_value on the used one would throw std::future_error.
    recognizer->entered = {};
    EXPECT_EQ(record()["text"], " Касимов");
}

TEST_F(VoiceInputTest, TheRealRecogniserWantsTheModelFirst) {
    speak_f32(silence(0.5, 16000) + tone(0.5, 16000, 0.3) + silence(0.5, 16000), 16000);
    VoiceInput real(t.context, test::fake_microphone(mic));
    real.start();
    // Without the model file, stop fails before recognising and still ends the recording.
    EXPECT_EQ(error_of([&] { real.stop(""); }), "модель распознавания не скачана");
    EXPECT_FALSE(real.recorder().recording());
}
