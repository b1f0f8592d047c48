/*
 * Pure helpers that size a whisper run: the encoder context from the phrase length, the decoder's
 * starting prompt and the thread count.
 */
#include "voice/recognizer.h"

#include <algorithm>
#include <cmath>

namespace oxd::voice {

int audio_context_for(double seconds) {
    // 2 s gives 100 + 64 = 164; 0.5 s gives 89, which is raised to 128.
    const int frames = static_cast<int>(std::ceil(seconds * 50.0)) + 64;
    return std::clamp(frames, 128, 1500);
}

std::string initial_prompt(const std::string& hint) {
    std::string prompt = "Название населённого пункта, деревни или урочища.";
    if (!hint.empty()) prompt += " " + hint;
    return prompt;
}

int recognition_threads(unsigned processors) {
    if (processors == 0) return 4;
    return static_cast<int>(std::min(processors, 8u));
}

}  // namespace oxd::voice
