/*
 * Drives the offline tile writer through its commands. offline_writer_open checks the path, format
 * and zoom range before creating the SQLite file and returns a numeric handle. offline_writer_put
 * takes a raw binary batch with that handle in the x-ox-writer header, and offline_writer_close
 * either keeps the file and reports its tile count or deletes it. Calls go open, put, then close,
 * and a closed handle is refused afterwards. stored_tiles and info_row read the resulting tables
 * straight from SQLite, and the last test uses WriterRegistry directly to show that one file gets
 * one writer however its path is spelled.
 */
#include "raster/writer.h"

#include <gtest/gtest.h>

#include "app/commands.h"
#include "core/command_error.h"
#include "fixtures/raster_maps.h"
#include "support/scripted_shell.h"

using namespace oxd;
using namespace oxd::bridge;
using namespace oxd::fixtures;

namespace {

class Writer : public ::testing::Test, protected test::ScriptedShell {
protected:
    Writer() { app::register_commands(registry, t.context, scripted); }

    // A path inside the maps folder, where a writer may be opened without any granted place.
    std::filesystem::path map(const std::string& name) const { return t.context.folders.maps / name; }

    Reply open(const std::filesystem::path& p, const std::string& format = "osmand", int z_min = 0, int z_max = 18) {
        return call("offline_writer_open", {{"path", p.string()}, {"format", format}, {"zMin", z_min}, {"zMax", z_max}});
    }
    // On failure the helper records the error and returns 0, so the test goes on and later calls
    // with that handle are refused instead of crashing.
    std::uint64_t opened(const std::filesystem::path& p, const std::string& format = "osmand", int z_min = 0,
                         int z_max = 18) {
        Reply r = open(p, format, z_min, z_max);
        EXPECT_TRUE(r.ok) << r.error;
        return r.ok ? r.value.get<std::uint64_t>() : 0;
    }
    // Put goes through registry.run with a raw body rather than call, and it takes the header as
    // text so that malformed handles can be sent.
    Reply put(const std::string& header, const std::string& body) {
        return registry.run(Call::raw_body("offline_writer_put", {body, {{"x-ox-writer", header}}}));
    }
    Reply close(std::uint64_t handle, bool keep) { return call("offline_writer_close", {{"handle", handle}, {"keep", keep}}); }
};

// Sorting by z, x, y makes the comparison independent of the order of insertion.
std::vector<std::array<std::int64_t, 3>> stored_tiles(const std::filesystem::path& p) {
    SQLite::Database db(p.string());
    SQLite::Statement q(db, "SELECT x, y, z FROM tiles ORDER BY z, x, y");
    std::vector<std::array<std::int64_t, 3>> out;
    while (q.executeStep()) out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64()});
    return out;
}

// EXPECT rather than ASSERT, because an ASSERT cannot be used in a helper that returns a value.
std::pair<int, int> info_row(const std::filesystem::path& p) {
    SQLite::Database db(p.string());
    SQLite::Statement q(db, "SELECT minzoom, maxzoom FROM info");
    EXPECT_TRUE(q.executeStep());
    return {q.getColumn(0).getInt(), q.getColumn(1).getInt()};
}

}  // namespace

