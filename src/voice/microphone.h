#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "voice/audio.h"

namespace oxd::voice {

// What the default input device delivers.
struct CaptureFormat {
    int rate = 0;
    int channels = 0;
    std::string sample_format;  // "f32", "i16", "u16" are understood; others are refused
};

// Receives interleaved frames in the capture format, on the device's thread.
using FrameSink = std::function<void(const void* data, std::size_t frames)>;

// One use of the default input device. The real one speaks to the system's
// audio interface; tests feed prepared samples through the same door.
// Failures are CommandErrors with the user's texts ("микрофон не найден",
// "микрофон не открылся: …", "микрофон не запустился: …",
// "формат микрофона не поддерживается: …").
class Microphone {
public:
    virtual ~Microphone() = default;
    // Finds the default input device and opens it in its default
    // configuration.
    virtual CaptureFormat open() = 0;
    // Starts delivering frames to `sink` until stop().
    virtual void start(FrameSink sink) = 0;
    // After it returns the sink is called no more.
    virtual void stop() = 0;
};

using MicrophoneFactory = std::function<std::unique_ptr<Microphone>()>;

// The system's default input device.
std::unique_ptr<Microphone> open_system_microphone();

}  // namespace oxd::voice
