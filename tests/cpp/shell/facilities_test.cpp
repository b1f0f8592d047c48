/*
 * Exercises the bridge calls that register_facilities puts into a Registry: fs.* file calls,
 * dialog.* calls and opener.* calls. They run against the ScriptedShell fixture's context and its
 * scripted or headless shell. Every path is checked against the context's scope: the work folder,
 * plus anything granted on it or chosen in a scripted dialog. A raw-body fs.writeFile takes its
 * path percent-encoded in x-ox-path and an optional x-ox-offset for sending a file in pieces.
 * Failures come back as Reply.error text, which the tests compare word for word.
 */
#include "shell/common/facilities.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

#include "support/hostile.h"
#include "support/scripted_shell.h"

using namespace oxd;
using namespace oxd::bridge;
using oxd::test::read_file;
using oxd::test::write_file;
namespace stdfs = std::filesystem;

namespace {

class FacilitiesTest : public ::testing::Test, protected test::ScriptedShell {
protected:
    // Each test gets a registry wired to the fixture's context and the scripted shell, which
    // answers dialogs from a queue and records what was shown or opened.
    FacilitiesTest() { shell::register_facilities(registry, t.context, scripted); }
    // Only joins rel onto the work folder and returns the text; it creates nothing, so tests make
    // the folders they need themselves.
    std::string work(const std::string& rel) { return (t.context.folders.work / rel).string(); }
};

}  // namespace

TEST_F(FacilitiesTest, FilesInTheWorkFolderCanBeWrittenReadAndListed) {
    ASSERT_TRUE(call("fs.mkdir", {{"path", work("tracks")}, {"recursive", true}}).ok);
    ASSERT_TRUE(call("fs.writeTextFile", {{"path", work("tracks/a.gpx")}, {"data", "<gpx/>"}}).ok);
    // With append the text is added to the end: "<gpx/>" (6 bytes) plus "<!-- 2 -->" (10 bytes)
    // gives the 16 that fs.stat reports below.
    ASSERT_TRUE(call("fs.writeTextFile", {{"path", work("tracks/a.gpx")}, {"data", "<!-- 2 -->"}, {"append", true}}).ok);
    EXPECT_EQ(call("fs.readTextFile", {{"path", work("tracks/a.gpx")}}).value, "<gpx/><!-- 2 -->");
    EXPECT_EQ(call("fs.exists", {{"path", work("tracks/a.gpx")}}).value, true);
    EXPECT_EQ(call("fs.exists", {{"path", work("tracks/b.gpx")}}).value, false);
    Json listing = call("fs.readDir", {{"path", work("tracks")}}).value;
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0]["name"], "a.gpx");
    EXPECT_EQ(listing[0]["isFile"], true);
    Json stat = call("fs.stat", {{"path", work("tracks/a.gpx")}}).value;
    EXPECT_EQ(stat["size"], 16);

    // The raw body holds a NUL and a 0xff byte, and its header path is percent-decoded:
    // "b%20c.bin" becomes the file "b c.bin" that fs.readFile finds.
    Reply raw = registry.run(Call::raw_body("fs.writeFile", RawBody{std::string("\x00\xff", 2), {{"x-ox-path", work("tracks/b%20c.bin")}}}));
    ASSERT_TRUE(raw.ok) << raw.error;
    Reply read = call("fs.readFile", {{"path", work("tracks/b c.bin")}});
    // fs.readFile answers with raw bytes marked binary rather than a JSON value, so the two bytes
    // come back unchanged.
    EXPECT_TRUE(read.binary);
    EXPECT_EQ(read.bytes, std::string("\x00\xff", 2));

    ASSERT_TRUE(call("fs.rename", {{"from", work("tracks/b c.bin")}, {"to", work("tracks/d.bin")}}).ok);
    ASSERT_TRUE(call("fs.remove", {{"path", work("tracks")}, {"recursive", true}}).ok);
    EXPECT_FALSE(stdfs::exists(t.context.folders.work / "tracks"));
}

