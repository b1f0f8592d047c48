#include "core/command_error.h"
#include "voice/model_file.h"
#include "voice/recognizer.h"

namespace oxd::voice {

namespace {

// Built without whisper.cpp (its sources were not installed): everything but
// the recognition itself works, and recognition says why it cannot.
class MissingRecognizer : public Recognizer {
public:
    explicit MissingRecognizer(const ModelFile& model) : model_(model) {}
    std::string recognize(const std::vector<float>&, const std::string&, const std::atomic<bool>&) override {
        if (!model_.present()) throw CommandError("модель распознавания не скачана");
        throw CommandError("модель распознавания не открылась: программа собрана без распознавателя");
    }

private:
    const ModelFile& model_;
};

}  // namespace

std::unique_ptr<Recognizer> make_whisper_recognizer(const ModelFile& model) {
    return std::make_unique<MissingRecognizer>(model);
}

}  // namespace oxd::voice
