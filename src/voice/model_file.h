#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/context.h"

// The speech model file: where it lives, when it counts as present, and its
// one-time download with size and digest checks.
namespace oxd::voice {

inline constexpr const char* kModelFileName = "ggml-base-q5_1.bin";

struct ModelSource {
    std::string url;
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;

    // From the settings under /voice.
    static ModelSource from_settings(const Settings& settings);
};

class ModelFile {
public:
    ModelFile(const Context& context, ModelSource source);

    // The model's path; fails with "папка приложения недоступна" when the
    // program has no local data folder.
    std::filesystem::path path() const;
    // Present only with exactly the expected size: a cut-off or foreign file
    // is as good as none.
    bool present() const;
    std::uint64_t size() const { return source_.size; }

    // Downloads the model into a `.part` beside it, checks size and SHA-256
    // and renames it into place; returns at once when it is present. Sends
    // `voice-model-progress` at most every 200 ms and once more at the end.
    // One download at a time: a second caller waits and then finds the file.
    void download();

private:
    const Context& context_;
    ModelSource source_;
    std::mutex download_;
};

}  // namespace oxd::voice
