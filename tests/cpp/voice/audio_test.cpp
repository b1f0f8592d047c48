#include "voice/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/voice_signals.h"

using namespace oxd::voice;
using oxd::test::silence;
using oxd::test::tone;

namespace {

template <typename T>
std::vector<float> mono_of(std::vector<T> interleaved, int channels, SampleFormat format) {
    std::vector<float> out;
    append_mono(interleaved.data(), interleaved.size() / channels, channels, format, out);
    return out;
}

}  // namespace

TEST(VoiceAudio, EveryMicrophoneFormatBecomesMonoFloat) {
    // Stereo frames average their channels; the integer formats scale by
    // 1/32768 with unsigned ones centred on 32768.
    EXPECT_EQ(mono_of<float>({0.5f, -0.25f, 1.0f}, 1, SampleFormat::Float32), (std::vector<float>{0.5f, -0.25f, 1.0f}));
    EXPECT_EQ(mono_of<float>({0.5f, -0.25f, 1.0f, 1.0f}, 2, SampleFormat::Float32), (std::vector<float>{0.125f, 1.0f}));
    EXPECT_EQ(mono_of<std::int16_t>({-32768, 16384, 32767}, 1, SampleFormat::Int16),
              (std::vector<float>{-1.0f, 0.5f, 32767.0f / 32768.0f}));
    EXPECT_EQ(mono_of<std::int16_t>({-32768, 0, 8192, 8192}, 2, SampleFormat::Int16),
              (std::vector<float>{-0.5f, 0.25f}));
    EXPECT_EQ(mono_of<std::uint16_t>({0, 32768, 49152, 65535}, 1, SampleFormat::UInt16),
              (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
    EXPECT_EQ(mono_of<std::uint16_t>({0, 65535, 32768, 49152}, 2, SampleFormat::UInt16),
              (std::vector<float>{-0.5f / 32768.0f, 0.25f}));

    // A frame starting at an odd byte (the driver's buffer) reads the same.
    std::vector<unsigned char> raw(1 + 2 * sizeof(std::int16_t));
    const std::int16_t samples[2] = {16384, -16384};
    std::memcpy(raw.data() + 1, samples, sizeof samples);
    std::vector<float> out;
    append_mono(raw.data() + 1, 2, 1, SampleFormat::Int16, out);
    EXPECT_EQ(out, (std::vector<float>{0.5f, -0.5f}));

    EXPECT_EQ(sample_format_named("f32"), SampleFormat::Float32);
    EXPECT_EQ(sample_format_named("i16"), SampleFormat::Int16);
    EXPECT_EQ(sample_format_named("u16"), SampleFormat::UInt16);
    EXPECT_EQ(sample_format_named("i24"), std::nullopt);
}

TEST(VoiceAudio, SpeechIsLoudPartsOverAQuietFloor) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        int rate;
        bool speech;
    };
    const std::vector<Case> cases = {
        {"silence", silence(1.0, 48000), 48000, false},
        {"quiet hum", tone(1.0, 48000, 0.005), 48000, false},  // p95 below 0.01
        {"steady loud noise", tone(1.0, 16000, 0.3), 16000, false},  // no quiet floor: p95/p10 = 1
        {"word in silence", silence(0.5, 16000) + tone(0.4, 16000, 0.3) + silence(0.5, 16000), 16000, true},
        {"word over a faint floor", tone(0.6, 44100, 0.002) + tone(0.3, 44100, 0.2), 44100, true},
        {"too short to judge", tone(0.1, 16000, 0.5) + silence(0.08, 16000), 16000, false},  // 9 windows
    };
    for (const auto& c : cases) EXPECT_EQ(has_speech(c.samples, c.rate), c.speech) << c.name;
}

TEST(VoiceAudio, ResamplingInterpolatesTo16k) {
    // 48 kHz → every third sample; 24 kHz → halfway points; the last input
    // sample repeats past the end.
    std::vector<float> ramp48(12);
    for (std::size_t i = 0; i < ramp48.size(); ++i) ramp48[i] = static_cast<float>(i);
    EXPECT_EQ(resample_to_16k(ramp48, 48000), (std::vector<float>{0, 3, 6, 9}));
    EXPECT_EQ(resample_to_16k({0, 1, 2}, 24000), (std::vector<float>{0, 1.5f}));
    EXPECT_EQ(resample_to_16k({0, 2}, 8000), (std::vector<float>{0, 1, 2, 2}));
    EXPECT_EQ(resample_to_16k({0.1f, 0.2f}, 16000), (std::vector<float>{0.1f, 0.2f}));
    EXPECT_EQ(resample_to_16k(silence(1.0, 44100), 44100).size(), 16000u);
}

