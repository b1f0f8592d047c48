#include "shell/common/facilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/command_error.h"
#include "core/fs.h"
#include "core/url.h"
#include "shell/common/page_dialog.h"

namespace oxd::shell {

namespace stdfs = std::filesystem;
using bridge::Call;
using bridge::Json;
using bridge::Runs;

namespace {

// fs.readFile hands the whole file to the page in one reply.
constexpr std::uintmax_t kMaxReadFile = 256u * 1024 * 1024;
constexpr const char* kReadFileTooLarge = "Файл слишком большой: можно прочитать не больше 256 МиБ";

class Facilities {
public:
    Facilities(Context& context, Desktop& desktop) : context_(context), desktop_(desktop) {}

    stdfs::path scoped(const stdfs::path& p) const {
        if (!context_.scope.allows(p)) throw CommandError("Нет доступа к пути: " + p.string());
        return p;
    }
    stdfs::path scoped(const Call& c, std::string_view key) const { return scoped(c.path(key)); }
    // The form the scope check compared. The system walks ".." only through
    // folders that exist, so "<outside>/new/../../<work>/x" reads as inside
    // to the check, while creating its folder chain would first make
    // <outside>/new: calls that create or read use the checked form.
    stdfs::path resolved(const Call& c, std::string_view key) const { return fs::resolve(scoped(c, key)); }

    // Where a write lands: the path with its links resolved, checked as such,
    // so that the check and the write see the same file. A link that leads
    // nowhere stays unresolved; opening it would create the file wherever it
    // points, so it is refused.
    stdfs::path write_target(const stdfs::path& p) const {
        scoped(p);
        stdfs::path real = fs::resolve(p);
        struct stat info {};
        if (!context_.scope.allows(real) || (::lstat(real.c_str(), &info) == 0 && S_ISLNK(info.st_mode))) {
            throw CommandError("Нет доступа к пути: " + p.string());
        }
        return real;
    }

    static std::string read_all(const stdfs::path& p) {
        std::ifstream in(p, std::ios::binary);
        if (!in) {
            throw CommandError("Не удалось прочитать файл: " + std::error_code(errno, std::system_category()).message());
        }
        // Read straight into one string of the file's size: a stream buffer
        // and its copy would hold a large file twice over.
        std::string text;
        std::error_code ec;
        const auto size = stdfs::file_size(p, ec);
        if (!ec && size > 0) {
            text.resize(size);
            in.read(text.data(), static_cast<std::streamsize>(size));
            text.resize(static_cast<std::size_t>(in.gcount()));
        }
        if (in) {
            std::ostringstream rest;  // whatever the file grew by meanwhile
            rest << in.rdbuf();
            text += rest.str();
        }
        return text;
    }

    // Files the page writes are often exports over an earlier file: a write
    // that fails halfway (a full disk, a stick pulled out) must leave the
    // earlier file as it was.
    static void replacing(const std::function<void()>& write) {
        try {
            write();
        } catch (const fs::ReplaceError& e) {
            throw CommandError("Не удалось записать файл: " + e.code().message());
        }
    }

    // Writes all of `data` (at the file's end, or from `offset` on), then
    // syncs and closes `fd`: the caller reads the file back or checks its
    // size, so the data must be on disk before the write is reported done.
    static void write_and_close(int fd, std::string_view data, std::optional<off_t> offset) {
        std::size_t left = data.size();
        const char* at = data.data();
        while (left > 0) {
            ssize_t n = offset ? ::pwrite(fd, at, left, *offset) : ::write(fd, at, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                auto ec = std::error_code(errno, std::system_category());
                ::close(fd);
                throw CommandError("Не удалось записать файл: " + ec.message());
            }
            at += n;
            left -= static_cast<std::size_t>(n);
            if (offset) *offset += n;
        }
        int sync_rc = ::fsync(fd);
        int close_rc = ::close(fd);
        if (sync_rc != 0 || close_rc != 0) {
            throw CommandError("Не удалось записать файл: " + std::error_code(errno, std::system_category()).message());
        }
    }