TEST_F(FacilitiesTest, AFileSentInPiecesIsWrittenOnlyPieceAfterPiece) {
    auto piece = [&](const std::string& bytes, const std::string& offset) {
        return registry.run(Call::raw_body("fs.writeFile", RawBody{bytes, {{"x-ox-path", work("maps/big.part")}, {"x-ox-offset", offset}}}));
    };
    ASSERT_TRUE(call("fs.mkdir", {{"path", work("maps")}, {"recursive", true}}).ok);
    write_file(t.context.folders.work / "maps/big.part", "left over from an earlier drop");
    // Offset 0 truncates whatever the file held. Each later piece must start at the current file
    // size: 3 here, then 6.
    ASSERT_TRUE(piece("abc", "0").ok);   // the first piece starts the file afresh
    ASSERT_TRUE(piece(std::string("\x00de", 3), "3").ok);
    EXPECT_EQ(read_file(t.context.folders.work / "maps/big.part"), std::string("abc\x00de", 6));
    struct Case { std::string offset; const char* why; };
    // Each of these offsets is either not the current size of 6 or not a plain non-negative
    // number, so each is refused before any byte is written.
    for (const Case& c : {Case{"3", "a repeated piece"}, Case{"9", "a piece after a lost one"}, Case{"-1", "a negative offset"},
                          Case{"6x", "an offset with trailing text"}, Case{"", "an empty offset"}}) {
        Reply r = piece("zz", c.offset);
        EXPECT_FALSE(r.ok) << c.why;
    }
    EXPECT_EQ(read_file(t.context.folders.work / "maps/big.part"), std::string("abc\x00de", 6)) << "refused pieces leave the file as it was";
    ASSERT_TRUE(piece("f", "6").ok);
    EXPECT_EQ(read_file(t.context.folders.work / "maps/big.part").size(), 7u);
}

TEST_F(FacilitiesTest, PathsOutsideTheScopeAreRefused) {
    // The outside cases cover an absolute path, ".." climbing out of the work folder, a symlink
    // inside the work folder that points out, a relative path and a system file. Each is refused
    // with a message that names the path as it was given.
    write_file(t.dir / "secret.txt", "secret");
    stdfs::create_directories(t.context.folders.work);
    stdfs::create_symlink(t.dir.path(), t.context.folders.work / "link");
    const std::string outside[] = {
        (t.dir / "secret.txt").string(),
        work("../../secret.txt"),
        work("link/secret.txt"),
        "secret.txt",
        "/etc/passwd",
    };
    for (const auto& p : outside) {
        Reply read = call("fs.readTextFile", {{"path", p}});
        EXPECT_FALSE(read.ok) << p;
        EXPECT_EQ(read.error, "Нет доступа к пути: " + p);
        EXPECT_FALSE(call("fs.writeTextFile", {{"path", p}, {"data", "x"}}).ok) << p;
    }
    EXPECT_EQ(read_file(t.dir / "secret.txt"), "secret");
    // a folder remembered from an earlier save may be checked; a file may not
    EXPECT_EQ(call("fs.exists", {{"path", t.dir.path().string()}}).value, true);
    EXPECT_EQ(call("fs.exists", {{"path", (t.dir / "gone").string()}}).value, false);
    EXPECT_EQ(call("fs.exists", {{"path", (t.dir / "secret.txt").string()}}).value, false);
    EXPECT_EQ(call("fs.exists", {{"path", "relative"}}).value, false);
    // Copying from outside the scope fails before the destination is created.
    EXPECT_FALSE(call("fs.copyFile", {{"from", (t.dir / "secret.txt").string()}, {"to", work("copy.txt")}}).ok);
    EXPECT_FALSE(stdfs::exists(t.context.folders.work / "copy.txt"));
}

TEST_F(FacilitiesTest, AFileChosenInADialogJoinsTheScope) {
    const std::string chosen = (t.dir / "export" / "race.gpx").string();
    stdfs::create_directories(t.dir / "export");
    // Before the dialog the chosen path lies outside the scope, so the write is refused.
    EXPECT_FALSE(call("fs.writeTextFile", {{"path", chosen}, {"data", "x"}}).ok);

    // The queued answer is what the scripted shell returns for the next dialog of kind "save";
    // dialog.save hands it back and grants that exact file.
    scripted.queue_answer({{"kind", "save"}, {"answer", chosen}});
    Reply save = call("dialog.save", {{"title", "Сохранить трек"}, {"defaultPath", work("race.gpx")},
                                      {"filters", {{{"name", "GPX"}, {"extensions", {"gpx"}}}}}});
    ASSERT_TRUE(save.ok) << save.error;
    EXPECT_EQ(save.value, chosen);
    EXPECT_TRUE(call("fs.writeTextFile", {{"path", chosen}, {"data", "<gpx/>"}}).ok);
    EXPECT_EQ(read_file(chosen), "<gpx/>");
    // Only that file, not its neighbours.
    EXPECT_FALSE(call("fs.writeTextFile", {{"path", (t.dir / "export" / "other.gpx").string()}, {"data", "x"}}).ok);

    // dialogs_shown records the options each dialog received, so the test can check that the title
    // and filters reached the shell.
    Json shown = scripted.dialogs_shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["title"], "Сохранить трек");
    EXPECT_EQ(shown[0]["filters"][0]["extensions"][0], "gpx");
}