TEST_F(Writer, RefusesBadArgumentsBeforeTouchingAFile) {
    test::write_file(map("blocker"), "a file where a folder should be");
    // A non-empty folder named like a map file, so that replacing the old file fails.
    std::filesystem::create_directories(map("folder.sqlitedb") / "inside");
    struct Case {
        std::filesystem::path path;
        std::string format;
        int z_min, z_max;
        std::string error;
    };
    // Format names are case-sensitive, so "Locus" is refused. zMin and zMax must lie within 0..30
    // with zMin ≤ zMax, and the place must be the maps folder or a granted one; '..' that leaves
    // the maps folder and relative paths are refused. A path of " \t" reports the tab as a control
    // character rather than as a blank path.
    const std::vector<Case> cases = {
        {"  ", "osmand", 0, 5, "Не выбран путь сохранения"},
        {" \t", "osmand", 0, 5, "Путь содержит недопустимый управляющий символ (код 9)"},
        {map("a.sqlitedb"), "rmaps", 0, 5, "Неизвестный формат карты"},
        {map("a.sqlitedb"), "Locus", 0, 5, "Неизвестный формат карты"},
        {map("a.sqlitedb"), "locus", -1, 5, "Некорректный диапазон zoom"},
        {map("a.sqlitedb"), "locus", 0, 31, "Некорректный диапазон zoom"},
        {map("a.sqlitedb"), "locus", 6, 5, "Некорректный диапазон zoom"},
        {map("a.txt"), "osmand", 0, 5, "Файл карты должен иметь расширение .sqlitedb, .mbtiles, .rmap, .db или .sqlite"},
        {t.dir / "a.sqlitedb", "osmand", 0, 5, "Файл карты можно сохранить только в папке карт или в месте, выбранном в диалоге"},
        {t.context.folders.work / "a.sqlitedb", "osmand", 0, 5,
         "Файл карты можно сохранить только в папке карт или в месте, выбранном в диалоге"},
        {t.context.folders.vector / "area.mbtiles", "osmand", 0, 5,
         "Файл карты можно сохранить только в папке карт или в месте, выбранном в диалоге"},
        {map("../../a.sqlitedb"), "osmand", 0, 5,
         "Файл карты можно сохранить только в папке карт или в месте, выбранном в диалоге"},
        {"maps/relative.sqlitedb", "osmand", 0, 5,
         "Файл карты можно сохранить только в папке карт или в месте, выбранном в диалоге"},
        {map("blocker") / "x.sqlitedb", "osmand", 0, 5, "Не удалось создать папку карты: Not a directory"},
        {map("folder.sqlitedb"), "osmand", 0, 5, "Не удалось заменить старый файл карты: Directory not empty"},
    };
    for (const auto& c : cases) EXPECT_EQ(open(c.path, c.format, c.z_min, c.z_max).error, c.error) << c.path;
    // No refused open left a file behind.
    EXPECT_FALSE(std::filesystem::exists(map("a.sqlitedb")));
    EXPECT_FALSE(std::filesystem::exists(t.dir / "a.sqlitedb"));

    // A place the user chose in a dialog, where SQLite cannot create a file.
    t.context.scope.grant("/proc/self");
    // /proc/self is now granted, so the path checks pass and the failure comes from SQLite itself.
    EXPECT_EQ(open("/proc/self/x.sqlitedb").error, "Не удалось создать SQLite карту: unable to open database file");
}

TEST_F(Writer, StoresBatchesInTheChosenConvention) {
    // A granted place outside the maps folder is fine too.
    const auto target = t.dir / "chosen" / "area.sqlitedb";
    t.context.scope.grant(t.dir / "chosen");
    // Opening replaces the old file and removes the stale -wal, which SQLite would otherwise read
    // as the new database's journal.
    test::write_file(target, "an old file that is replaced");
    test::write_file(target.string() + "-wal", "stale journal");
    const auto handle = opened(target, "locus", 10, 15);
    EXPECT_FALSE(std::filesystem::exists(target.string() + "-wal"));

    // zoom 12 is stored as 5, zoom 18 as -1 (the page converts)
    const std::string batch = tile_batch({{100, 200, 5, png_tile("a")}, {101, 200, 5, png_tile("b")}, {6407, 12808, -1, jpeg_tile("c")}});
    // Put returns how many tiles were newly stored: resending the same three gives 0, and a '+'
    // before the handle is accepted.
    EXPECT_EQ(put(std::to_string(handle), batch).value, 3);
    EXPECT_EQ(put("+" + std::to_string(handle), batch).value, 0);  // the older tiles stay
    EXPECT_EQ(put(std::to_string(handle), "").value, 0);

    // A batch broken at its end stores nothing of its front.
    const std::string broken = tile_batch({{1, 1, 5, png_tile("new")}}) + "0123456789";
    // The whole batch is parsed before anything is stored, so tile (1, 1, 5) is missing from
    // stored_tiles below.
    EXPECT_EQ(put(std::to_string(handle), broken).error, "Обрезанная запись тайла");

    // Close with keep returns the number of tiles in the file.
    EXPECT_EQ(close(handle, true).value, 3);
    // The info row holds the open range converted: 17 − 15 = 2 and 17 − 10 = 7.
    EXPECT_EQ(info_row(target), (std::pair{2, 7}));
    EXPECT_EQ(stored_tiles(target),
              (std::vector<std::array<std::int64_t, 3>>{{6407, 12808, -1}, {100, 200, 5}, {101, 200, 5}}));
    Reply inspected = call("inspect_offline_map", {{"path", target.string()}});
    ASSERT_TRUE(inspected.ok) << inspected.error;
    EXPECT_EQ(inspected.value["inverted"], true);
    // Inspect converts back from the stored z values: 5 becomes 12 and -1 becomes 18.
    EXPECT_EQ(inspected.value["minZoom"], 12);
    EXPECT_EQ(inspected.value["maxZoom"], 18);

    const auto plain = map("plain.sqlitedb");
    const auto h2 = opened(plain, "osmand", 3, 9);
    EXPECT_GT(h2, handle);
    EXPECT_EQ(put(std::to_string(h2), tile_batch({{1, 2, 3, png_tile("p")}})).value, 1);
    EXPECT_EQ(close(h2, true).value, 1);
    // In the osmand convention the range is stored as given.
    EXPECT_EQ(info_row(plain), (std::pair{3, 9}));
}

