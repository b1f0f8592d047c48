/*
 * Checks save_state_atomic(target, data, work), which writes data to target through a temporary
 * file and must leave either the old file or the new one. Targets outside work, malformed paths
 * and paths with control characters are refused with a set message, folders missing under work are
 * created, and entries() counts what is left in a folder to prove no temporary file remains, even
 * when links sit at likely temporary names or the write fails part way.
 */
#include "session/state_file.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "support/hostile.h"
#include "support/temp_dir.h"

using namespace oxd;
using oxd::test::read_file;
using oxd::test::TempDir;
using oxd::test::write_file;
namespace stdfs = std::filesystem;

namespace {

// Returns the CommandError message, or an empty string when the save succeeds.
std::string error_of(const stdfs::path& target, const std::string& data, const stdfs::path& work) {
    try {
        session::save_state_atomic(target, data, work);
    } catch (const CommandError& e) {
        return e.what();
    }
    return "";
}

// Counts the folder's direct entries, links and subfolders included, without descending.
std::size_t entries(const stdfs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

TEST(StateFile, TheTemporaryFileIsNewAndNeverFollowsALink) {
    // Links planted where a temporary of a fixed name would go, pointing at
    // files outside the work folder: none of them may be written through.
    TempDir dir;
    const auto work = dir / "Orvex";
    stdfs::create_directories(work);
    write_file(dir / "outside.json", "theirs");
    for (const char* name : {"session.json.tmp", "session.tmp", "session.json.json.tmp"}) {
        // Each link points at outside.json, so writing through one would change its content from
        // theirs.
        stdfs::create_symlink(dir / "outside.json", work / name);
    }
    // A dangling link: following it would create gone.json outside the work folder.
    stdfs::create_symlink(dir / "gone.json", work / "s.json.tmp");
    EXPECT_EQ(error_of(work / "session.json", "new", work), "");
    EXPECT_EQ(error_of(work / "s.json", "new", work), "");
    EXPECT_EQ(read_file(dir / "outside.json"), "theirs");
    EXPECT_FALSE(stdfs::exists(dir / "gone.json"));
    EXPECT_EQ(read_file(work / "session.json"), "new");
    EXPECT_EQ(read_file(work / "s.json"), "new");
    // Four planted links, session.json and s.json make 6; any more is a leftover temporary file.
    EXPECT_EQ(entries(work), 6u) << "a temporary file was left behind";
}

TEST(StateFile, TheTargetIsAFileInsideTheWorkFolder) {
    // The work folder itself as the target used to put its temporary file
    // beside it, in the documents folder.
    TempDir dir;
    const auto documents = dir / "Documents";
    const auto work = documents / "Orvex";
    stdfs::create_directories(work / "backup");
    const std::string nul(1, '\0');
    // Refused targets: the work folder itself, its path with a trailing slash, backup/.. resolving
    // back to it, a subfolder, a NUL whose tail would lead back into work, and a trailing byte 1.
    const struct {
        stdfs::path target;
        std::string message;
    } cases[] = {
        {work, "Файл сессии можно сохранить только в рабочей папке"},
        {work.string() + "/", "Неверный путь"},
        {work / "backup" / "..", "Файл сессии можно сохранить только в рабочей папке"},
        {work / "backup", "Не удалось сохранить файл сессии: Is a directory"},
        {documents.string() + "/x.json" + nul + "/../Orvex/session.json",
         "Путь содержит недопустимый управляющий символ (код 0)"},
        {(work / "session.json").string() + "\x01", "Путь содержит недопустимый управляющий символ (код 1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.target, "new", work), c.message) << c.target;
    // Documents holds only Orvex, work only backup, and backup nothing, so no refusal left a
    // temporary file anywhere.
    EXPECT_EQ(entries(documents), 1u);
    EXPECT_EQ(entries(work), 1u);
    EXPECT_EQ(entries(work / "backup"), 0u);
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
    }
    // session.json, empty.json, session and the deep folder make 4.
    EXPECT_EQ(entries(work), 4u) << "a temporary file was left behind";
    EXPECT_EQ(entries(work / "deep" / "er"), 1u) << "a temporary file was left behind";
}

TEST(StateFile, RewritingLeavesOneFileWithTheNewContent) {
    TempDir dir;
    const auto target = dir / "session.json";
    // The shorter second text must replace the longer first one entirely, and a repeat with
    // identical content must still succeed.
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
    // The disk fills up halfway through the new content.
    const std::string error = test::in_child_with_file_limit(4096, [&] { return error_of(target, std::string(64 * 1024, 'x'), dir.path()); });
    EXPECT_EQ(error, "Не удалось записать временный файл: File too large");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(entries(dir.path()), 1u) << "the temporary file was left behind";
}

TEST(StateFile, AFolderWhereTheTargetShouldBeIsLeftAloneAndTheNextWriteSucceeds) {
    TempDir dir;
    const auto target = dir / "session.json";
    // The target path is a non-empty folder; saving must fail without removing it.
    stdfs::create_directories(target / "blocker");
    EXPECT_EQ(error_of(target, "new", dir.path()), "Не удалось сохранить файл сессии: Is a directory");
    EXPECT_TRUE(stdfs::is_directory(target / "blocker"));
    EXPECT_EQ(entries(dir.path()), 1u);

    // Once the folder is gone, the same target is written normally.
    stdfs::remove_all(target);
    EXPECT_EQ(error_of(target, "newer", dir.path()), "");
    EXPECT_EQ(read_file(target), "newer");
    EXPECT_EQ(entries(dir.path()), 1u);
}
