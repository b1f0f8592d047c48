#include "session/state_file.h"

#include <system_error>

#include "core/command_error.h"
#include "core/fs.h"

namespace oxd::session {

namespace {

std::string system_text(const std::system_error& e) { return e.code().message(); }

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    tmp.replace_extension("json.tmp");
    return tmp;
}

void save_state_atomic(const std::filesystem::path& target, std::string_view data,
                       const std::filesystem::path& work_folder) {
    const std::filesystem::path folder = target.parent_path();
    if (folder.empty() || !target.has_filename()) throw CommandError("Неверный путь");

    // The page may only replace files the program owns: anything else would
    // let a page overwrite arbitrary files of the user.
    if (!target.is_absolute() || !fs::is_within(fs::resolve(target), fs::resolve(work_folder))) {
        throw CommandError("Файл сессии можно сохранить только в рабочей папке");
    }

    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) throw CommandError("Не удалось создать папку сессии: " + ec.message());
    }

    const std::filesystem::path tmp = temporary_path(target);
    try {
        fs::write_file_durably(tmp, data);
    } catch (const std::system_error& e) {
        throw CommandError("Не удалось записать временный файл: " + system_text(e));
    }
    try {
        fs::replace_file(tmp, target);
    } catch (const std::system_error& e) {
        throw CommandError("Не удалось сохранить файл сессии: " + system_text(e));
    }
    fs::sync_folder(folder);
}

}  // namespace oxd::session