    static void append(const stdfs::path& p, std::string_view data) {
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) throw CommandError("Не удалось записать файл: " + std::error_code(errno, std::system_category()).message());
        write_and_close(fd, data, std::nullopt);
    }

    // A file larger than one request (a map dropped onto the window) comes in
    // pieces, each sent to the offset where the one before it ended. A piece
    // that does not continue the file exactly (lost, repeated or reordered)
    // is refused rather than leaving a hole or a doubled stretch in it.
    static void write_piece(const stdfs::path& p, std::uint64_t offset, std::string_view data) {
        int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0);
        int fd = ::open(p.c_str(), flags, 0644);
        if (fd < 0) throw CommandError("Не удалось записать файл: " + std::error_code(errno, std::system_category()).message());
        struct stat info {};
        if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != offset) {
            ::close(fd);
            throw CommandError("Запись файла: часть пришла не по порядку");
        }
        write_and_close(fd, data, static_cast<off_t>(offset));
    }

    static std::optional<std::uint64_t> piece_offset(const Call& c) {
        auto text = c.raw()->header("x-ox-offset");
        if (!text) return std::nullopt;
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (text->empty() || ec != std::errc() || end != text->data() + text->size()) {
            throw CommandError("Запись файла: неверное смещение части");
        }
        return value;
    }

    static FileDialog file_dialog(const Call& call) {
        FileDialog d;
        const Json& a = call.args();
        d.title = a.value("title", "");
        d.default_path = a.value("defaultPath", "");
        d.multiple = a.value("multiple", false);
        d.directory = a.value("directory", false);
        if (a.contains("filters") && a["filters"].is_array()) {
            for (const auto& f : a["filters"]) {
                if (!f.is_object()) continue;
                FileFilter filter{f.value("name", ""), {}};
                if (f.contains("extensions") && f["extensions"].is_array()) {
                    for (const auto& e : f["extensions"]) {
                        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
                    }
                }
                d.filters.push_back(std::move(filter));
            }
        }
        return d;
    }

    Json message(const Call& call, MessageDialog::Buttons buttons) {
        MessageDialog d;
        d.message = call.str("message");
        d.title = call.args().value("title", "Orvex Desktop");
        d.kind = call.args().value("kind", "info");
        d.buttons = buttons;
        return desktop_.show_message(d);
    }

    // Every handler keeps the facilities alive: they live as long as the
    // registry that holds them.
    void register_all(bridge::Registry& registry, const std::shared_ptr<Facilities>& self) {
        struct Adder {
            bridge::Registry& registry;
            std::shared_ptr<Facilities> self;
            void add(std::string name, Runs runs, bridge::Handler h) {
                registry.add(std::move(name), runs, [keep = self, h = std::move(h)](const Call& c) { return h(c); });
            }
            void add_bytes(std::string name, Runs runs, bridge::BytesHandler h) {
                registry.add_bytes(std::move(name), runs, [keep = self, h = std::move(h)](const Call& c) { return h(c); });
            }
        } r{registry, self};
        r.add("path.documentDir", Runs::OnReceiver, [this](const Call&) { return context_.folders.documents.string(); });
        r.add("path.workDir", Runs::OnReceiver, [this](const Call&) { return context_.folders.work.string(); });

        // Outside the scope only folders are answered for: the save and open
        // dialogs start in the folder used last time (a stick, another disk),
        // which must be checked before it is offered. Files there stay hidden.
        r.add("fs.exists", Runs::OnWorker, [this](const Call& c) {
            std::error_code ec;
            stdfs::path p = c.path("path");
            if (context_.scope.allows(p)) return stdfs::exists(p, ec);
            return p.is_absolute() && stdfs::is_directory(p, ec);
        });
        r.add("fs.mkdir", Runs::OnWorker, [this](const Call& c) {
            auto p = resolved(c, "path");
            std::error_code ec;
            if (c.args().value("recursive", false)) stdfs::create_directories(p, ec);
            else stdfs::create_directory(p, ec);
            if (ec) throw CommandError("Не удалось создать папку: " + ec.message());
            return Json(nullptr);
        });
        r.add("fs.readDir", Runs::OnWorker, [this](const Call& c) {
            auto p = resolved(c, "path");
            std::error_code ec;
            Json out = Json::array();
            for (const auto& entry : stdfs::directory_iterator(p, ec)) {
                std::error_code e2;
                out.push_back({{"name", entry.path().filename().string()},
                               {"isFile", entry.is_regular_file(e2)},
                               {"isDirectory", entry.is_directory(e2)},
                               {"isSymlink", entry.is_symlink(e2)}});
            }
            if (ec) throw CommandError("Не удалось прочитать папку: " + ec.message());
            return out;
        });
        r.add("fs.readTextFile", Runs::OnWorker, [this](const Call& c) { return read_all(resolved(c, "path")); });
        r.add_bytes("fs.readFile", Runs::OnWorker, [this](const Call& c) {
            const auto path = resolved(c, "path");
            std::error_code ec;
            const auto size = stdfs::file_size(path, ec);
            if (!ec && size > kMaxReadFile) throw CommandError(kReadFileTooLarge);
            return read_all(path);
        });
        r.add("fs.writeFile", Runs::OnWorker, [this](const Call& c) {
            if (!c.raw()) throw CommandError("Запись файла ожидает двоичные данные");
            auto path = c.header_path("x-ox-path");
            if (!path) throw CommandError("Запись файла: не указан путь");
            auto target = write_target(*path);
            if (auto offset = piece_offset(c)) {
                write_piece(target, *offset, c.raw()->bytes);
                return Json(nullptr);
            }
            replacing([&] { fs::write_file_atomically(target, c.raw()->bytes); });
            return Json(nullptr);
        });
        r.add("fs.writeTextFile", Runs::OnWorker, [this](const Call& c) {
            auto target = write_target(c.path("path"));
            auto data = c.str("data");
            if (c.args().value("append", false)) append(target, data);
            else replacing([&] { fs::write_file_atomically(target, data); });
            return Json(nullptr);
        });
        r.add("fs.copyFile", Runs::OnWorker, [this](const Call& c) {
            auto from = resolved(c, "from");
            auto to = write_target(c.path("to"));
            try {
                fs::copy_file_atomically(from, to);
            } catch (const fs::ReplaceError& e) {
                throw CommandError("Не удалось скопировать файл: " + e.code().message());
            }
            return Json(nullptr);
        });
        r.add("fs.rename", Runs::OnWorker, [this](const Call& c) {
            auto from = scoped(c, "from");
            auto to = scoped(c, "to");
            std::error_code ec;
            stdfs::rename(from, to, ec);
            if (ec) throw CommandError("Не удалось переименовать файл: " + ec.message());
            fs::sync_folder(to.parent_path());
            return Json(nullptr);
        });
        r.add("fs.remove", Runs::OnWorker, [this](const Call& c) {
            auto p = scoped(c, "path");
            std::error_code ec;
            if (c.args().value("recursive", false)) stdfs::remove_all(p, ec);
            else stdfs::remove(p, ec);
            if (ec) throw CommandError("Не удалось удалить: " + ec.message());
            return Json(nullptr);
        });
        r.add("fs.stat", Runs::OnWorker, [this](const Call& c) {
            auto p = resolved(c, "path");
            std::error_code ec;
            auto status = stdfs::status(p, ec);
            if (ec) throw CommandError("Нет такого файла или папки: " + ec.message());
            Json out = {{"isFile", stdfs::is_regular_file(status)}, {"isDirectory", stdfs::is_directory(status)}};
            out["size"] = stdfs::is_regular_file(status) ? static_cast<std::uint64_t>(stdfs::file_size(p, ec)) : 0u;
            struct stat info {};
            if (::stat(p.c_str(), &info) == 0) {
                out["mtime"] = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
            }
            return out;
        });

        r.add("dialog.open", Runs::OnWorker, [this](const Call& c) {
            auto d = file_dialog(c);
            auto chosen = desktop_.choose_open(d);
            if (!chosen) return Json(nullptr);
            for (const auto& p : *chosen) context_.scope.grant(p);
            if (d.multiple) return Json(*chosen);
            return chosen->empty() ? Json(nullptr) : Json(chosen->front());
        });
        r.add("dialog.save", Runs::OnWorker, [this](const Call& c) {
            auto chosen = desktop_.choose_save(file_dialog(c));
            if (!chosen) return Json(nullptr);
            context_.scope.grant(*chosen);
            return Json(*chosen);
        });
        // The page's own file dialog (no screen for a native one) lists the
        // places and their folders through readDir, and asks here where a
        // typed name would be saved: the folder, the name and the file are
        // checked as a write to it would be, so the answer names only a file
        // a write may replace, and says whether one is there already.
        r.add("dialog.places", Runs::OnWorker, [this](const Call&) { return dialog_places(context_); });
        r.add("dialog.target", Runs::OnWorker, [this](const Call& c) {
            const auto given = c.path("folder");
            const auto folder = resolved(c, "folder");
            std::error_code ec;
            if (!stdfs::is_directory(folder, ec)) throw CommandError("Папка не найдена: " + given.string());
            const std::string name = c.str("name");
            check_file_name(name);
            const auto target = write_target(folder / name);
            const bool exists = stdfs::exists(target, ec);
            if (exists && stdfs::is_directory(target, ec)) throw CommandError("«" + name + "» — это папка, введите имя файла");
            return Json{{"path", (folder / name).string()}, {"exists", exists}};
        });
        r.add("dialog.message", Runs::OnWorker, [this](const Call& c) {
            message(c, MessageDialog::Buttons::Ok);
            return Json(nullptr);
        });
        r.add("dialog.ask", Runs::OnWorker, [this](const Call& c) { return message(c, MessageDialog::Buttons::YesNo); });
        r.add("dialog.confirm", Runs::OnWorker,
              [this](const Call& c) { return message(c, MessageDialog::Buttons::OkCancel); });

        r.add("opener.openUrl", Runs::OnWorker, [this](const Call& c) {
            auto url = c.str("url");
            auto parsed = parse_url(url);
            if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
                throw CommandError("Открыть можно только http/https ссылки");
            }
            desktop_.open_uri(url);
            return Json(nullptr);
        });
        r.add("opener.openPath", Runs::OnWorker, [this](const Call& c) {
            desktop_.open_uri("file://" + resolved(c, "path").string());
            return Json(nullptr);
        });
        r.add("opener.revealItemInDir", Runs::OnWorker, [this](const Call& c) {
            desktop_.reveal_in_folder(resolved(c, "path").string());
            return Json(nullptr);
        });

        r.add("process.exit", Runs::OnWorker, [this](const Call& c) {
            desktop_.exit_process(static_cast<int>(c.args().value("code", 0)));
            return Json(nullptr);
        });
        r.add("process.restart", Runs::OnWorker, [this](const Call&) {
            desktop_.restart_process();
            return Json(nullptr);
        });

        r.add("window.setFullscreen", Runs::OnWorker, [this](const Call& c) {
            desktop_.set_fullscreen(c.boolean("value"));
            return Json(nullptr);
        });
        r.add("window.isFullscreen", Runs::OnWorker, [this](const Call&) { return desktop_.is_fullscreen(); });
        r.add("window.minimize", Runs::OnWorker, [this](const Call&) {
            desktop_.minimize();
            return Json(nullptr);
        });
        r.add("window.close", Runs::OnWorker, [this](const Call&) {
            desktop_.close_main_window();
            return Json(nullptr);
        });
    }

private:
    Context& context_;
    Desktop& desktop_;
};

}  // namespace

void register_facilities(bridge::Registry& registry, Context& context, Desktop& desktop) {
    auto facilities = std::make_shared<Facilities>(context, desktop);
    facilities->register_all(registry, facilities);
}

}  // namespace oxd::shell
