#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/command_error.h"
#include "core/http_client.h"
#include "vector/remote_file.h"

namespace oxd::vector {

// The download was cancelled by its flag.
class DownloadCancelled : public std::runtime_error {
public:
    DownloadCancelled() : std::runtime_error("Загрузка остановлена") {}
};

inline constexpr const char* kServerFileChanged = "Карта на сервере только что обновилась — запустите загрузку ещё раз";
inline constexpr const char* kChecksumMismatch = "Контрольная сумма не совпала — файл повреждён, он не подключён";

struct TransferOptions {
    int attempts = 5;
    // The wait after failed attempt n is n times this.
    std::chrono::milliseconds backoff_step{1500};
};

// What one file's transfer reports and how it installs the verified file.
struct TransferHooks {
    // Bytes of this file on disk so far (throttling is the caller's).
    std::function<void(std::uint64_t file_done)> on_bytes;
    // The file is complete and is being hashed or compared.
    std::function<void()> on_verify;
    // Moves the verified `.part` over the target; throws CommandError.
    std::function<void(const std::filesystem::path& part, const std::filesystem::path& target)> install;
};

// Brings `target` to the content of `remote`: resumes a matching
// `.part`, hashes while streaming, retries with back-off and installs only a
// verified file. `request` names the URL and the client settings. Throws CommandError with the message that ended it, or
// DownloadCancelled.
void transfer_file(const RemoteFile& remote, const http::Request& request, const std::filesystem::path& target,
                   const std::atomic<bool>& cancel, const TransferOptions& options, const TransferHooks& hooks);

// Waits `duration`, looking at the flag every 100 ms; throws DownloadCancelled.
void wait_unless_cancelled(std::chrono::milliseconds duration, const std::atomic<bool>& cancel);

std::string trimmed_file_text(const std::filesystem::path& path);

}  // namespace oxd::vector
