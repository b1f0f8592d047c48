#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace oxd::voice {

class ModelFile;

// Turns 16 kHz mono speech into text. Failures are CommandErrors with the
// user's texts; a set `cancel` flag aborts the run ("распознавание отменено").
class Recognizer {
public:
    virtual ~Recognizer() = default;
    virtual std::string recognize(const std::vector<float>& samples, const std::string& hint,
                                  const std::atomic<bool>& cancel) = 0;
};

// Shorter encoder context for short phrases: ⌈seconds × 50⌉ + 64 frames,
// within 128…1500.
int audio_context_for(double seconds);

// The decoder's start: what kind of words to expect, then the nearby place
// names when there are any.
std::string initial_prompt(const std::string& hint);

// Threads for the recogniser: the processors, at most 8; 4 when unknown.
int recognition_threads(unsigned processors);

// whisper.cpp over the model file: loaded on first use and kept; runs are
// serialised (the caller refuses a second one with "распознавание занято").
std::unique_ptr<Recognizer> make_whisper_recognizer(const ModelFile& model);

}  // namespace oxd::voice
