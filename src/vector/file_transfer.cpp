/*
 * Downloads one remote file through a `.part` file and a `.part.meta` file that holds the digest
 * the part belongs to. transfer_file runs up to options.attempts attempts with growing waits
 * between them. Each Transfer::attempt resumes a part whose meta matches, hashes what is already
 * on disk, fetches the rest with a Range request, checks the SHA-256 and hands the part to
 * hooks.install. A failed attempt is reported as AttemptFailed, CommandError ends the whole
 * download, and the shared cancel flag is checked between steps and also given to the HTTP
 * request.
 */
#include "vector/file_transfer.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "core/fs.h"
#include "core/sha256.h"

namespace oxd::vector {

namespace {

using Clock = std::chrono::steady_clock;

// Lets File close its stream on reset or destruction, so every early exit from fetch releases the
// handle.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The outcome of an attempt that did not install the file.
struct AttemptFailed {
    std::string message;
    bool server_refused = false;  // the server answered with an error status
};

// A missing or unreadable file counts as size zero, which callers read as nothing to resume.
std::uint64_t size_or_zero(const std::filesystem::path& p) {
    std::error_code ec;
    auto size = std::filesystem::file_size(p, ec);
    return ec ? 0 : size;
}

void remove_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

// "bytes <first>-<last>/<length>"
bool parse_content_range(const std::string& text, std::uint64_t& first, std::uint64_t& length) {
    unsigned long long a = 0, b = 0, total = 0;
    char tail = 0;
    // Succeeds only when exactly three numbers match and nothing follows them, because trailing
    // text fills %c and makes sscanf return 4. For example "bytes 100-199/1000" gives first 100
    // and length 1000; the last byte position is read but not used.
    if (std::sscanf(text.c_str(), "bytes %llu-%llu/%llu%c", &a, &b, &total, &tail) != 3) return false;
    first = a;
    length = total;
    return true;
}

// The key is looked up in lower case. An absent or non-numeric value gives nullopt, and fetch then
// takes the body without checking its length.
std::optional<std::uint64_t> content_length(const std::map<std::string, std::string>& headers) {
    auto it = headers.find("content-length");
    if (it == headers.end()) return std::nullopt;
    try {
        return std::stoull(it->second);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Keeps references to its constructor arguments, so they must outlive the Transfer; transfer_file
// holds them for the whole loop.
class Transfer {
public:
    Transfer(const RemoteFile& remote, const http::Request& request, const std::filesystem::path& target,
             const std::atomic<bool>& cancel, const TransferHooks& hooks)
        : remote_(remote), request_(request), target_(target), cancel_(cancel), hooks_(hooks) {
        // The suffixes are appended to the full name, e.g. "a.mbtiles" becomes "a.mbtiles.part"
        // and "a.mbtiles.part.meta".
        part_ = target_;
        part_ += ".part";
        meta_ = target_;
        meta_ += ".part.meta";
    }

    // One attempt; returns normally only when the file is installed.
    void attempt(bool& part_was_there) {
        // Set before anything can throw, so transfer_file still learns whether an older part took
        // part in a checksum mismatch.
        part_was_there = size_or_zero(part_) > 0;
        Sha256 hash;
        std::uint64_t offset = resume_point();
        // On resume the bytes already on disk are hashed first, so the final digest covers the
        // whole file and not just the fetched tail.
        if (offset > 0) {
            auto feed = [&](std::string_view piece) { hash.update(piece); };
            if (!read_file_in_pieces(part_, feed, [this] { return cancel_.load(); })) throw DownloadCancelled();
        } else {
            // On a fresh start the meta is written before any byte arrives, so a later attempt
            // resumes only against this digest.
            remove_quietly(part_);
            fs::write_file_durably(meta_, remote_.sha256);
        }
        // When the offset equals the size, the part is already complete: no request is sent and
        // the attempt goes straight to verification.
        if (offset < remote_.size) fetch(offset, hash);
        if (hooks_.on_verify) hooks_.on_verify();
        // On a mismatch both files are deleted, so the next attempt starts from zero.
        if (hash.hex_digest() != remote_.sha256) {
            remove_quietly(part_);
            remove_quietly(meta_);
            throw AttemptFailed{kChecksumMismatch};
        }
        hooks_.install(part_, target_);
        // The meta is removed only after install returns.
        remove_quietly(meta_);
    }

    void drop_part() {
        remove_quietly(part_);
        remove_quietly(meta_);
    }

private:
    // Where the `.part` on disk lets this attempt start.
    std::uint64_t resume_point() {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(part_, ec)) return 0;
        if (ascii_lower(trimmed_file_text(meta_)) != remote_.sha256) return 0;
        const auto size = size_or_zero(part_);
        return size > remote_.size ? 0 : size;
    }

    void fetch(std::uint64_t offset, Sha256& hash) {
        // Works on a copy, so the Range header and the callbacks never touch the caller's request.
        http::Request request = request_;
        const bool resuming = offset > 0;
        if (resuming) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
        request.cancel = &cancel_;
        request.buffer_size = 64 * 1024;

        File out;
        bool body_started = false;
        // Counts the bytes of the file now on disk. It starts at the offset and is reset to 0 when
        // the server sends the whole body.
        std::uint64_t have = offset;
        // ended aborts the whole download with a CommandError, while failed lets transfer_file try
        // again.
        std::optional<std::string> ended;  // ends the whole download
        std::optional<std::string> failed;  // fails this attempt
        // Returning false stops the transfer, and ended or failed records why. A 206 is accepted
        // only while resuming, and only when its Content-Range starts exactly at the offset and
        // gives the remote size as the total.
        request.on_headers = [&](long status, const std::map<std::string, std::string>& headers) {
            if (status == 206 && resuming) {
                std::uint64_t first = 0, length = 0;
                auto range = headers.find("content-range");
                if (range == headers.end() || !parse_content_range(range->second, first, length)) {
                    failed = "сервер прислал не тот кусок файла";
                    // Removing the part makes the next attempt ask for the whole file.
                    remove_quietly(part_);
                    return false;
                }
                // A different total means the server now holds another file.
                if (length != remote_.size) {
                    ended = kServerFileChanged;
                    return false;
                }
                if (first != offset) {
                    failed = "сервер прислал не тот кусок файла";
                    remove_quietly(part_);
                    return false;
                }
                // Append mode continues right after the bytes already hashed.
                out.reset(std::fopen(part_.c_str(), "ab"));
            } else {
                // A whole body: the server ignored the range or we start fresh.
                auto length = content_length(headers);
                if (length && *length != remote_.size) {
                    ended = kServerFileChanged;
                    return false;
                }
                // The server ignored the Range header, so the hash of the on-disk prefix is
                // dropped and "wb" truncates the part to match.
                if (resuming) hash = Sha256();
                have = 0;
                out.reset(std::fopen(part_.c_str(), "wb"));
            }
            // Catches a failed fopen on either branch.
            if (!out) {
                failed = "не удалось записать файл карты: " + part_.string();
                return false;
            }
            body_started = true;
            return true;
        };
        auto sink = [&](std::string_view chunk) {
            // A body larger than the remote size means the file changed. For example, with a size
            // of 1000, have at 900 and a 200-byte chunk, 1100 > 1000 ends the download.
            if (have + chunk.size() > remote_.size) {
                out.reset();
                remove_quietly(part_);
                ended = kServerFileChanged;
                return false;
            }
            if (std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size()) {
                failed = "не удалось записать файл карты: " + part_.string();
                return false;
            }
            hash.update(chunk);
            have += chunk.size();
            if (hooks_.on_bytes) hooks_.on_bytes(have);
            return true;
        };

        http::Response response;
        try {
            response = http::get(request, sink);
        } catch (const http::Error& e) {
            // Cancel is checked first, so a stop is reported as DownloadCancelled and not as a
            // failed attempt.
            if (cancel_.load()) throw DownloadCancelled();
            // Once the body flowed, a broken transfer is a broken connection.
            if (body_started) throw AttemptFailed{broken(have)};
            throw AttemptFailed{e.what()};
        }
        if (out) {
            // The bytes are flushed and synced before closing, so the count in have is really on
            // disk for a later resume.
            std::fflush(out.get());
            ::fsync(::fileno(out.get()));
            out.reset();
        }
        // Cancel comes first, then the whole-download end, then attempt failures, then the status;
        // this order decides which error the caller sees.
        if (cancel_.load()) throw DownloadCancelled();
        if (ended) {
            // The file on the server is another one now: what came is no start of it.
            drop_part();
            throw CommandError(*ended);
        }
        if (failed) throw AttemptFailed{*failed};
        // For 416 the part is removed, so the next attempt requests the whole file.
        if (response.status == 416) {
            remove_quietly(part_);
            throw AttemptFailed{"HTTP 416", true};
        }
        if (!http::is_success(response.status)) {
            throw AttemptFailed{"сервер ответил HTTP " + std::to_string(response.status), true};
        }
        // A success status with a short body is treated like a broken connection, and the part is
        // kept for resuming.
        if (have < remote_.size) throw AttemptFailed{broken(have)};
    }

    std::string broken(std::uint64_t have) const {
        return "связь оборвалась: " + std::to_string(have) + " из " + std::to_string(remote_.size) + " байт";
    }

    const RemoteFile& remote_;
    const http::Request& request_;
    std::filesystem::path target_, part_, meta_;
    const std::atomic<bool>& cancel_;
    const TransferHooks& hooks_;
};

}  // namespace

// A missing file, or one holding only spaces, tabs or line breaks, gives an empty string.
std::string trimmed_file_text(const std::filesystem::path& path) {
    std::string text = fs::read_file(path).value_or("");
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void wait_unless_cancelled(std::chrono::milliseconds duration, const std::atomic<bool>& cancel) {
    // The deadline is fixed once on the steady clock, so sleeping too long never pushes it later.
    // Cancel is checked before the first sleep, so a flag that is already set throws even for a
    // zero duration.
    const auto until = Clock::now() + duration;
    while (true) {
        if (cancel.load()) throw DownloadCancelled();
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
    }
}

void transfer_file(const RemoteFile& remote, const http::Request& request, const std::filesystem::path& target,
                   const std::atomic<bool>& cancel, const TransferOptions& options, const TransferHooks& hooks) {
    Transfer transfer(remote, request, target, cancel, hooks);
    std::string last_message;
    bool last_refused = false;
    bool mismatch_before = false;
    // The wait after attempt n is n times the step; with the defaults that is 1.5, 3, 4.5 and 6
    // seconds, and there is no wait after the fifth attempt.
    for (int n = 1; n <= options.attempts; ++n) {
        if (cancel.load()) throw DownloadCancelled();
        bool part_was_there = false;
        try {
            transfer.attempt(part_was_there);
            return;
        } catch (const AttemptFailed& failure) {
            last_message = failure.message;
            last_refused = failure.server_refused;
            // A checksum mismatch gets no back-off: it is retried at most once, and only when a
            // part existed before the attempt.
            if (failure.message == kChecksumMismatch) {
                // A stale `.part` may have spoilt the sum: one fresh try at once.
                if (part_was_there && !mismatch_before) {
                    mismatch_before = true;
                    // continue skips the wait but still uses up an attempt; if this was the last
                    // one, the loop ends with the mismatch message.
                    continue;
                }
                throw CommandError(kChecksumMismatch);
            }
        }
        if (n < options.attempts) wait_unless_cancelled(n * options.backoff_step, cancel);
    }
    // A server that ended the last attempt with an error leaves nothing worth
    // resuming behind; a broken connection does, and the part stays.
    if (last_refused) transfer.drop_part();
    // The message is empty only when no attempt ran or an error carried no text.
    throw CommandError(last_message.empty() ? "нет связи с сервером карт" : last_message);
}

}  // namespace oxd::vector
