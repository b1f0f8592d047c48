/*
 * Runs the real whisper recogniser, both directly and through VoiceInput, on a tiny model. The
 * cases check that the model loads once, that decoding gives the same result twice, and that the
 * cancel flag aborts inside the library. A file that is not a model must be reported with the
 * loader's reason. The fixture links the model into the models folder and writes its size into the
 * settings before each test, so ModelFile sees it as present. The last test checks pure helpers:
 * encoder context length, the initial prompt and the thread count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "core/command_error.h"
#include "fake_microphone.h"
#include "support/context.h"
#include "support/error_of.h"
#include "support/voice_signals.h"
#include "voice/audio.h"
#include "voice/model_file.h"
#include "voice/recognizer.h"
#include "voice/voice_input.h"

// Runs whisper.cpp for real on a tiny model with random weights (generated at
// build time by tests/fixtures/tiny-speech-model.js): the words are noise, the
// mechanics are not.

using namespace oxd;
using namespace oxd::voice;
using test::error_of;
using test::silence;
using test::tone;

namespace {

class TinyModel : public ::testing::Test {
protected:
    test::TestContext t;
    // Taken from the actual file, so the size in the settings and in the model source match what
    // is on disk.
    std::uint64_t size = std::filesystem::file_size(OXD_TINY_MODEL);
    ModelFile model{t.context, ModelSource{"http://127.0.0.1:1/unused", "", size}};

    void SetUp() override {
        auto settings = t.context.settings.json();
        settings["voice"]["modelSize"] = size;  // the tiny model stands in for the published one
        t.context.settings = Settings(settings);
        std::filesystem::create_directories(t.context.folders.models);
        // A symlink puts the model under the expected file name without copying it.
        std::filesystem::create_symlink(OXD_TINY_MODEL, t.context.folders.models / kModelFileName);
        ASSERT_TRUE(model.present());
    }

};

std::vector<float> phrase(double seconds) {
    // For 3.0 s: 0.2 s of silence, 2.6 s of tone at 0.5, then 0.2 s of silence.
    return silence(0.2, 16000) + tone(seconds - 0.4, 16000, 0.5) + silence(0.2, 16000);
}

}  // namespace

TEST_F(TinyModel, LoadsOnceAndRecognisesThreeSecondsWithTheAbortCallbackWired) {
    auto recognizer = make_whisper_recognizer(model);
    std::atomic<bool> cancel{false};
    const auto samples = phrase(3.0);

    std::string first;
    const auto t0 = std::chrono::steady_clock::now();
    // The first call also loads the model, so it is timed separately from the second.
    ASSERT_EQ(error_of([&] { first = recognizer->recognize(samples, "Солотча", cancel); }), "");
    const auto t1 = std::chrono::steady_clock::now();
    std::string second;
    ASSERT_EQ(error_of([&] { second = recognizer->recognize(samples, "Солотча", cancel); }), "");
    const auto t2 = std::chrono::steady_clock::now();
    using ms = std::chrono::milliseconds;
    std::cout << "tiny model, 3 s of audio: first run (with load) "
              << std::chrono::duration_cast<ms>(t1 - t0).count() << " ms, second run "
              << std::chrono::duration_cast<ms>(t2 - t1).count() << " ms; text \"" << first << "\"\n";

    // Greedy decoding without temperature fallback is deterministic, and
    // the model, loaded once, answers the same the second time.
    EXPECT_EQ(first, second);

    // The abort callback reads the cancel flag: a run that starts cancelled
    // stops inside the library before the encoder and decoder run (what is
    // left is the spectrogram of the padded input), and says so.
    cancel = true;
    const auto t3 = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { recognizer->recognize(samples, "", cancel); }), "распознавание отменено");
    const auto aborted = std::chrono::steady_clock::now() - t3;
    std::cout << "aborted run " << std::chrono::duration_cast<std::chrono::microseconds>(aborted).count() << " us\n";
    // An aborted run must take less time than a full run with the model already loaded.
    EXPECT_LT(aborted, t2 - t1);
}

TEST_F(TinyModel, TheWholeStopRunsOnTheRealRecogniser) {
    test::FakeMicrophoneScript mic;
    mic.format = {44100, 1, "f32"};
    // 44.1 kHz mono exercises the resampling path on the real recogniser.
    const auto spoken = silence(0.3, 44100) + tone(2.0, 44100, 0.3) + silence(0.3, 44100);
    mic.bytes = test::bytes_of(spoken);
    VoiceInput voice(t.context, test::fake_microphone(mic));
    voice.start();
    nlohmann::json r;
    ASSERT_EQ(error_of([&] { r = voice.stop("Касимов"); }), "");
    EXPECT_EQ(r["rate"], 44100);
    // Trimming the 0.3 s silences down to 0.2 s margins gives 2.0 + 0.2 + 0.2 = 2.4 s.
    EXPECT_NEAR(r["seconds"].get<double>(), 2.4, 0.021);
    EXPECT_GT(r["ms"].get<long long>(), 0);
    EXPECT_TRUE(r["text"].is_string());
}

TEST_F(TinyModel, AFileThatIsNoModelIsReportedWithTheLoadersReason) {
    std::filesystem::remove(t.context.folders.models / kModelFileName);
    // The same length filled with 'x' still passes as present, so the failure comes from the
    // loader, whose reason is added to the error.
    test::write_file(t.context.folders.models / kModelFileName, std::string(size, 'x'));
    auto recognizer = make_whisper_recognizer(model);
    std::atomic<bool> cancel{false};
    EXPECT_EQ(error_of([&] { recognizer->recognize(phrase(1.0), "", cancel); }),
              "модель распознавания не открылась: invalid model data (bad magic)");
}

TEST(VoiceRecognitionSettings, EncoderContextFollowsThePhraseLength) {
    struct Case {
        double seconds;
        int frames;
    };
    // The cases fit seconds × 50 + 64, rounded up and kept between 128 and 1500. For example, 3.0
    // gives 214, 2.001 gives 164.05 and so 165, and 1.0 rises to 128.
    for (const auto& c : std::vector<Case>{{0.0, 128}, {1.0, 128}, {1.3, 129}, {3.0, 214}, {4.5, 289},
                                           {2.001, 165}, {30.0, 1500}, {60.0, 1500}}) {
        EXPECT_EQ(audio_context_for(c.seconds), c.frames) << c.seconds;
    }
    // The hint, when given, follows the fixed sentence after one space.
    EXPECT_EQ(initial_prompt(""), "Название населённого пункта, деревни или урочища.");
    EXPECT_EQ(initial_prompt("Солотча, Касимов"),
              "Название населённого пункта, деревни или урочища. Солотча, Касимов");
    // Zero falls back to 4, and any request above 8 is capped at 8.
    EXPECT_EQ(recognition_threads(0), 4);
    EXPECT_EQ(recognition_threads(2), 2);
    EXPECT_EQ(recognition_threads(64), 8);
}