TEST_F(FacilitiesTest, DialogsAnswerCancelAndNeverInventAnAnswer) {
    // A null answer stands for a cancel and comes back as a null value. With multiple set, an
    // array of paths comes back as it is.
    scripted.queue_answer({{"kind", "open"}, {"answer", nullptr}});
    EXPECT_EQ(call("dialog.open", {{"multiple", true}}).value, nullptr);

    scripted.queue_answer({{"kind", "open"}, {"answer", {"/a.plt", "/b.plt"}}});
    EXPECT_EQ(call("dialog.open", {{"multiple", true}}).value, Json::parse(R"(["/a.plt","/b.plt"])"));

    scripted.queue_answer({{"kind", "message"}, {"answer", false}});
    EXPECT_EQ(call("dialog.confirm", {{"message", "Удалить?"}}).value, false);

    // With no answer queued, the scripted shell fails the call with a message naming the dialog
    // kind; it never returns a default.
    Reply unanswered = call("dialog.open", Json::object());
    EXPECT_FALSE(unanswered.ok);
    EXPECT_EQ(unanswered.error, "Тестовый режим: нет ответа для диалога «open»");
}

TEST_F(FacilitiesTest, AScriptedAnswerCanComeLateLikeADialogLeftOpen) {
    // delayMs holds the answer back, so the call blocks for at least 300 ms, as it would while a
    // real dialog stays open.
    scripted.queue_answer({{"kind", "save"}, {"answer", "/late.gpx"}, {"delayMs", 300}});
    auto t0 = std::chrono::steady_clock::now();
    Reply r = call("dialog.save", Json::object());
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.value, "/late.gpx");
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_EQ(scripted.dialogs_shown().size(), 1u);
}

TEST_F(FacilitiesTest, WithoutADisplayDialogsRefuseClearly) {
    // A second registry on the fixture's pool, wired to the headless shell, shows how dialog calls
    // behave with no screen.
    Registry plain(pool);
    shell::register_facilities(plain, t.context, headless);
    Reply r = plain.run(Call("dialog.save", Json::object()));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Нет экрана: окна и диалоги недоступны в этом режиме");
}

TEST_F(FacilitiesTest, TheOpenerTakesOnlyWebAddressesAndScopedPaths) {
    EXPECT_TRUE(call("opener.openUrl", {{"url", "https://example.org/a"}}).ok);
    // Only http and https are opened. The file, javascript and smb schemes and text with no scheme
    // all get the same refusal.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "nonsense"}) {
        Reply r = call("opener.openUrl", {{"url", url}});
        EXPECT_EQ(r.error, "Открыть можно только http/https ссылки") << url;
    }
    EXPECT_FALSE(call("opener.openPath", {{"path", "/etc"}}).ok);
    stdfs::create_directories(t.context.folders.work);
    EXPECT_TRUE(call("opener.revealItemInDir", {{"path", work("")}}).ok);
    // Only the two calls that succeeded reach the shell: the web address first, then the reveal.
    // The refused openUrl and openPath calls record nothing.
    Json opened = scripted.opened();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0]["target"], "https://example.org/a");
    EXPECT_EQ(opened[1]["kind"], "reveal");
}