TEST(VoiceAudio, QuietRecordingsAreLiftedToHalfScale) {
    struct Case {
        std::vector<float> in, out;
    };
    const std::vector<Case> cases = {
        {{0.1f, -0.25f}, {0.2f, -0.5f}},          // quiet: peak to 0.5
        {{0.6f, -0.1f}, {0.6f, -0.1f}},           // loud enough already
        {{0.5f, 0.1f}, {0.5f, 0.1f}},             // exactly 0.5 stays
        {{0.00005f, 0.0f}, {0.00005f, 0.0f}},     // near silence is not blown up
    };
    for (auto c : cases) {
        normalise(c.in);
        ASSERT_EQ(c.in.size(), c.out.size());
        for (std::size_t i = 0; i < c.in.size(); ++i) EXPECT_FLOAT_EQ(c.in[i], c.out[i]);
    }
}

TEST(VoiceAudio, SilenceIsTrimmedWithMarginsAndShortSpeechPaddedToOneSecond) {
    // 1 s silence, 0.4 s speech, 1 s silence: kept from 200 ms before the
    // speech to 200 ms after its last frame, then padded to one second.
    const auto word = tone(0.4, 16000, 0.3);
    auto out = trim_silence(silence(1.0, 16000) + word + silence(1.0, 16000));
    ASSERT_EQ(out.size(), 16000u);
    EXPECT_EQ(peak(std::vector<float>(out.begin(), out.begin() + 3200)), 0.0f);  // the lead-in is silence
    EXPECT_NEAR(peak(std::vector<float>(out.begin() + 3200, out.begin() + 3200 + 6400)), 0.3, 1e-3);
    EXPECT_EQ(peak(std::vector<float>(out.begin() + 3200 + 6400 + 3200, out.end())), 0.0f);  // padding

    // 2 s of speech from the start: nothing before it to keep, and the end
    // is the recording's end rather than past it.
    auto long_word = trim_silence(tone(2.0, 16000, 0.3));
    EXPECT_EQ(long_word.size(), 32000u);
    // Speech 1 s in, lasting 1.5 s: 200 ms before + 1.5 s + 200 ms after.
    EXPECT_EQ(trim_silence(silence(1.0, 16000) + tone(1.5, 16000, 0.3) + silence(1.0, 16000)).size(),
              3200u + 24000u + 3200u);
    EXPECT_TRUE(trim_silence(tone(1.0, 16000, 0.015)).empty());  // nothing above 0.02
}

TEST(VoiceAudio, TextCountsAsRussianWhenHalfItsLettersAreCyrillic) {
    struct Case {
        const char* text;
        bool kept;
    };
    const std::vector<Case> cases = {
        {" Поехали в Касимов.", true},
        {" Ёлкино", true},
        {" Thank you for watching!", false},  // a Latin hallucination from noise
        {"ab вг", true},                       // exactly half
        {"abc вг", false},
        {"Καλημέρα", false},                   // Greek letters are letters, not Cyrillic
        {"ご視聴ありがとうございました", false},
        {"Київ", true},                        // і is a letter, three of four are Russian letters
        {"1234, ...", true},                   // no letters at all
        {"\xff\xfe абв", true},                // broken bytes are not letters
    };
    for (const auto& c : cases) EXPECT_EQ(mostly_cyrillic(c.text), c.kept) << c.text;
}

TEST(VoiceAudio, BrokenUtf8IsDroppedAndTheRestKept) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {" Касимов", " Касимов"},
        {" Каси\xD0", " Каси"},                 // cut inside the last character
        {"\x80аб\xC0\xAF", "аб"},             // stray continuation, overlong '/'
        {"a\xED\xA0\x80" "b", "ab"},             // a surrogate half
        {"\xEF\xBF\xBD ✓ 🎤", "\xEF\xBF\xBD ✓ 🎤"},  // real replacement char, 3- and 4-byte ones
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
}

TEST(VoiceAudio, WavHeaderAndSamplesAreExact) {
    const std::string wav = wav_bytes({0.0f, 1.0f, -1.0f, 2.0f, -0.5f, 0.25f}, 48000);
    const unsigned char expected[] = {
        'R', 'I', 'F', 'F', 48, 0, 0, 0,              // 36 + 12 data bytes
        'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0,                                  // format block size
        1, 0, 1, 0,                                   // PCM, mono
        0x80, 0xBB, 0, 0,                             // 48000 Hz
        0x00, 0x77, 0x01, 0,                          // byte rate 96000
        2, 0, 16, 0,                                  // block align, bits
        'd', 'a', 't', 'a', 12, 0, 0, 0,
        0x00, 0x00,                                   // 0
        0xFF, 0x7F,                                   // 1 → 32767
        0x01, 0x80,                                   // −1 → −32767
        0xFF, 0x7F,                                   // 2 clamps to 32767
        0x01, 0xC0,                                   // −0.5 → −16383 (toward zero)
        0xFF, 0x1F,                                   // 0.25 → 8191
    };
    ASSERT_EQ(wav.size(), sizeof expected);
    for (std::size_t i = 0; i < sizeof expected; ++i) {
        EXPECT_EQ(static_cast<unsigned char>(wav[i]), expected[i]) << "byte " << i;
    }
}
