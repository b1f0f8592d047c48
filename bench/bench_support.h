#pragma once
// What the timing programs share: a clock, a report line, test images.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

namespace oxd::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A tile image of `size` bytes: the PNG signature and seeded noise, so
// nothing downstream can compress it away.
inline std::string noise_image(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string image("\x89PNG\r\n\x1a\n", 8);
    while (image.size() < size) image.push_back(static_cast<char>(random() & 0xFF));
    return image;
}

// The best of a few runs: the machine is shared, the fastest run is the one
// least disturbed by others.
template <class F>
double best_of(int runs, F&& run) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, run());
    return best;
}

inline void report(const char* what, double ours, double baseline, const char* unit, double goal) {
    const double ratio = ours / baseline;
    std::printf("%-34s ours %10.1f %s   baseline %10.1f %s   ratio %.3f (goal >= %.2f) %s\n", what, ours, unit,
                baseline, unit, ratio, goal, ratio >= goal ? "ok" : "BELOW GOAL");
}

}  // namespace oxd::bench
