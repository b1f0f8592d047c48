/*
 * Installs a newer style pack. Each declared file is reused from the previous pack when its entry
 * and digest still match, or else downloaded under a size cap; either way it is checked against
 * its size and SHA-256 and written durably into a staging folder. The staging folder then becomes
 * the versioned pack folder and `current` is replaced to name it. Only after that is the in-memory
 * active pack switched under the mutex and the other folders removed, with start and done events
 * sent to listeners.
 */
#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

#include "core/command_error.h"
#include "core/fs.h"
#include "core/sha256.h"
#include "stylepack/style_packs.h"

namespace oxd::stylepack {

namespace {

// Percent-encodes each byte outside letters, digits, '-', '.', '_', '~' and '/', keeping path
// separators, so a space becomes %20 and a byte 0xC3 becomes %C3.
std::string url_path(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

// Assembles the pack in a staging folder, moves it into place and only then
// points `current` at it, so a failure at any step leaves the old pack in use.
nlohmann::json StylePacks::install(const Manifest& next, const std::string& manifest_text) {
    std::optional<Active> previous;
    {
        std::lock_guard lock(mutex_);
        // A copy taken under the lock lets the network and disk work below run without holding the
        // mutex.
        previous = active_;
    }
    const std::string name = "v" + std::to_string(next.version);
    const auto staging = store_ / ("staging-" + name);
    const auto target = store_ / name;
    if (events_ != nullptr) events_->emit("oxmaps-stylepack", {{"phase", "start"}, {"version", next.version}});

    std::error_code ec;
    try {
        // A staging folder left by an earlier failed attempt is cleared first, and the error_code
        // form keeps a missing folder from throwing.
        std::filesystem::remove_all(staging, ec);
        std::filesystem::create_directories(staging);
        for (const auto& [path, file] : next.files) {
            std::optional<std::string> bytes;
            if (previous) {
                auto old = previous->manifest.files.find(path);
                // Reuse needs the same declared digest and size, and the bytes on disk are hashed
                // again so a damaged local copy is downloaded instead.
                if (old != previous->manifest.files.end() && old->second == file) {
                    bytes = fs::read_file(previous->dir / path);
                    if (bytes && sha256_hex(*bytes) != file.sha256) bytes.reset();
                }
            }
            if (!bytes) {
                // The declared size is a hard limit, an empty file included:
                // not one byte more is read.
                const auto request = server_.request("style/" + url_path(path));
                std::string body;
                bool longer = false;
                http::Response response;
                try {
                    response = http::get(request, [&](std::string_view chunk) {
                        // body never grows past file.size, so the subtraction cannot wrap; with
                        // size 100, 90 bytes held and a 20-byte chunk, 20 > 10 stops the transfer.
                        if (chunk.size() > file.size - body.size()) {
                            longer = true;
                            return false;
                        }
                        body.append(chunk);
                        return true;
                    });
                } catch (const http::Error& e) {
                    throw CommandError(path + ": " + e.what());
                }
                if (longer) throw CommandError(path + ": файл больше заявленного");
                if (!http::is_success(response.status)) {
                    throw CommandError(path + ": HTTP " + std::to_string(response.status));
                }
                bytes = std::move(body);
            }
            // Reused and downloaded bytes both pass this check, and a download that came up short
            // fails here on size.
            if (bytes->size() != file.size || sha256_hex(*bytes) != file.sha256) {
                throw CommandError(path + ": контрольная сумма не совпала");
            }
            const auto out = staging / path;
            try {
                std::filesystem::create_directories(out.parent_path());
                fs::write_file_durably(out, *bytes);
            } catch (const std::exception& e) {
                throw CommandError(path + ": " + e.what());
            }
        }
        fs::write_file_durably(staging / "manifest.json", manifest_text);
        std::filesystem::remove_all(target);
        std::filesystem::rename(staging, target);
        // `current` is written through a temporary file and is changed only after the pack folder
        // is complete, and the store folder is synced after the replacement.
        fs::write_file_durably(store_ / "current.tmp", std::to_string(next.version));
        fs::replace_file(store_ / "current.tmp", store_ / "current");
        fs::sync_folder(store_);
    } catch (const CommandError&) {
        // The staging folder is removed on every failure; command errors keep their message, and
        // any other exception is wrapped into one.
        std::filesystem::remove_all(staging, ec);
        throw;
    } catch (const std::exception& e) {
        std::filesystem::remove_all(staging, ec);
        throw CommandError(std::string("не удалось установить пакет стиля: ") + e.what());
    }

    nlohmann::json info;
    {
        std::lock_guard lock(mutex_);
        active_ = Active{target, next};
        info = info_locked(true);
    }
    // Older packs and stale staging folders are no longer needed.
    for (const auto& entry : std::filesystem::directory_iterator(store_, ec)) {
        std::error_code rec;
        if (entry.is_directory(rec) && entry.path() != target) std::filesystem::remove_all(entry.path(), rec);
    }
    if (events_ != nullptr) {
        nlohmann::json done = info;
        done["phase"] = "done";
        events_->emit("oxmaps-stylepack", done);
    }
    return info;
}

}  // namespace oxd::stylepack