TEST_F(FacilitiesTest, APathWithANulOrControlCharacterIsRefusedBeforeAnyCheck) {
    // The scope check used to read the whole text while the system stopped at
    // the NUL: "<outside>/evil.txt\0/../../Documents/Orvex/x" looked inside.
    stdfs::create_directories(t.context.folders.work);
    stdfs::create_directories(t.dir / "outside");
    write_file(t.dir / "outside" / "source.txt", "theirs");
    write_file(t.context.folders.work / "mine.txt", "mine");
    // Each bad path names an outside folder, then a control character, then a climb that would
    // lead back into the work folder if read past that character. The refusal must come from the
    // character itself, with its code in the message, before any scope check.
    const std::string outside = (t.dir / "outside").string();
    const std::string climb = "/../../Documents/Orvex/x";
    const std::string nul(1, '\0');
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {outside + "/evil" + nul + climb, "Путь содержит недопустимый управляющий символ (код 0)"},
        {outside + "/evil\x01" + climb, "Путь содержит недопустимый управляющий символ (код 1)"},
        {outside + "/evil\n" + climb, "Путь содержит недопустимый управляющий символ (код 10)"},
        {outside + "/evil\x1f" + climb, "Путь содержит недопустимый управляющий символ (код 31)"},
        {outside + "/evil\x7f" + climb, "Путь содержит недопустимый управляющий символ (код 127)"},
        {work("ok") + nul, "Путь содержит недопустимый управляющий символ (код 0)"},
    };
    const std::string mine = work("mine.txt");
    for (const auto& c : cases) {
        // Every kind of write, read, move and removal gets the same message, including the
        // raw-body write, whose path arrives percent-encoded so the control character survives the
        // header.
        const Reply replies[] = {
            call("fs.writeTextFile", {{"path", c.path}, {"data", "x"}}),
            call("fs.writeTextFile", {{"path", c.path}, {"data", "x"}, {"append", true}}),
            call("fs.mkdir", {{"path", c.path}, {"recursive", true}}),
            call("fs.copyFile", {{"from", mine}, {"to", c.path}}),
            call("fs.rename", {{"from", mine}, {"to", c.path}}),
            call("fs.readTextFile", {{"path", c.path}}),
            call("fs.remove", {{"path", c.path}}),
            registry.run(Call::raw_body("fs.writeFile", RawBody{"x", {{"x-ox-path", test::percent_encoded(c.path)}}})),
        };
        for (const auto& r : replies) EXPECT_EQ(r.error, c.message) << test::printable(c.path);
    }
    EXPECT_EQ(call("fs.exists", {{"path", cases[0].path}}).error, cases[0].message);
    // "%00" in a JSON path is three plain characters, a legal name.
    EXPECT_TRUE(call("fs.writeTextFile", {{"path", work("a%00b")}, {"data", "x"}}).ok);
    EXPECT_EQ(read_file(t.context.folders.work / "mine.txt"), "mine");
    // The outside folder still holds only its original file, so none of the refused calls created
    // anything there.
    const std::set<std::string> left = test::names_in(t.dir / "outside");
    EXPECT_EQ(left, (std::set<std::string>{"source.txt"}));
}

TEST_F(FacilitiesTest, AFolderChainIsCreatedWhereTheScopeCheckLooked) {
    // The text reads as a folder in the work folder; walked by the system, the
    // chain would begin with a new folder outside.
    stdfs::create_directories(t.context.folders.work);
    stdfs::create_directories(t.dir / "outside");
    const std::string climb = "/../../../../../../../../../../../../../..";
    // Taken lexically, the text starts in outside/new, climbs to the root with fourteen ".."
    // steps, and then names work/made. The test requires the new folder at work/made and nothing
    // at all under outside, so the folders must be made along the normalized path, not along the
    // components as written.
    const std::string p = (t.dir / "outside" / "new").string() + climb + work("made");
    ASSERT_TRUE(call("fs.mkdir", {{"path", p}, {"recursive", true}}).ok);
    EXPECT_TRUE(stdfs::is_directory(t.context.folders.work / "made"));
    EXPECT_TRUE(test::names_in(t.dir / "outside").empty());
}

TEST_F(FacilitiesTest, NoWriteFollowsALinkOutOfTheScope) {
    stdfs::create_directories(t.context.folders.work);
    stdfs::create_directories(t.dir / "outside");
    write_file(t.dir / "outside" / "kept.txt", "theirs");
    write_file(t.context.folders.work / "mine.txt", "mine");
    // A link that leads nowhere yet: opening it for writing would create the
    // file it names, outside.
    stdfs::create_symlink(t.dir / "outside" / "new.txt", t.context.folders.work / "dangling.txt");
    stdfs::create_symlink(t.dir / "outside" / "kept.txt", t.context.folders.work / "kept-link.txt");
    for (const char* name : {"dangling.txt", "kept-link.txt"}) {
        const std::string target = work(name);
        const std::string refused = "Нет доступа к пути: " + target;
        EXPECT_EQ(call("fs.writeTextFile", {{"path", target}, {"data", "x"}}).error, refused);
        EXPECT_EQ(call("fs.writeTextFile", {{"path", target}, {"data", "x"}, {"append", true}}).error, refused);
        EXPECT_EQ(call("fs.copyFile", {{"from", work("mine.txt")}, {"to", target}}).error, refused);
        Reply raw = registry.run(Call::raw_body("fs.writeFile", RawBody{"x", {{"x-ox-path", target}}}));
        EXPECT_EQ(raw.error, refused);
    }
    EXPECT_FALSE(stdfs::exists(t.dir / "outside" / "new.txt"));
    EXPECT_EQ(read_file(t.dir / "outside" / "kept.txt"), "theirs");
}

