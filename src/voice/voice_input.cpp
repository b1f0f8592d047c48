/*
 * Ties the model file, recorder and recogniser into the voice commands. stop() takes the recorded
 * samples, saves them as voice-last.wav and screens them for speech. It then converts them to 16
 * kHz, normalises and trims them, and runs the recogniser under a try-lock before filtering the
 * text. A shared cancel_ flag is checked between these stages and also passed into the recogniser.
 */
#include "voice/voice_input.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include "core/command_error.h"
#include "core/fs.h"
#include "voice/audio.h"

namespace oxd::voice {

namespace {

void check_cancel(const std::atomic<bool>& cancel) {
    if (cancel.load()) throw CommandError("распознавание отменено");
}

// `seconds` counts the resampled, trimmed speech rather than the raw recording; the early returns
// for no speech pass 0 for it.
nlohmann::json result(const std::string& text, long long ms, std::size_t samples, int rate, float peak) {
    return {{"text", text},
            {"ms", ms},
            {"seconds", static_cast<double>(samples) / kRecognitionRate},
            {"rate", rate},
            {"peak", peak}};
}

}  // namespace

VoiceInput::VoiceInput(const Context& context, MicrophoneFactory microphone, std::unique_ptr<Recognizer> recognizer)
    : context_(context),
      model_(context, ModelSource::from_settings(context.settings)),
      recorder_(std::move(microphone), std::chrono::seconds(5), std::chrono::seconds(10),
                std::chrono::seconds(std::clamp<std::int64_t>(
                    context.settings.integer("/voice/maxRecordingSeconds", kDefaultMaxRecording.count() / 1000), 1, 600))),
      recognizer_(recognizer ? std::move(recognizer) : make_whisper_recognizer(model_)) {}

nlohmann::json VoiceInput::status() const {
    bool present = false;
    try {
        // path() throws a CommandError when there is no data folder.
        present = model_.present();
    } catch (const CommandError&) {
        present = false;  // no data folder: no model either; the download says why
    }
    return {{"model", present}, {"recording", recorder_.recording()}, {"size", model_.size()}};
}

void VoiceInput::start() {
    recorder_.start();
    cancel_ = false;  // after the start: a refused second start must not undo a cancel
}

void VoiceInput::cancel() {
    // The flag is set first, so a recognition already running sees it through the recogniser's
    // cancel argument.
    cancel_ = true;
    recorder_.cancel();
}

// For diagnosis only: a recording that cannot be kept is no reason to fail.
void VoiceInput::keep_last_recording(const Recording& recording) const {
    if (context_.folders.local.empty()) return;
    try {
        std::filesystem::create_directories(context_.folders.local);
        fs::write_file_durably(context_.folders.local / "voice-last.wav", wav_bytes(recording.samples, recording.rate));
    } catch (const std::exception& e) {
        spdlog::warn("voice: voice-last.wav not written: {}", e.what());
    }
}

nlohmann::json VoiceInput::stop(const std::string& hint) {
    Recording recording = recorder_.stop();
    check_cancel(cancel_);
    keep_last_recording(recording);

    const float level = peak(recording.samples);
    // Without speech the answer is empty text with ms and seconds both 0, and the recogniser is
    // not called.
    if (!has_speech(recording.samples, recording.rate)) return result("", 0, 0, recording.rate, level);
    std::vector<float> speech = resample_to_16k(recording.samples, recording.rate);
    normalise(speech);
    speech = trim_silence(speech);
    if (speech.empty()) return result("", 0, 0, recording.rate, level);

    check_cancel(cancel_);
    // try_to_lock makes a second stop during a recognition fail at once instead of queueing behind
    // it.
    std::unique_lock busy(recognising_, std::try_to_lock);
    if (!busy.owns_lock()) throw CommandError("распознавание занято");
    const auto began = std::chrono::steady_clock::now();
    std::string text = recognizer_->recognize(speech, hint, cancel_);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    // A cancel that came while the recogniser finished anyway still wins:
    // the user has moved on.
    check_cancel(cancel_);
    text = valid_utf8(text);
    // Text that is not mostly Cyrillic is returned as empty.
    if (!mostly_cyrillic(text)) text.clear();
    return result(text, ms, speech.size(), recording.rate, level);
}

}  // namespace oxd::voice
