#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Pure audio processing of a short spoken phrase: from the microphone's
// interleaved samples to the 16 kHz mono signal the recogniser wants, and the
// check on the text it returns. No devices, clocks or files in here.
namespace oxd::voice {

inline constexpr int kRecognitionRate = 16000;

// The sample formats a microphone may deliver.
enum class SampleFormat { Float32, Int16, UInt16 };

// "f32", "i16", "u16": the names a microphone reports its samples by.
std::optional<SampleFormat> sample_format_named(std::string_view name);

// Appends one mono sample per frame of `frames` interleaved frames of
// `channels` channels: signed 16-bit × 1/32768, unsigned 16-bit
// (x − 32768) × 1/32768, float as is; the channels of a frame are averaged.
void append_mono(const void* data, std::size_t frames, int channels, SampleFormat format, std::vector<float>& out);

// Largest absolute sample, 0 for no samples.
float peak(const std::vector<float>& samples);

// Whether the recording holds speech rather than silence or steady noise:
// RMS on 20 ms windows at `rate`, sorted; speech when the 95th percentile is
// above 0.01 and at least four times the 10th. Fewer than ten windows never
// count as speech.
bool has_speech(const std::vector<float>& samples, int rate);

// Linear interpolation down (or up) to 16 kHz; the samples as they are when
// `rate` already is 16 kHz.
std::vector<float> resample_to_16k(const std::vector<float>& samples, int rate);

// Lifts a quiet recording so its peak reaches 0.5; loud ones and near-silence
// stay as they are.
void normalise(std::vector<float>& samples);

// Cuts the silence around the speech (16 kHz, 20 ms frames, RMS above 0.02,
// 200 ms kept on either side) and pads the rest with zeros to one second.
// Empty when no frame is loud enough.
std::vector<float> trim_silence(const std::vector<float>& samples);

// Whether at least half of the letters of `text` (UTF-8) are Cyrillic
// (а–я, ё and their capitals); other alphabets count as letters too, digits
// and punctuation do not.
bool mostly_cyrillic(std::string_view text);

// The text with every byte that is not part of a well-formed UTF-8 sequence
// dropped: a recogniser cut off after a token count can end inside a
// character, and a broken text cannot travel as JSON.
std::string valid_utf8(std::string_view text);

// RIFF/WAVE, PCM 16-bit mono at `rate`: each sample clamped to −1…1 and
// scaled by 32767.
std::string wav_bytes(const std::vector<float>& samples, int rate);

}  // namespace oxd::voice
