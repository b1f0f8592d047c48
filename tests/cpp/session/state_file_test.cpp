#include "session/state_file.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "support/temp_dir.h"

using namespace oxd;
using oxd::test::read_file;
using oxd::test::TempDir;
using oxd::test::write_file;
namespace stdfs = std::filesystem;

namespace {

std::string error_of(const stdfs::path& target, const std::string& data, const stdfs::path& work) {
    try {
        session::save_state_atomic(target, data, work);
    } catch (const CommandError& e) {
        return e.what();
    }
    return "";
}

std::size_t entries(const stdfs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

TEST(StateFile, TemporaryNameReplacesTheLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/w/session.json", "/w/session.json.tmp"},
        {"/w/session", "/w/session.json.tmp"},
        {"/w/state.backup.txt", "/w/state.backup.json.tmp"},
        {"/w/.hidden", "/w/.hidden.json.tmp"},
    };
    for (const auto& [target, tmp] : cases) EXPECT_EQ(session::temporary_path(target), stdfs::path(tmp)) << target;
}

TEST(StateFile, WritesExactlyTheGivenTextAndCreatesMissingFolders) {
    TempDir dir;
    const auto work = dir / "Orvex";
    const struct {
        std::string relative;
        std::string data;
    } cases[] = {
        {"session.json", "{\"map\":{\"zoom\":9},\"name\":\"КП 1 — старт\"}"},
        {"deep/er/session.json", "{}"},
        {"empty.json", ""},
        {"session", "no extension"},
    };
    for (const auto& c : cases) {
        const auto target = work / c.relative;
        EXPECT_EQ(error_of(target, c.data, work), "") << c.relative;
        EXPECT_EQ(read_file(target), c.data) << c.relative;
        EXPECT_TRUE(stdfs::exists(target)) << c.relative;
        EXPECT_FALSE(stdfs::exists(session::temporary_path(target))) << "temporary left behind: " << c.relative;
    }
}

TEST(StateFile, RewritingLeavesOneFileWithTheNewContent) {
    TempDir dir;
    const auto target = dir / "session.json";
    ASSERT_EQ(error_of(target, "first, longer content", dir.path()), "");
    ASSERT_EQ(error_of(target, "second", dir.path()), "");
    ASSERT_EQ(error_of(target, "second", dir.path()), "");
    EXPECT_EQ(read_file(target), "second");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(StateFile, RefusalsLeaveEverythingAsItWas) {
    TempDir dir;
    const auto work = dir / "Orvex";
    write_file(work / "session.json", "old");
    write_file(work / "plain-file", "x");
    write_file(dir / "outside.json", "theirs");

    const struct {
        stdfs::path target;
        std::string message;
    } cases[] = {
        {"", "Неверный путь"},
        {"/", "Неверный путь"},
        {"session.json", "Неверный путь"},
        {dir / "outside.json", "Файл сессии можно сохранить только в рабочей папке"},
        {work / ".." / "outside.json", "Файл сессии можно сохранить только в рабочей папке"},
        {"/etc/passwd", "Файл сессии можно сохранить только в рабочей папке"},
        {work / "plain-file" / "sub" / "session.json", "Не удалось создать папку сессии: Not a directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.target, "new", work), c.message) << c.target;
    }
    EXPECT_EQ(read_file(work / "session.json"), "old");
    EXPECT_EQ(read_file(dir / "outside.json"), "theirs");
}

TEST(StateFile, AFailedWriteKeepsTheOldFile) {
    TempDir dir;
    const auto target = dir / "session.json";
    write_file(target, "old");
    // Something that cannot be opened for writing sits where the temporary goes.
    stdfs::create_directories(session::temporary_path(target));
    EXPECT_EQ(error_of(target, "new", dir.path()), "Не удалось записать временный файл: Is a directory");
    EXPECT_EQ(read_file(target), "old");
}

TEST(StateFile, AFailedRenameKeepsTheOldFileAndTheNextWriteSucceeds) {
    TempDir dir;
    const auto target = dir / "session.json";
    // A folder where the target should be: the rename over it fails.
    stdfs::create_directories(target / "blocker");
    std::string error = error_of(target, "new", dir.path());
    EXPECT_EQ(error.rfind("Не удалось сохранить файл сессии: ", 0), 0u) << error;
    EXPECT_TRUE(stdfs::is_directory(target));
    EXPECT_EQ(read_file(session::temporary_path(target)), "new");

    stdfs::remove_all(target);
    EXPECT_EQ(error_of(target, "newer", dir.path()), "");
    EXPECT_EQ(read_file(target), "newer");
    EXPECT_FALSE(stdfs::exists(session::temporary_path(target)));
}
