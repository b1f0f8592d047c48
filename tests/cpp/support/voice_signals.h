/*
 * Builds test audio: a 220 Hz sine tone or silence, each round(seconds × rate) samples long, and a
 * global + that joins two sample buffers end to end.
 */
#pragma once
#include <cmath>
#include <cstddef>
#include <vector>

namespace oxd::test {

// A 220 Hz tone of `amplitude` (peak), `seconds` long at `rate`.
inline std::vector<float> tone(double seconds, int rate, double amplitude) {
    const auto n = static_cast<std::size_t>(std::lround(seconds * rate));
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / rate));
    }
    return out;
}

inline std::vector<float> silence(double seconds, int rate) {
    return std::vector<float>(static_cast<std::size_t>(std::lround(seconds * rate)), 0.0f);
}

}  // namespace oxd::test

// Takes the left side by value, so the caller's vector is untouched; 0.5 s of tone plus 0.25 s of
// silence at 16000 Hz gives 12000 samples.
inline std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