TEST_F(FacilitiesTest, AWriteThatFailsHalfwayLeavesTheEarlierFile) {
    // The file size limit stops a write partway through, as a full disk does;
    // it only applies in a child process.
    stdfs::create_directories(t.context.folders.work);
    // 256 KiB against the 64 KiB limit set in the child, so each write fails partway through.
    const std::string big(256 * 1024, 'n');
    write_file(t.context.folders.work / "big-source.bin", big);
    const struct {
        const char* what;
        std::function<Reply()> write;
    } writers[] = {
        {"writeTextFile", [&] { return call("fs.writeTextFile", {{"path", work("export.gpx")}, {"data", big}}); }},
        {"writeFile", [&] {
             return registry.run(Call::raw_body("fs.writeFile", RawBody{big, {{"x-ox-path", work("export.gpx")}}}));
         }},
        {"copyFile", [&] { return call("fs.copyFile", {{"from", work("big-source.bin")}, {"to", work("export.gpx")}}); }},
    };
    for (const auto& w : writers) {
        write_file(t.context.folders.work / "export.gpx", "earlier export");
        // The error must start with the shell's failure prefix and carry the system's "File too
        // large" text.
        const std::string error = test::in_child_with_file_limit(64 * 1024, [&] { return w.write().error; });
        EXPECT_EQ(error.rfind("Не удалось", 0), 0u) << w.what << ": " << error;
        EXPECT_NE(error.find("File too large"), std::string::npos) << w.what << ": " << error;
        EXPECT_EQ(read_file(t.context.folders.work / "export.gpx"), "earlier export") << w.what;
        // The work folder must list exactly these names afterwards. A failed write may leave
        // neither a partial export.gpx nor any extra file beside it.
        EXPECT_EQ(test::names_in(t.context.folders.work), (std::set<std::string>{"big-source.bin", "export.gpx", "maps"}))
            << w.what << ": a temporary file was left behind";
    }
    // Without the limit the same writes replace the file whole.
    for (const auto& w : writers) {
        write_file(t.context.folders.work / "export.gpx", "earlier export");
        ASSERT_TRUE(w.write().ok) << w.what;
        EXPECT_EQ(read_file(t.context.folders.work / "export.gpx"), big) << w.what;
    }
}

