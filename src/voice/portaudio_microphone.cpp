/*
 * Implements Microphone over PortAudio. open() initialises the library, picks the default input
 * device and opens a float32 input stream at the device's default rate with one or two channels.
 * start() stores the sink and starts the stream, and stop() halts it. The library calls on_frames
 * on its own thread with this instance as user data, and on_frames passes each block to the stored
 * sink. The destructor undoes whatever open() and start() reached.
 */
#include <portaudio.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>

#include "core/command_error.h"
#include "voice/microphone.h"

namespace oxd::voice {

namespace {

// The library keeps a count of initialisations; each microphone holds one
// for its lifetime, so devices plugged in meanwhile are seen on the next use.
class PortAudioMicrophone : public Microphone {
public:
    // Each flag guards its own undo, so a partly failed open() still balances its Pa_Initialize.
    ~PortAudioMicrophone() override {
        if (stream_ != nullptr) {
            if (running_) Pa_StopStream(stream_);
            Pa_CloseStream(stream_);
        }
        if (initialised_) Pa_Terminate();
    }

    CaptureFormat open() override {
        PaError err = Pa_Initialize();
        if (err != paNoError) throw CommandError(std::string("микрофон не открылся: ") + Pa_GetErrorText(err));
        // Set right after a successful initialise, so even "микрофон не найден" leads to
        // Pa_Terminate in the destructor.
        initialised_ = true;
        const PaDeviceIndex device = Pa_GetDefaultInputDevice();
        const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
        if (info == nullptr || info->maxInputChannels < 1) throw CommandError("микрофон не найден");

        // The device's own rate; mono or stereo as it offers (the channels
        // are averaged anyway), as 32-bit float, which the library converts
        // to from whatever the driver speaks.
        format_.rate = static_cast<int>(info->defaultSampleRate);
        // Caps the channel count at two: a device offering 1 stays at 1, and one offering 6 opens
        // with 2.
        format_.channels = std::min(info->maxInputChannels, 2);
        format_.sample_format = "f32";
        PaStreamParameters input{};
        input.device = device;
        input.channelCount = format_.channels;
        input.sampleFormat = paFloat32;
        input.suggestedLatency = info->defaultLowInputLatency;
        err = Pa_OpenStream(&stream_, &input, nullptr, info->defaultSampleRate, paFramesPerBufferUnspecified,
                            paNoFlag, &PortAudioMicrophone::on_frames, this);
        if (err != paNoError) {
            // Cleared so the destructor does not stop or close a stream that never opened.
            stream_ = nullptr;
            throw CommandError(std::string("микрофон не открылся: ") + Pa_GetErrorText(err));
        }
        spdlog::info("voice: microphone '{}' at {} Hz, {} channel(s)", info->name, format_.rate, format_.channels);
        return format_;
    }

    void start(FrameSink sink) override {
        // The sink is stored before the stream starts, because callbacks can arrive as soon as it
        // runs.
        sink_ = std::move(sink);
        const PaError err = Pa_StartStream(stream_);
        if (err != paNoError) throw CommandError(std::string("микрофон не запустился: ") + Pa_GetErrorText(err));
        running_ = true;
    }

    void stop() override {
        if (running_) {
            const PaError err = Pa_StopStream(stream_);
            // Cleared even when stopping fails, so the destructor does not try to stop the stream
            // again.
            running_ = false;
            if (err != paNoError) spdlog::warn("voice: ошибка микрофона: {}", Pa_GetErrorText(err));
        }
    }

private:
    static int on_frames(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                         PaStreamCallbackFlags flags, void* user) {
        auto* self = static_cast<PortAudioMicrophone*>(user);
        // The exchange lets only the first flagged callback log for this object; later overflows
        // pass silently.
        if ((flags & (paInputOverflow | paInputUnderflow)) != 0 && !self->reported_.exchange(true)) {
            // Reported once per recording; the recording goes on.
            spdlog::warn("voice: ошибка микрофона: {}", (flags & paInputOverflow) ? "input overflow" : "input underflow");
        }
        if (input != nullptr) self->sink_(input, frames);
        // The stream keeps running after every block; ending it is left to stop().
        return paContinue;
    }

    bool initialised_ = false;
    bool running_ = false;
    PaStream* stream_ = nullptr;
    CaptureFormat format_;
    FrameSink sink_;
    std::atomic<bool> reported_{false};
};

}  // namespace

std::unique_ptr<Microphone> open_system_microphone() { return std::make_unique<PortAudioMicrophone>(); }

}  // namespace oxd::voice
