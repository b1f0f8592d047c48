#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/context.h"
#include "voice/model_file.h"
#include "voice/recognizer.h"
#include "voice/recorder.h"

namespace oxd::voice {

// Spoken place names: the model download, the recorder and the recognition,
// created once and shared by the voice commands.
// idle → start → recording → stop → recognising → idle; cancel from recording
// or recognising returns to idle.
class VoiceInput {
public:
    // `recognizer` null means whisper.cpp over the model file.
    VoiceInput(const Context& context, MicrophoneFactory microphone, std::unique_ptr<Recognizer> recognizer = nullptr);

    // { model, recording, size }
    nlohmann::json status() const;
    void download_model() { model_.download(); }
    void start();
    // Ends the recording and recognises it: { text, ms, seconds, rate, peak }.
    nlohmann::json stop(const std::string& hint);
    // Ends any recording (its samples dropped) and aborts any recognition.
    void cancel();

    ModelFile& model() { return model_; }
    Recorder& recorder() { return recorder_; }

private:
    void keep_last_recording(const Recording& recording) const;

    const Context& context_;
    ModelFile model_;
    Recorder recorder_;
    std::unique_ptr<Recognizer> recognizer_;
    std::atomic<bool> cancel_{false};
    std::mutex recognising_;  // one recognition at a time
};

}  // namespace oxd::voice
