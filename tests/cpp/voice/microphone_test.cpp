#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "core/command_error.h"
#include "support/context.h"
#include "support/headless_pulse.h"
#include "voice/voice_input.h"

// The real capture path: the system microphone (PortAudio over ALSA's pulse
// plugin) hears a phrase that espeak-ng speaks into a headless sound server's
// null sink; sox is the independent judge of what ended up in voice-last.wav.
// What the recogniser is handed is checked on the way to the real one.

using namespace oxd;
using namespace oxd::voice;
using namespace std::chrono_literals;

namespace {

// Passes everything on to whisper.cpp over the tiny model when the build has
// it, and remembers what it passed.
struct ListeningRecognizer : Recognizer {
    std::unique_ptr<Recognizer> real;
    std::vector<float> heard;
    std::string recognize(const std::vector<float>& samples, const std::string& hint,
                          const std::atomic<bool>& cancel) override {
        heard = samples;
        return real ? real->recognize(samples, hint, cancel) : " поехали в касимов";
    }
};

std::string output_of(const std::string& command) {
    std::unique_ptr<FILE, decltype(&pclose)> p(popen((command + " 2>&1").c_str(), "r"), &pclose);
    std::string out;
    char buf[4096];
    while (p && std::fgets(buf, sizeof buf, p.get()) != nullptr) out += buf;
    return out;
}

// "Name:   value" from `sox … stat`.
double stat_value(const std::string& stat, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(stat, m, std::regex(name + R"(:\s+([-0-9.]+))"))) return -1;
    return std::stod(m[1].str());
}

// Seconds between the first and the last sound above 1 % in a file.
double sounding_seconds(const std::filesystem::path& wav) {
    return stat_value(output_of("sox '" + wav.string() +
                                "' -n silence 1 0.02 1% reverse silence 1 0.02 1% reverse stat"),
                      R"(Length \(seconds\))");
}

}  // namespace

TEST(SystemMicrophone, HearsAPhrasePlayedIntoTheDefaultSource) {
    test::HeadlessPulse pulse;
    const auto phrase = pulse.dir() / "phrase.wav";
    ASSERT_EQ(test::HeadlessPulse::run_quietly("espeak-ng -v ru -s 150 -w '" + phrase.string() +
                                               "' 'Поехали в Касимов'"), 0);
    const double spoken = sounding_seconds(phrase);
    ASSERT_GT(spoken, 0.8);

    test::TestContext t;
    auto listening = std::make_unique<ListeningRecognizer>();
    auto* recognizer = listening.get();
#ifdef OXD_TINY_MODEL
    const auto model_size = std::filesystem::file_size(OXD_TINY_MODEL);
    std::filesystem::create_directories(t.context.folders.models);
    std::filesystem::create_symlink(OXD_TINY_MODEL, t.context.folders.models / kModelFileName);
    ModelFile tiny(t.context, ModelSource{"http://127.0.0.1:1/unused", "", model_size});
    listening->real = make_whisper_recognizer(tiny);
#endif
    VoiceInput voice(t.context, open_system_microphone, std::move(listening));
    voice.start();
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(test::HeadlessPulse::run_quietly("paplay --device=oxdmic '" + phrase.string() + "'"), 0);
    std::this_thread::sleep_for(400ms);
    const auto r = voice.stop("");

    EXPECT_TRUE(r["text"].is_string());
    EXPECT_GT(r["ms"].get<long long>(), 0);
    EXPECT_GE(r["rate"].get<int>(), 8000);
    EXPECT_LE(r["rate"].get<int>(), 192000);
    EXPECT_GT(r["peak"].get<double>(), 0.05);
    EXPECT_LE(r["peak"].get<double>(), 1.0);
    // The phrase and 200 ms on either side of it.
    EXPECT_NEAR(r["seconds"].get<double>(), spoken + 0.4, 0.3);
    EXPECT_EQ(recognizer->heard.size(), static_cast<std::size_t>(r["seconds"].get<double>() * 16000 + 0.5));

    const auto last = t.context.folders.local / "voice-last.wav";
    const std::string info = output_of("soxi '" + last.string() + "'");
    EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : " + std::to_string(r["rate"].get<int>())), std::string::npos) << info;
    EXPECT_NE(info.find("16-bit Signed Integer PCM"), std::string::npos) << info;
    // What sounds in the recording lasts as long as the phrase itself.
    EXPECT_NEAR(sounding_seconds(last), spoken, 0.25);
    const double recorded = stat_value(output_of("sox '" + last.string() + "' -n stat"), R"(Length \(seconds\))");
    EXPECT_GT(recorded, spoken + 0.5);
}

TEST(SystemMicrophone, WithoutAnyDeviceTheStartSaysSo) {
    // No sound server, and ALSA's default device a sound card that is not
    // there: the system has no input device to offer.
    test::TempDir dir;
    test::write_file(dir / "asound.conf", "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n");
    setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    test::TestContext t;
    VoiceInput voice(t.context, open_system_microphone, nullptr);
    std::string error;
    try {
        voice.start();
        voice.cancel();
    } catch (const CommandError& e) {
        error = e.what();
    }
    unsetenv("ALSA_CONFIG_PATH");
    EXPECT_FALSE(voice.recorder().recording());
    EXPECT_EQ(error, "микрофон недоступен: микрофон не найден");
}
