/*
 * Turns a captured phrase into recogniser input and checks the text that comes back. Interleaved
 * frames pass through append_mono into float mono; has_speech, resample_to_16k, normalise and
 * trim_silence work on that vector, and trim_silence assumes 16 kHz. wav_bytes packs the result as
 * 16-bit PCM. On the text side, next_code_point feeds both mostly_cyrillic and valid_utf8.
 */
#include "voice/audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace oxd::voice {

namespace {

double rms(const float* samples, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    // Empty input gives 0 rather than a division by zero.
    return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

template <typename T>
T load(const unsigned char* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));  // the capture buffer need not be aligned
    return value;
}

float sample_at(const unsigned char* p, SampleFormat format) {
    switch (format) {
        case SampleFormat::Float32: return load<float>(p);
        case SampleFormat::Int16: return static_cast<float>(load<std::int16_t>(p)) * (1.0f / 32768.0f);
        case SampleFormat::UInt16:
            // Unsigned samples are centred on 32768: 0 maps to −1.0, 32768 to 0, and 65535 to
            // about 0.99997.
            return static_cast<float>(static_cast<int>(load<std::uint16_t>(p)) - 32768) * (1.0f / 32768.0f);
    }
    return 0.0f;
}

std::size_t sample_size(SampleFormat format) { return format == SampleFormat::Float32 ? 4 : 2; }

// Decodes one UTF-8 sequence; malformed bytes come back as U+FFFD, one byte
// at a time, so a broken text is still counted and never overrun.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // The lead byte alone sets the length: 0xC0–0xDF gives two bytes, 0xE0–0xEF three, and 0xF0
    // and above four.
    int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
    // A stray continuation byte (0x80–0xBF) cannot start a sequence.
    if (b0 >= 0x80 && extra == 0) {
        ++i;
        return 0xFFFD;
    }
    // A sequence that would run past the end becomes one replacement for one byte, so the caller's
    // loop still advances.
    if (extra > 0 && i + extra >= text.size()) {
        ++i;
        return 0xFFFD;
    }
    // The lead byte carries 5, 4 or 3 payload bits for the two-, three- and four-byte forms, and
    // each continuation byte adds six more.
    char32_t cp = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        // Only the lead byte is consumed here, so the byte that broke the sequence is read again
        // as a possible lead.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += extra + 1;
    return cp;
}

// А–я is U+0410–U+044F; Ё and ё sit apart, at U+0401 and U+0451.
bool is_russian_letter(char32_t c) { return (c >= 0x0410 && c <= 0x044F) || c == 0x0401 || c == 0x0451; }

// Letters of the scripts a recogniser may drift into. Not a full Unicode
// table: marks, digits and symbols of these blocks are left out where they
// sit together.
bool is_letter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    struct Range { char32_t from, to; };
    static constexpr Range kLetters[] = {
        {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x02AF},  // Latin with diacritics, IPA
        {0x0370, 0x0373}, {0x0376, 0x0377}, {0x037B, 0x037D}, {0x0386, 0x0386}, {0x0388, 0x03FF},  // Greek
        {0x0400, 0x0481}, {0x048A, 0x052F},                    // Cyrillic
        {0x0531, 0x0556}, {0x0561, 0x0587},                    // Armenian
        {0x05D0, 0x05EA}, {0x0620, 0x064A}, {0x0671, 0x06D3},  // Hebrew, Arabic
        {0x0904, 0x0939}, {0x0E01, 0x0E30}, {0x10A0, 0x10FF},  // Devanagari, Thai, Georgian
        {0x1E00, 0x1FFF},                                      // Latin and Greek extended
        {0x3041, 0x3096}, {0x30A1, 0x30FA}, {0x3400, 0x4DBF},  // Kana, CJK extension A
        {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},  // CJK, Hangul, full-width
    };
    for (const auto& r : kLetters) {
        if (c >= r.from && c <= r.to) return true;
    }
    return false;
}

void put_u16(std::string& out, std::uint16_t v) {
    // Little-endian, as RIFF requires; put_u32 also writes the low byte first.
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::optional<SampleFormat> sample_format_named(std::string_view name) {
    if (name == "f32") return SampleFormat::Float32;
    if (name == "i16") return SampleFormat::Int16;
    if (name == "u16") return SampleFormat::UInt16;
    return std::nullopt;
}

void append_mono(const void* data, std::size_t frames, int channels, SampleFormat format, std::vector<float>& out) {
    // No channels or no buffer appends nothing, which also avoids a division by zero below.
    if (channels < 1 || data == nullptr) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t step = sample_size(format);
    out.reserve(out.size() + frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (int ch = 0; ch < channels; ++ch) {
            // Frames are interleaved: sample ch of frame f sits (f × channels + ch) × size bytes
            // in, so frame 2, channel 1 of stereo Int16 is at byte 10.
            sum += sample_at(bytes + (f * static_cast<std::size_t>(channels) + ch) * step, format);
        }
        out.push_back(sum / static_cast<float>(channels));
    }
}

float peak(const std::vector<float>& samples) {
    float m = 0.0f;
    for (float s : samples) m = std::max(m, std::fabs(s));
    return m;
}

bool has_speech(const std::vector<float>& samples, int rate) {
    // 20 ms windows are 960 samples at 48 kHz; a trailing partial window is ignored.
    const std::size_t window = std::max(1, rate / 50);
    std::vector<double> levels;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        levels.push_back(rms(samples.data() + start, window));
    }
    const std::size_t n = levels.size();
    if (n < 10) return false;
    std::sort(levels.begin(), levels.end());
    const double p10 = levels[n / 10];
    const double p95 = levels[n * 95 / 100];
    // The floor of 0.0001 keeps an all-silent quietest window from dividing by zero while a loud
    // phrase can still pass.
    return p95 > 0.01 && p95 / std::max(p10, 0.0001) > 4.0;
}