TEST_F(Writer, ClosedAndUnknownWritersAreRefused) {
    const auto kept_empty = map("empty.sqlitedb");
    const auto dropped = map("dropped.sqlitedb");
    const auto h1 = opened(kept_empty);
    const auto h2 = opened(dropped);
    ASSERT_TRUE(std::filesystem::exists(kept_empty));
    EXPECT_EQ(put(std::to_string(h2), tile_batch({{1, 2, 3, png_tile("p")}})).value, 1);

    // Even with keep, a file without tiles is deleted, and the count is 0.
    EXPECT_EQ(close(h1, true).value, 0);  // no tile: nothing worth keeping
    EXPECT_FALSE(std::filesystem::exists(kept_empty));
    // Close without keep reports 0 although one tile was written, and the file is removed.
    EXPECT_EQ(close(h2, false).value, 0);
    EXPECT_FALSE(std::filesystem::exists(dropped));

    // A second close and a never-issued handle give the same message.
    EXPECT_EQ(close(h2, false).error, "Файл карты уже закрыт");
    EXPECT_EQ(close(999, true).error, "Файл карты уже закрыт");
    EXPECT_EQ(put(std::to_string(h1), "").error, "Файл карты уже закрыт");
    EXPECT_EQ(put("abc", "").error, "Нет номера файла карты");
    EXPECT_EQ(registry.run(Call::raw_body("offline_writer_put", {"", {}})).error, "Нет номера файла карты");
    EXPECT_EQ(call("offline_writer_put", {{"handle", h1}}).error, "Ожидались двоичные данные тайлов");
    // h1 is already closed, yet the size error comes back, so the size limit is checked before the
    // handle is looked up.
    EXPECT_EQ(put(std::to_string(h1), std::string(64 * 1024 * 1024 + 1, '\0')).error, "Слишком большая пачка тайлов");
}

TEST(WriterRegistry, OneWriterPerFileHoweverItIsSpelled) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "Maps");
    raster::WriterRegistry writers;
    const auto first = writers.open(dir / "Maps" / "Area.sqlitedb", "osmand", 1, 2);
    EXPECT_EQ(first, 1u);
    // The folder and the file differ in case from the first path and use backslashes. Together
    // with the lower-case and "." spellings, each variant must be found as the same open file.
    std::string backslashed = (dir / "maps" / "AREA.SQLITEDB").string();
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    for (const std::filesystem::path& again : {dir / "Maps" / "area.sqlitedb", dir / "Maps" / "." / "Area.sqlitedb",
                                               std::filesystem::path(backslashed)}) {
        try {
            writers.open(again, "osmand", 1, 2);
            ADD_FAILURE() << again;
        } catch (const CommandError& e) {
            EXPECT_STREQ(e.what(), "Этот файл карты уже записывается — дождитесь конца скачивания");
        }
    }
    // Closing without keep returns 0 and frees the path for a new writer.
    EXPECT_EQ(writers.close(first, false), 0);
    EXPECT_EQ(writers.open(dir / "Maps" / "area.sqlitedb", "osmand", 1, 2), 2u);  // free again; handles are not reused
}
