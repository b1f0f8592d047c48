#include "app/commands.h"

#include <gtest/gtest.h>

#include "support/scripted_shell.h"

using namespace oxd;
using namespace oxd::bridge;

namespace {

class CommandsTest : public ::testing::Test, protected test::ScriptedShell {
protected:
    CommandsTest() { app::register_commands(registry, t.context, scripted); }
};

}  // namespace

TEST_F(CommandsTest, TheTableHoldsTheShellCommands) {
    // Grows as subsystems register their commands, never with anything else.
    const std::vector<std::string> expected = {"close_map_viewer",
                                               "fetch_tile_bytes",
                                               "get_app_version",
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
                                               "save_state_atomic"};
    EXPECT_EQ(registry.names(), expected);
    EXPECT_EQ(registry.run(Call("get_app_version", {})).value, "0.9.44");
}

TEST_F(CommandsTest, TheSessionIsSavedInTheWorkFolderOnly) {
    auto target = t.context.folders.work / "session.json";
    Reply ok = registry.run(Call("save_state_atomic", {{"path", target.string()}, {"data", "{\"v\":1}"}}));
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.value, nullptr);
    EXPECT_EQ(test::read_file(target), "{\"v\":1}");

    Reply outside = registry.run(Call("save_state_atomic", {{"path", (t.dir / "x.json").string()}, {"data", "{}"}}));
    EXPECT_EQ(outside.error, "Файл сессии можно сохранить только в рабочей папке");
    EXPECT_FALSE(std::filesystem::exists(t.dir / "x.json"));
}

TEST_F(CommandsTest, TheViewerOpensCheckedAddressesWithAFormedTitle) {
    EXPECT_EQ(registry.run(Call("close_map_viewer", {})).value, false);
    Reply refused = registry.run(Call("open_map_viewer", {{"url", "https://yandex.ru.evil.com/"}, {"title", "x"}}));
    EXPECT_EQ(refused.error, "Можно открыть только Google/Yandex карты");
    EXPECT_EQ(scripted.opened().size(), 0u);

    ASSERT_TRUE(registry.run(Call("open_map_viewer", {{"url", "https://yandex.ru/maps/?pt=37,55"}, {"title", "  "}})).ok);
    Json opened = scripted.opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["title"], "Карта точки");
    EXPECT_EQ(registry.run(Call("close_map_viewer", {})).value, true);
}
