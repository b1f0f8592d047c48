/*
 * Checks the command table that app::register_commands fills. Each test drives commands by name
 * through registry.run and reads the Reply's ok, value, error and bytes fields. Most tests then
 * look at the file system, because the rules under test are about where a command may read or
 * write: the work, maps and vector folders, and files the user granted. Path rules are checked
 * both for JSON arguments and for raw bodies whose path travels in an x-ox-path header. One test
 * rebuilds a fresh context and registry several times over the same folders to check what survives
 * a restart.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include "support/hostile.h"
#include "support/mbtiles.h"
#include "support/scripted_shell.h"

using namespace oxd;
using namespace oxd::bridge;

namespace {

// Registration happens in the constructor, so each test starts from a freshly filled table. The
// registry, context and scripted shell come from the ScriptedShell base, whose construction
// finishes before this constructor body uses them.
class CommandsTest : public ::testing::Test, protected test::ScriptedShell {
protected:
    CommandsTest() { app::register_commands(registry, t.context, scripted); }
};

}  // namespace

// The expected list is in byte order and compared as a vector, so registry.names() must yield
// exactly this order. Adding, renaming or dropping any command fails here until this list changes
// too.
TEST_F(CommandsTest, TheTableHoldsTheShellCommands) {
    // Grows as subsystems register their commands, never with anything else.
    const std::vector<std::string> expected = {"cancel_offline_map_download",
                                               "close_map_viewer",
                                               "download_offline_map",
                                               "fetch_tile_batch",
                                               "fetch_tile_bytes",
                                               "get_app_version",
                                               "inspect_offline_map",
                                               "offline_map_forget",
                                               "offline_map_outline",
                                               "offline_map_remember",
                                               "offline_writer_close",
                                               "offline_writer_open",
                                               "offline_writer_put",
                                               "open_map_viewer",
                                               "oxmaps_address_search",
                                               "oxmaps_address_warm",
                                               "oxmaps_cancel",
                                               "oxmaps_catalog",
                                               "oxmaps_delete",
                                               "oxmaps_download",
                                               "oxmaps_local",
                                               "oxmaps_places",
                                               "oxmaps_stylepack_check",
                                               "oxmaps_stylepack_info",
                                               "read_offline_tile",
                                               "save_state_atomic",
                                               "voice_cancel",
                                               "voice_download_model",
                                               "voice_start",
                                               "voice_status",
                                               "voice_stop"};
    EXPECT_EQ(registry.names(), expected);
    // get_app_version takes no arguments and answers with a plain string value.
    EXPECT_EQ(registry.run(Call("get_app_version", {})).value, "0.9.44");
}

TEST_F(CommandsTest, TheSessionIsSavedInTheWorkFolderOnly) {
    // A target inside the work folder succeeds with null as its value, and the file then holds
    // exactly the data text, with nothing added or wrapped.
    auto target = t.context.folders.work / "session.json";
    Reply ok = registry.run(Call("save_state_atomic", {{"path", target.string()}, {"data", "{\"v\":1}"}}));
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.value, nullptr);
    EXPECT_EQ(test::read_file(target), "{\"v\":1}");

    // A path just outside the work folder is refused with the folder rule. The exists check after
    // it shows nothing was written before the refusal.
    Reply outside = registry.run(Call("save_state_atomic", {{"path", (t.dir / "x.json").string()}, {"data", "{}"}}));
    EXPECT_EQ(outside.error, "Файл сессии можно сохранить только в рабочей папке");
    EXPECT_FALSE(std::filesystem::exists(t.dir / "x.json"));

    // Raw text with the path in a header, percent-encoded: the same rules.
    auto raw = [&](std::map<std::string, std::string> headers, std::string bytes) {
        // Call::raw_body sends the data as the body, and the path comes from the header map rather
        // than from a JSON argument.
        return registry.run(Call::raw_body("save_state_atomic", bridge::RawBody{std::move(bytes), std::move(headers)}));
    };
    auto cyrillic = t.context.folders.work / "сессия.json";
    // Only the leading slash is percent-encoded as %2F, and the Cyrillic rest stays as raw bytes.
    // For example, /a/work/сессия.json is sent as %2Fa/work/сессия.json, and the command must
    // decode it back to the same file in the work folder.
    Reply big = raw({{"x-ox-path", "%2F" + cyrillic.string().substr(1)}}, "{\"трек\":1}");
    ASSERT_TRUE(big.ok) << big.error;
    EXPECT_EQ(test::read_file(cyrillic), "{\"трек\":1}");
    // With no header at all, the error reports the missing X-Ox-Path in the usual argument-error
    // form rather than the folder rule.
    EXPECT_EQ(raw({}, "{}").error, "Неверный аргумент «path» команды save_state_atomic: нет заголовка X-Ox-Path");
    // A header naming a file outside the work folder gets the same refusal as the JSON form.
    EXPECT_EQ(raw({{"x-ox-path", (t.dir / "x.json").string()}}, "{}").error, "Файл сессии можно сохранить только в рабочей папке");
    EXPECT_FALSE(std::filesystem::exists(t.dir / "x.json"));
}

TEST_F(CommandsTest, TheViewerOpensCheckedAddressesWithAFormedTitle) {
    // With no viewer open, close_map_viewer answers false instead of failing. After an open it
    // answers true, so its value tells whether a window was closed.
    EXPECT_EQ(registry.run(Call("close_map_viewer", {})).value, false);
    // The host begins with an allowed name but belongs to another domain, so the whole host must
    // match, not a prefix. scripted.opened() staying empty shows the shell was never asked to open
    // anything.
    Reply refused = registry.run(Call("open_map_viewer", {{"url", "https://yandex.ru.evil.com/"}, {"title", "x"}}));
    EXPECT_EQ(refused.error, "Можно открыть только Google/Yandex карты");
    EXPECT_EQ(scripted.opened().size(), 0u);

    // A title of only spaces counts as empty, and the opened entry carries the default title
    // instead.
    ASSERT_TRUE(registry.run(Call("open_map_viewer", {{"url", "https://yandex.ru/maps/?pt=37,55"}, {"title", "  "}})).ok);
    Json opened = scripted.opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["title"], "Карта точки");
    EXPECT_EQ(registry.run(Call("close_map_viewer", {})).value, true);
}

TEST_F(CommandsTest, PathsWithANulOrControlCharacterAreRefusedByEveryPathCommand) {
    // Each text normalises to a file in the work or map folder while the
    // system, stopping at the NUL, would create "evil" outside.
    const auto outside = t.dir / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(t.context.folders.maps);
    // Twelve .. steps climb past the root from any start fewer than twelve levels deep, since ..
    // at the root stays at the root. So /d/outside/evil, the control byte, then
    // /../..(×12)/d/work/session.json normalises to /d/work/session.json.
    const std::string climb = "/../../../../../../../../../../../..";
    // A NUL and a non-NUL control byte are both tried. The message gives the byte's code in
    // decimal.
    const struct {
        char control;
        std::string message;
    } cases[] = {
        {'\0', "Путь содержит недопустимый управляющий символ (код 0)"},
        {'\x1b', "Путь содержит недопустимый управляющий символ (код 27)"},
    };
    for (const auto& c : cases) {
        const std::string trick = (outside / "evil").string() + c.control + climb;
        const std::string map = trick + (t.context.folders.maps / "a.sqlitedb").string();
        const std::string session = trick + (t.context.folders.work / "session.json").string();
        // Every path-taking command is tried, the raw save included, whose header is
        // percent-encoded so the control byte survives in it. Each must answer with the
        // control-character message.
        const Reply replies[] = {
            registry.run(Call("save_state_atomic", {{"path", session}, {"data", "{}"}})),
            registry.run(Call::raw_body("save_state_atomic", bridge::RawBody{"{}", {{"x-ox-path", test::percent_encoded(session)}}})),
            registry.run(Call("offline_writer_open", {{"path", map}, {"format", "osmand"}, {"zMin", 1}, {"zMax", 2}})),
            registry.run(Call("download_offline_map",
                              {{"request", {{"path", map}, {"urlTemplate", "http://127.0.0.1:9/{z}/{x}/{y}.png"},
                                            {"format", "osmand"}, {"zMin", 1}, {"zMax", 1},
                                            {"ranges", {{{"z", 1}, {"xMin", 0}, {"xMax", 0}, {"yMin", 0}, {"yMax", 0}}}},
                                            {"total", 1}}}})),
            registry.run(Call("inspect_offline_map", {{"path", map}})),
            registry.run(Call("read_offline_tile", {{"path", map}, {"x", 0}, {"y", 0}, {"z", 1}})),
            registry.run(Call("offline_map_outline", {{"path", map}})),
        };
        for (const auto& r : replies) EXPECT_EQ(r.error, c.message) << test::printable(map);
    }
    // A command that handed the text to the system as it stands would have created a file named
    // evil here, so the folder must still be empty.
    EXPECT_TRUE(test::names_in(outside).empty());
}

TEST_F(CommandsTest, VoiceCommandsShareOneRecorderAndModel) {
    // The status already carries the expected model size while no model file exists. The same
    // number is used below to put a model in place.
    Json status = registry.run(Call("voice_status", {})).value;
    EXPECT_EQ(status, (Json{{"model", false}, {"recording", false}, {"size", 59707625}}));
    // Calling stop with no recording running fails with the command's own text, not an argument
    // error.
    EXPECT_EQ(registry.run(Call("voice_stop", {{"prompt", ""}})).error, "запись не идёт");
    EXPECT_EQ(registry.run(Call("voice_stop", {})).ok, false);  // the hint is required, even if empty
    // Cancelling while nothing records is not an error, and the value is null.
    Reply cancelled = registry.run(Call("voice_cancel", {}));
    EXPECT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.value, nullptr);

    // A model of the right size put in place by hand counts at once.
    const auto model = t.context.folders.models / "ggml-base-q5_1.bin";
    // An empty file is written first, because std::filesystem::resize_file needs an existing file.
    test::write_file(model, "");
    std::filesystem::resize_file(model, 59707625);  // sparse: the size is all that is checked here
    EXPECT_EQ(registry.run(Call("voice_status", {})).value["model"], true);
    EXPECT_EQ(registry.run(Call("voice_download_model", {})).value, nullptr);  // present: nothing to fetch
}

TEST_F(CommandsTest, VectorMapCommandsWorkOnTheVectorFolder) {
    // oxmaps_local reports the vector folder as its dir, which ties the oxmaps commands to that
    // folder.
    Reply local = registry.run(Call("oxmaps_local", {}));
    ASSERT_TRUE(local.ok) << local.error;
    EXPECT_EQ(local.value["dir"], t.context.folders.vector.string());
    // An id containing ../ is refused with the map-id message.
    EXPECT_EQ(registry.run(Call("oxmaps_delete", {{"id", "../x"}})).error, "Неверный id карты");
    // Cancelling an id with no running download is not an error, and the value is null.
    EXPECT_EQ(registry.run(Call("oxmaps_cancel", {{"id", "idle"}})).value, nullptr);
    Reply pack = registry.run(Call("oxmaps_stylepack_info", {}));
    ASSERT_TRUE(pack.ok) << pack.error;
    // In a fresh fixture the stylepack info reports fromServer as false.
    EXPECT_EQ(pack.value["fromServer"], false);
}

TEST_F(CommandsTest, AConnectedOutsideMapStaysReachableAcrossRestartsUntilRemoved) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "tile";
    const auto outside = t.dir / "stick" / "Карта района.mbtiles";
    const auto inside = t.context.folders.maps / "own.sqlitedb";
    // The outside map lies in a folder no scope root of a restarted run covers, and it declares
    // the xyz scheme. The inside map lies in the maps folder.
    test::write_mbtiles(outside, {{"scheme", "xyz"}}, {{12, 2470, 1280, png}});
    test::write_mbtiles(inside, {}, {{3, 1, 1, png}});
    // Remembered maps are kept in this JSON file under the local folder, and its maps array is
    // what a later run reads back.
    const auto grants_file = t.context.folders.local / "offline-map-grants.json";

    // A restart: the same folders and settings, a new scope and command table.
    struct Run {
        Context context;
        bridge::WorkerPool pool;
        bridge::Registry registry{pool};
        Reply call(const std::string& name, Json args) { return registry.run(Call(name, std::move(args))); }
    };
    // Each restart copies settings, folders and events but builds a new scope with only the work
    // and vector roots. Any access to the outside map afterwards must therefore come from the
    // grants file.
    auto restart = [&](shell::Desktop& desktop) {
        auto run = std::make_unique<Run>();
        run->context.settings = t.context.settings;
        run->context.folders = t.context.folders;
        run->context.events = t.context.events;
        run->context.scope.add_root(run->context.folders.work);
        run->context.scope.add_root(run->context.folders.vector);
        app::register_commands(run->registry, run->context, desktop);
        return run;
    };
    const Json map_path = {{"path", outside.string()}};

    // Only a file the user chose may be remembered.
    EXPECT_EQ(registry.run(Call("offline_map_remember", map_path)).error, "Нет доступа к файлу карты");
    t.context.scope.grant(outside);  // what the open dialog does
    // The same map is remembered twice; the grants file checked later must still list it once.
    ASSERT_TRUE(registry.run(Call("offline_map_remember", map_path)).ok);
    ASSERT_TRUE(registry.run(Call("offline_map_remember", map_path)).ok);
    // Remembering a map inside the program's own folders succeeds but adds no entry to the file.
    ASSERT_TRUE(registry.run(Call("offline_map_remember", {{"path", inside.string()}})).ok);
    // No .tmp file may be left next to the grants file after these writes.
    EXPECT_FALSE(std::filesystem::exists(grants_file.string() + ".tmp"));

    // Nothing grants the outside map in the new run, so reading it proves the grant came back from
    // the file.
    auto second = restart(scripted);
    Reply info = second->call("inspect_offline_map", map_path);
    ASSERT_TRUE(info.ok) << info.error;
    // minZoom is 12 because the only tile written to the outside map is at zoom 12.
    EXPECT_EQ(info.value["minZoom"], 12);
    EXPECT_EQ(second->call("read_offline_tile", {{"path", outside.string()}, {"x", 2470}, {"y", 1280}, {"z", 12}}).bytes,
              png);
    // The file lists the outside map once, and nothing of the program's own folders.
    EXPECT_EQ(Json::parse(test::read_file(grants_file))["maps"], Json::array({outside.string()}));

    // A listed file that was replaced by a folder opens nothing below it.
    std::filesystem::rename(outside, t.dir / "kept.mbtiles");
    std::filesystem::create_directories(outside);
    test::write_mbtiles(outside / "inner.mbtiles", {}, {{3, 1, 1, png}});
    auto third = restart(scripted);
    EXPECT_EQ(third->call("inspect_offline_map", {{"path", (outside / "inner.mbtiles").string()}}).error, "Нет доступа к файлу карты");
    // The original file is put back, so later runs find the remembered map again.
    std::filesystem::remove_all(outside);
    std::filesystem::rename(t.dir / "kept.mbtiles", outside);

    // Removing the map from the list drops the grant now and at the next start.
    auto fourth = restart(scripted);
    ASSERT_TRUE(fourth->call("inspect_offline_map", map_path).ok);
    // Forgetting applies to the running scope at once, so the very next call in the same run is
    // refused.
    ASSERT_TRUE(fourth->call("offline_map_forget", map_path).ok);
    EXPECT_EQ(fourth->call("offline_map_outline", map_path).error, "Нет доступа к файлу карты");
    auto fifth = restart(scripted);
    EXPECT_EQ(fifth->call("inspect_offline_map", map_path).error, "Нет доступа к файлу карты");
    // The grants file stays in place with an empty maps array rather than being deleted.
    EXPECT_EQ(Json::parse(test::read_file(grants_file))["maps"], Json::array());
}
