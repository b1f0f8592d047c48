/*
 * Backs the page-drawn file dialog used when there is no screen. dialog_places lists the folders
 * the dialog may start from, and check_file_name validates a typed name before it is used. Both
 * throw or list using only the context's work folder and its granted scope.
 */
#include "shell/common/page_dialog.h"

#include <system_error>

#include "core/command_error.h"
#include "core/fs.h"

namespace oxd::shell {

namespace stdfs = std::filesystem;

namespace {

// The longest name Linux file systems store, in bytes (a Cyrillic letter takes two).
constexpr std::size_t kMaxNameBytes = 255;

}  // namespace

nlohmann::json dialog_places(const Context& context) {
    nlohmann::json out = nlohmann::json::array();
    std::vector<stdfs::path> listed;
    auto add = [&](const std::string& name, const stdfs::path& folder) {
        // Each folder is resolved before the containment test, so a second path to an
        // already-listed folder is skipped. The work folder is added first, so granted folders
        // inside it never get their own entry.
        const stdfs::path resolved = fs::resolve(folder);
        for (const auto& before : listed) {
            if (fs::is_within(resolved, before)) return;
        }
        listed.push_back(resolved);
        out.push_back({{"name", name}, {"path", resolved.string()}});
    };
    add("Рабочая папка", context.folders.work);
    for (const auto& granted : context.scope.granted()) {
        // The error_code overload makes a missing or unreadable grant simply not a directory, and
        // no exception is thrown.
        std::error_code ec;
        // A granted file opens no folder: its neighbours stay out of reach.
        if (!stdfs::is_directory(granted, ec)) continue;
        add(granted.filename().string(), granted);
    }
    return out;
}

// The checks run in order, so the first failing rule decides which text is shown. The length limit
// counts bytes, not characters: 128 Cyrillic letters already exceed it.
void check_file_name(std::string_view name) {
    if (name.empty()) throw CommandError("Введите имя файла");
    if (name.find_first_not_of(' ') == std::string_view::npos) throw CommandError("Имя файла не может состоять из одних пробелов");
    if (name == "." || name == "..") throw CommandError("Имя «" + std::string(name) + "» не годится для файла");
    if (name.find('/') != std::string_view::npos) throw CommandError("Имя файла не может содержать «/»");
    if (fs::has_control_character(name)) throw CommandError("Имя файла содержит недопустимый управляющий символ");
    if (name.size() > kMaxNameBytes) throw CommandError("Имя файла слишком длинное: не больше 255 байт");
}

}  // namespace oxd::shell
