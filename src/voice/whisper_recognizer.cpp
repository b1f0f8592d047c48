/*
 * Runs whisper.cpp on the CPU over the downloaded model. The first recognize() loads a context
 * from the model path and keeps it until destruction, and every run uses that context under a
 * mutex. The library's log is routed once per process to on_log, which forwards lines to spdlog
 * and remembers the first error line of the calling thread in last_error. recognize() and load()
 * clear last_error before each library call and turn it into the user's message. Cancellation
 * reaches the library through an abort callback that reads the caller's flag.
 */
#include <spdlog/spdlog.h>
#include <whisper.h>

#include <mutex>
#include <thread>

#include "core/command_error.h"
#include "voice/audio.h"
#include "voice/model_file.h"
#include "voice/recognizer.h"

namespace oxd::voice {

namespace {

// The library reports why a load or a run failed only through its log; the
// first error line of this thread since the call began (the cause, not the
// "failed to load" that follows it) becomes the user's "<error>".
thread_local std::string last_error;

// Strips trailing newlines and spaces, and drops lines left empty.
void on_log(ggml_log_level level, const char* text, void*) {
    std::string line = text == nullptr ? "" : text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.empty()) return;
    if (level == GGML_LOG_LEVEL_ERROR) {
        if (last_error.empty()) {
            // "whisper_model_load: invalid model data" → "invalid model data"
            const auto colon = line.find(": ");
            // Treated as a function-name prefix only when every character before ": " is a
            // lower-case letter, digit or underscore. So "Error: x" stays whole, because 'E' is
            // not in the set.
            const bool named = colon != std::string::npos &&
                               line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_0123456789") == colon;
            last_error = named ? line.substr(colon + 2) : line;
        }
        // Every error line is logged, including those after the first one kept.
        spdlog::warn("whisper: {}", line);
    } else {
        spdlog::debug("whisper: {}", line);
    }
}

// Matches the abort callback's void* signature and only reads the flag.
bool abort_requested(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); }

class WhisperRecognizer : public Recognizer {
public:
    explicit WhisperRecognizer(const ModelFile& model) : model_(model) {
        static std::once_flag logging;
        // Installs the log handler once, however many recognisers are created.
        std::call_once(logging, [] { whisper_log_set(&on_log, nullptr); });
    }
    ~WhisperRecognizer() override {
        if (context_ != nullptr) whisper_free(context_);
    }

    std::string recognize(const std::vector<float>& samples, const std::string& hint,
                          const std::atomic<bool>& cancel) override {
        // Checked before taking the lock, so a missing model fails without waiting for another
        // run.
        if (!model_.present()) throw CommandError("модель распознавания не скачана");
        std::lock_guard one_at_a_time(running_);  // the context holds one run's state
        load();

        const std::string prompt = initial_prompt(hint);
        whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        p.n_threads = recognition_threads(std::thread::hardware_concurrency());
        p.language = "ru";
        p.detect_language = false;
        p.translate = false;
        p.no_timestamps = true;
        p.single_segment = true;
        // One segment of at most 24 tokens, with no timestamps, suits a single short place name.
        p.max_tokens = 24;
        p.suppress_blank = true;
        // A zero increment leaves no higher-temperature fallback, so the greedy decode runs once.
        p.temperature_inc = 0.0f;
        p.audio_ctx = audio_context_for(static_cast<double>(samples.size()) / kRecognitionRate);
        p.initial_prompt = prompt.c_str();
        p.abort_callback = &abort_requested;
        // const_cast only satisfies the void* user-data parameter; abort_requested never writes
        // through it.
        p.abort_callback_user_data = const_cast<std::atomic<bool>*>(&cancel);
        p.vad = false;
        p.print_progress = false;
        p.print_realtime = false;
        p.print_special = false;
        p.print_timestamps = false;

        last_error.clear();
        int rc = 0;
        try {
            rc = whisper_full(context_, p, samples.data(), static_cast<int>(samples.size()));
        } catch (const std::exception& e) {  // the library throws on some malformed models
            if (last_error.empty()) last_error = e.what();
            rc = -1;
        }
        // Checked before rc, so a cancelled run reports the cancellation rather than the failure
        // code.
        if (cancel.load()) throw CommandError("распознавание отменено");
        if (rc != 0) {
            throw CommandError("распознавание не удалось: " +
                               (last_error.empty() ? "код " + std::to_string(rc) : last_error));
        }
        std::string text;
        // The segment texts are joined with no separator.
        const int segments = whisper_full_n_segments(context_);
        for (int i = 0; i < segments; ++i) {
            const char* segment = whisper_full_get_segment_text(context_, i);
            if (segment != nullptr) text += segment;
        }
        return text;
    }

private:
    // Under `running_`: the first recognition loads the model, every later
    // one reuses it.
    void load() {
        // Later calls reuse the loaded context; a failed load leaves it null, so the next call
        // tries again.
        if (context_ != nullptr) return;
        whisper_context_params cp = whisper_context_default_params();
        // The model is loaded for CPU only.
        cp.use_gpu = false;
        last_error.clear();
        try {
            context_ = whisper_init_from_file_with_params(model_.path().string().c_str(), cp);
        } catch (const std::exception& e) {
            if (last_error.empty()) last_error = e.what();
            context_ = nullptr;
        }
        if (context_ == nullptr) {
            throw CommandError("модель распознавания не открылась: " +
                               (last_error.empty() ? std::string("неизвестная ошибка") : last_error));
        }
    }

    const ModelFile& model_;
    std::mutex running_;
    whisper_context* context_ = nullptr;
};

}  // namespace

std::unique_ptr<Recognizer> make_whisper_recognizer(const ModelFile& model) {
    return std::make_unique<WhisperRecognizer>(model);
}

}  // namespace oxd::voice
