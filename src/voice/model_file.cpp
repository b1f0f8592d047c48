/*
 * Downloads the speech model and checks it before it replaces the model file. Received chunks go
 * through PartFile, which writes 256 KiB blocks to a `.part` file and hashes the same bytes.
 * download() holds a mutex for the whole transfer, so a concurrent caller waits and then finds
 * present() true. Progress events go to context_.events at most every 200 ms. Errors become
 * CommandErrors with the not-downloaded prefix, or the corrupted text when the size or digest does
 * not match.
 */
#include "voice/model_file.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/command_error.h"
#include "core/fs.h"
#include "core/sha256.h"
#include "core/http_client.h"
#include <spdlog/spdlog.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace oxd::voice {

namespace {

// Chunks are gathered to this size, then written with one fwrite and added to the digest with one
// update.
constexpr std::size_t kReadSize = 256 * 1024;
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
const char* const kNotDownloaded = "модель распознавания не скачалась: ";
const char* const kCorrupted = "модель скачалась повреждённой — попробуйте ещё раз";

// Only hexadecimal letters are folded; every other character is left as it is.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The `.part` being written: 256 KiB blocks go to the file and the digest
// together, so what is hashed is exactly what lands on disk.
class PartFile {
public:
    // Opening with "wb" truncates an existing file. A failed open throws a system_error carrying
    // errno, which download() turns into a CommandError.
    explicit PartFile(const std::filesystem::path& path) : file_(std::fopen(path.string().c_str(), "wb"), &std::fclose) {
        if (!file_) throw std::system_error(errno, std::generic_category());
        buffer_.reserve(kReadSize);
    }

    void add(std::string_view chunk) {
        while (!chunk.empty()) {
            // Tops the buffer up to 256 KiB. For example, a 300 KiB chunk into an empty buffer
            // takes 256 KiB, flushes that block, and leaves 44 KiB buffered for the next call.
            const std::size_t take = std::min(chunk.size(), kReadSize - buffer_.size());
            buffer_.append(chunk.substr(0, take));
            chunk.remove_prefix(take);
            if (buffer_.size() == kReadSize) flush_block();
        }
    }

    // Writes the rest and forces it to disk, so the rename that follows
    // publishes complete content. Returns the digest.
    std::string finish() {
        flush_block();
        if (std::fflush(file_.get()) != 0) throw std::system_error(errno, std::generic_category());
#if !defined(_WIN32)
        if (::fsync(fileno(file_.get())) != 0) throw std::system_error(errno, std::generic_category());
#endif
        // release() hands the FILE to fclose here, so the unique_ptr deleter does not close it a
        // second time.
        if (std::fclose(file_.release()) != 0) throw std::system_error(errno, std::generic_category());
        return hash_.hex_digest();
    }

private:
    void flush_block() {
        if (buffer_.empty()) return;
        // The digest is updated only after a complete write; on a short write the buffer is left
        // uncleared and the exception propagates.
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get()) != buffer_.size()) {
            throw std::system_error(errno, std::generic_category());
        }
        hash_.update(buffer_);
        buffer_.clear();
    }

    std::unique_ptr<std::FILE, decltype(&std::fclose)> file_;
    Sha256 hash_;
    std::string buffer_;
};

}  // namespace

ModelSource ModelSource::from_settings(const Settings& settings) {
    ModelSource s;
    s.url = settings.text("/voice/modelUrl");
    s.sha256 = lower(settings.text("/voice/modelSha256"));
    const auto& size = settings.json().value("/voice/modelSize"_json_pointer, nlohmann::json());
    // A missing, negative or non-integer size becomes 0.
    s.size = size.is_number_unsigned() ? size.get<std::uint64_t>() : 0;
    return s;
}

ModelFile::ModelFile(const Context& context, ModelSource source) : context_(context), source_(std::move(source)) {}

std::filesystem::path ModelFile::path() const {
    if (context_.folders.models.empty()) throw CommandError("папка приложения недоступна");
    return context_.folders.models / kModelFileName;
}

bool ModelFile::present() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path(), ec);
    // A missing or unreadable file sets ec and counts as absent instead of throwing.
    return !ec && size == source_.size;
}

void ModelFile::download() {
    std::lock_guard lock(download_);
    if (present()) return;
    const auto target = path();
    auto part = target;
    part += ".part";

    const std::uint64_t total = source_.size;
    auto emit = [&](std::uint64_t done) {
        if (context_.events != nullptr) context_.events->emit("voice-model-progress", {{"done", done}, {"total", total}});
    };

    std::string digest;
    std::uint64_t received = 0;
    try {
        std::filesystem::create_directories(target.parent_path());
        PartFile file(part);  // truncates what an earlier attempt left
        // Backdated by one interval, so the first received chunk emits progress at once.
        auto last_progress = std::chrono::steady_clock::now() - kProgressEvery;
        std::string write_error;
        http::Request request;
        request.url = source_.url;
        request.headers = {{"User-Agent", "Orvex-Desktop"}};
        request.connect_timeout = std::chrono::seconds(30);
        request.total_timeout = std::chrono::seconds(600);
        request.read_timeout = request.total_timeout;  // only the whole-request limit applies
        // Caps the body at the expected size; an oversize answer sets over_limit, which is handled
        // below.
        request.body_limit = total;
        auto response = http::get(request, [&](std::string_view chunk) {
            try {
                file.add(chunk);
            } catch (const std::system_error& e) {
                write_error = e.code().message();
                // A false return reports the write failure to http::get; write_error is turned
                // into a CommandError once http::get returns.
                return false;
            }
            received += chunk.size();
            const auto now = std::chrono::steady_clock::now();
            if (now - last_progress >= kProgressEvery) {
                last_progress = now;
                emit(received);
            }
            return true;
        });
        if (!write_error.empty()) throw CommandError(kNotDownloaded + write_error);
        if (!http::is_success(response.status)) {
            throw CommandError(kNotDownloaded + ("HTTP " + std::to_string(response.status)));
        }
        // Forces the size check below to fail even when the counted bytes happen to equal total.
        if (response.over_limit) received = total + 1;
        digest = file.finish();
    } catch (const http::Error& e) {
        throw CommandError(kNotDownloaded + context_.settings.redact(e.what()));
    } catch (const std::system_error& e) {
        throw CommandError(kNotDownloaded + e.code().message());
    }

    // Both the byte count and the digest must match. A mismatch deletes the `.part`, ignoring
    // removal errors, and reports a corrupted download.
    if (received != total || digest != source_.sha256) {
        spdlog::warn("voice: model download rejected: {} bytes, digest {}", received, digest);
        std::error_code ec;
        std::filesystem::remove(part, ec);
        throw CommandError(kCorrupted);
    }
    try {
        fs::replace_file(part, target);
        // Syncing the folder makes the rename itself durable, not only the file contents.
        fs::sync_folder(target.parent_path());
    } catch (const std::system_error& e) {
        throw CommandError(kNotDownloaded + e.code().message());
    }
    emit(total);
}

}  // namespace oxd::voice