std::vector<float> resample_to_16k(const std::vector<float>& samples, int rate) {
    // A zero or negative rate returns the input unchanged rather than being divided by.
    if (rate == kRecognitionRate || samples.empty() || rate <= 0) return samples;
    // Positions i × rate / 16000 in whole numbers, so ⌊count / q⌋ and the
    // interpolation points carry no rounding error (44.1 kHz has no exact q).
    const auto r = static_cast<std::uint64_t>(rate);
    // The output length rounds down: 1,000 samples at 44.1 kHz give 16,000,000 / 44,100 = 362.
    const std::uint64_t count = samples.size() * static_cast<std::uint64_t>(kRecognitionRate) / r;
    std::vector<float> out(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t scaled = i * r;
        const std::size_t j = scaled / kRecognitionRate;
        // At 44.1 kHz, output 1 lies at scaled 44,100: j = 2 and frac = 12,100 / 16,000 = 0.75625.
        const double frac = static_cast<double>(scaled % kRecognitionRate) / kRecognitionRate;
        const float a = samples[std::min(j, samples.size() - 1)];
        // Both neighbours are clamped to the last sample, so the final points never read past the
        // end.
        const float b = samples[std::min(j + 1, samples.size() - 1)];
        out[i] = static_cast<float>(a + (b - a) * frac);
    }
    return out;
}

void normalise(std::vector<float>& samples) {
    const float m = peak(samples);
    // A peak of 0.1 gives gain 5; at or below 0.0001 the signal counts as silence and is left as
    // it is.
    if (m > 0.0001f && m < 0.5f) {
        const float gain = 0.5f / m;
        for (float& s : samples) s *= gain;
    }
}

std::vector<float> trim_silence(const std::vector<float>& samples) {
    constexpr std::size_t kFrame = 320;      // 20 ms at 16 kHz
    constexpr std::size_t kLead = 10;        // frames kept before the first loud one
    constexpr std::size_t kTail = 3520;      // the last loud frame plus 200 ms
    constexpr std::size_t kMinimum = 16000;  // one second
    std::size_t first = 0;
    std::size_t last = 0;
    bool found = false;
    for (std::size_t k = 0; k * kFrame < samples.size(); ++k) {
        const std::size_t len = std::min(kFrame, samples.size() - k * kFrame);
        // The last frame may be shorter than 320 samples; rms averages over its real length.
        if (rms(samples.data() + k * kFrame, len) > 0.02) {
            if (!found) first = k;
            found = true;
            last = k;
        }
    }
    if (!found) return {};
    // First loud frame 25 and last loud frame 50 give begin 15 × 320 = 4,800 and end 16,000 +
    // 3,520 = 19,520.
    const std::size_t begin = (first > kLead ? first - kLead : 0) * kFrame;
    const std::size_t end = std::min(samples.size(), last * kFrame + kTail);
    std::vector<float> out(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                           samples.begin() + static_cast<std::ptrdiff_t>(end));
    if (out.size() < kMinimum) out.resize(kMinimum, 0.0f);
    return out;
}

bool mostly_cyrillic(std::string_view text) {
    std::size_t letters = 0;
    std::size_t russian = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if (is_russian_letter(c)) {
            ++russian;
            ++letters;
        } else if (is_letter(c)) {
            ++letters;
        }
    }
    // Text with no letters at all, the empty text included, counts as mostly Cyrillic, since 0 ≥
    // 0.
    return russian * 2 >= letters;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t c = next_code_point(text, i);
        // A genuine U+FFFD in the input spans three bytes and is kept; only one-byte replacements
        // mark bad input.
        const bool malformed = c == 0xFFFD && i - at == 1;
        // Overlong forms, surrogates and values above U+10FFFF are dropped as whole sequences, not
        // byte by byte.
        const bool overlong_or_surrogate = (i - at == 2 && c < 0x80) || (i - at == 3 && c < 0x800) ||
                                           (i - at == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                                           (c >= 0xD800 && c <= 0xDFFF);
        if (!malformed && !overlong_or_surrogate) out.append(text.substr(at, i - at));
    }
    return out;
}

std::string wav_bytes(const std::vector<float>& samples, int rate) {
    // Two bytes per sample; the RIFF size field is the 36 header bytes that follow it plus the
    // data.
    const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + data_size);
    out += "RIFF";
    put_u32(out, 36 + data_size);
    out += "WAVEfmt ";
    put_u32(out, 16);                                   // size of the format block
    put_u16(out, 1);                                    // PCM
    put_u16(out, 1);                                    // mono
    put_u32(out, static_cast<std::uint32_t>(rate));
    put_u32(out, static_cast<std::uint32_t>(rate) * 2);  // byte rate
    put_u16(out, 2);                                    // block align
    put_u16(out, 16);                                   // bits per sample
    out += "data";
    put_u32(out, data_size);
    for (float s : samples) {
        // Truncated toward zero like an integer conversion; a NaN from a
        // broken driver becomes silence rather than undefined behaviour.
        const float x = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f) * 32767.0f;
        // Scaling by 32767 makes −1.0 give −32767, so −32768 never appears; 0.99999 × 32767
        // truncates to 32766.
        const auto v = static_cast<std::int16_t>(std::clamp(static_cast<int>(x), -32768, 32767));
        put_u16(out, static_cast<std::uint16_t>(v));
    }
    return out;
}

}  // namespace oxd::voice
