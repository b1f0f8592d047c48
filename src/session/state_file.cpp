#include "session/state_file.h"

#include <system_error>

#include "core/command_error.h"
#include "core/fs.h"

namespace oxd::session {

namespace {

constexpr const char* kOnlyInWorkFolder = "Файл сессии можно сохранить только в рабочей папке";

}  // namespace

void save_state_atomic(const std::filesystem::path& given, std::string_view data,
                       const std::filesystem::path& work_folder) {
    const std::filesystem::path target = fs::page_path(given.native());
    const std::filesystem::path folder = target.parent_path();
    if (folder.empty() || !target.has_filename()) throw CommandError("Неверный путь");

    // The page may only replace files the program owns: anything else would
    // let a page overwrite arbitrary files of the user. The work folder itself
    // is no such file, and its temporary would land beside it, outside.
    const std::filesystem::path work = fs::resolve(work_folder);
    if (!target.is_absolute()) throw CommandError(kOnlyInWorkFolder);
    const std::filesystem::path resolved = fs::resolve(target);
    if (!fs::is_within(resolved, work) || fs::is_within(work, resolved)) throw CommandError(kOnlyInWorkFolder);

    std::error_code ec;
    // A folder where the file should be is refused before anything is
    // written; the text is the one a failed rename over it would give.
    if (std::filesystem::is_directory(resolved, ec)) {
        throw CommandError("Не удалось сохранить файл сессии: " + std::make_error_code(std::errc::is_a_directory).message());
    }
    if (!std::filesystem::exists(resolved.parent_path(), ec)) {
        std::filesystem::create_directories(resolved.parent_path(), ec);
        if (ec) throw CommandError("Не удалось создать папку сессии: " + ec.message());
    }

    // The folder now exists: resolve it once more and write where the check
    // looked, so that no link planted in the meantime carries the write out.
    const std::filesystem::path real = fs::resolve(resolved.parent_path()) / resolved.filename();
    if (!fs::is_within(real, work) || real == work) throw CommandError(kOnlyInWorkFolder);
    try {
        fs::write_file_atomically(real, data);
    } catch (const fs::ReplaceError& e) {
        const std::string text = e.code().message();
        if (e.renaming) throw CommandError("Не удалось сохранить файл сессии: " + text);
        throw CommandError("Не удалось записать временный файл: " + text);
    }
}

}  // namespace oxd::session