// The page's own dialog (serve mode without a screen) may offer only what
// the scope reaches: whatever folder and name the page sends, the answer
// names a file a write may replace, or refuses in words the dialog shows.
TEST_F(FacilitiesTest, ThePageDialogNamesOnlyFilesAWriteMayReplace) {
    // dialog.target takes a folder and a file name and answers with the joined path and whether it
    // exists, or with an error the dialog can show.
    const stdfs::path& w = t.context.folders.work;
    stdfs::create_directories(w / "gpx");
    write_file(w / "gpx" / "old.gpx", "earlier");
    stdfs::create_directories(t.dir / "outside");
    stdfs::create_directories(t.dir / "stick");
    stdfs::create_directories(t.dir / "export");
    write_file(t.dir / "stick" / "map.mbtiles", "map");
    stdfs::create_symlink(t.dir / "outside", w / "link");
    stdfs::create_symlink(t.dir / "outside" / "new.gpx", w / "gpx" / "dangling.gpx");
    // A granted file opens neither its folder nor its siblings, so "stick" is refused as a folder.
    // A granted folder such as export accepts new names inside it.
    t.context.scope.grant(t.dir / "stick" / "map.mbtiles");  // a map the user attached: the file, not its folder
    t.context.scope.grant(t.dir / "export");                  // a folder the user chose in the window
    // The refusals cover folders outside the scope, folders reached by climbing or through a link,
    // relative and empty folders, and control characters. They also cover missing folders, a file
    // given as the folder, and bad names. 252 x's plus ".gpx" make 256 bytes, one over the
    // 255-byte limit.
    const std::string outside = (t.dir / "outside").string();
    const struct {
        std::string folder;
        std::string name;
        std::string error;
    } refused[] = {
        {outside, "a.gpx", "Нет доступа к пути: " + outside},
        {work("gpx/../../.."), "a.gpx", "Нет доступа к пути: " + work("gpx/../../..")},
        {work("link"), "a.gpx", "Нет доступа к пути: " + work("link")},
        {(t.dir / "stick").string(), "a.gpx", "Нет доступа к пути: " + (t.dir / "stick").string()},
        {"gpx", "a.gpx", "Нет доступа к пути: gpx"},
        {"", "a.gpx", "Нет доступа к пути: "},
        {work("gpx") + "\n", "a.gpx", "Путь содержит недопустимый управляющий символ (код 10)"},
        {work("nowhere"), "a.gpx", "Папка не найдена: " + work("nowhere")},
        {work("gpx/old.gpx"), "a.gpx", "Папка не найдена: " + work("gpx/old.gpx")},
        {work("gpx"), "", "Введите имя файла"},
        {work("gpx"), "   ", "Имя файла не может состоять из одних пробелов"},
        {work("gpx"), ".", "Имя «.» не годится для файла"},
        {work("gpx"), "..", "Имя «..» не годится для файла"},
        {work("gpx"), "../../outside/a.gpx", "Имя файла не может содержать «/»"},
        {work("gpx"), "/etc/passwd", "Имя файла не может содержать «/»"},
        {work("gpx"), std::string("a\0.gpx", 6), "Имя файла содержит недопустимый управляющий символ"},
        {work("gpx"), "a\tb.gpx", "Имя файла содержит недопустимый управляющий символ"},
        {work("gpx"), std::string(252, 'x') + ".gpx", "Имя файла слишком длинное: не больше 255 байт"},
        {work(""), "gpx", "«gpx» — это папка, введите имя файла"},
        {work("gpx"), "dangling.gpx", "Нет доступа к пути: " + work("gpx") + "/dangling.gpx"},
    };
    for (const auto& c : refused) {
        Reply r = call("dialog.target", {{"folder", c.folder}, {"name", c.name}});
        EXPECT_FALSE(r.ok) << test::printable(c.folder) << " / " << test::printable(c.name);
        EXPECT_EQ(r.error, c.error) << test::printable(c.folder) << " / " << test::printable(c.name);
    }
    EXPECT_TRUE(test::names_in(t.dir / "outside").empty());

    const struct {
        std::string folder;
        std::string name;
        Json answer;
    } accepted[] = {
        {work("gpx"), "race.gpx", {{"path", work("gpx/race.gpx")}, {"exists", false}}},
        {work("gpx"), "old.gpx", {{"path", work("gpx/old.gpx")}, {"exists", true}}},
        {work("gpx/../tracks/.."), "Гонка 2026.gpx", {{"path", work("Гонка 2026.gpx")}, {"exists", false}}},
        {work("gpx"), std::string(125, 'x') + "Ж" + std::string(124, 'y') + ".gpx", {{"path", work("gpx/" + std::string(125, 'x') + "Ж" + std::string(124, 'y') + ".gpx")}, {"exists", false}}},
        {(t.dir / "export").string(), "a.gpx", {{"path", (t.dir / "export" / "a.gpx").string()}, {"exists", false}}},
    };
    for (const auto& c : accepted) {
        Reply r = call("dialog.target", {{"folder", c.folder}, {"name", c.name}});
        ASSERT_TRUE(r.ok) << c.folder << " / " << c.name << ": " << r.error;
        EXPECT_EQ(r.value, c.answer) << c.folder << " / " << c.name;
    }
}

// dialog.places lists the work folder first and then each granted folder that exists and is not
// inside a place already listed. Granted files and missing paths are left out, so only export
// follows here.
TEST_F(FacilitiesTest, ThePageDialogStartsFromTheWorkFolderAndTheGrantedFolders) {
    stdfs::create_directories(t.context.folders.work / "gpx");
    stdfs::create_directories(t.dir / "stick");
    stdfs::create_directories(t.dir / "export" / "inner");
    write_file(t.dir / "stick" / "map.mbtiles", "map");
    t.context.scope.grant(t.dir / "stick" / "map.mbtiles");     // a file opens no folder
    t.context.scope.grant(t.dir / "export");
    t.context.scope.grant(t.dir / "export" / "inner");          // already inside a listed place
    t.context.scope.grant(t.context.folders.work / "gpx");      // inside the work folder
    t.context.scope.grant(t.dir / "gone");                      // removed since
    Reply r = call("dialog.places", Json::object());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, (Json{{{"name", "Рабочая папка"}, {"path", t.context.folders.work.string()}}, {{"name", "export"}, {"path", (t.dir / "export").string()}}}));
}
