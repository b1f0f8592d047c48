// Every command that takes a path or a viewer address, run over the hostile
// corpus of tests/fixtures/hostile/make-paths-urls.js: each answers at once,
// refuses with a Russian text or stays inside the scope, and nothing outside
// the scope changes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include "app/commands.h"
#include "core/command_error.h"
#include "core/url.h"
#include "shell/common/facilities.h"
#include "shell/common/map_viewer.h"
#include "support/hostile.h"
#include "support/scripted_shell.h"

using namespace oxd;
using namespace oxd::bridge;
using oxd::test::printable;
namespace stdfs = std::filesystem;

namespace {

// Reads the file named by the OXD_HOSTILE_CORPUS definition on each call. Text that does not parse
// as JSON makes Json::parse throw, which fails the test.
Json corpus() {
    std::ifstream in(OXD_HOSTILE_CORPUS);
    return Json::parse(in);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not expanded again. For example, replacing {work} with /w turns {work}/a into /w/a.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool russian(const std::string& text) {
    // A text counts as Russian if either of these two bytes appears anywhere in it. What follows
    // the byte is not checked.
    return text.find("\xD0") != std::string::npos || text.find("\xD1") != std::string::npos;
}

// What lies outside the scope, below the test's folder: every name with its
// kind and content (files) or target (links).
std::map<std::string, std::string> snapshot(const stdfs::path& root, const stdfs::path& scope) {
    // Keys are full path strings, so two snapshots are equal only when the same names exist with
    // the same kinds, contents and link targets.
    std::map<std::string, std::string> seen;
    std::error_code ec;
    // Errors land in ec instead of throwing. The first one ends the walk, so an unreadable folder
    // shortens the snapshot rather than failing the test.
    for (auto it = stdfs::recursive_directory_iterator(root, ec); it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& p = it->path();
        // The scope folder is left out and not descended into, because commands are allowed to
        // change things there.
        if (p == scope) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code e2;
        // Links are tested first because is_regular_file follows a link while is_symlink does not.
        // A link into outside is thus recorded by its target, not by what it points to.
        if (it->is_symlink(e2)) seen[p.string()] = "link " + stdfs::read_symlink(p, e2).string();
        else if (it->is_regular_file(e2)) seen[p.string()] = "file " + test::read_file(p);
        else seen[p.string()] = "folder";
    }
    return seen;
}

// Two tables share one context: registry holds the app commands and facilities the shell's fs,
// opener and dialog ones. Both are run against the same corpus paths.
class HostileInputs : public ::testing::Test, protected test::ScriptedShell {
protected:
    // The work folder gets a link to the outside folder and two dangling links whose targets do
    // not exist. A command that follows links when writing would then create or change something
    // outside, which the snapshot would catch.
    HostileInputs() {
        app::register_commands(registry, t.context, scripted);
        shell::register_facilities(facilities, t.context, scripted);
        work = t.context.folders.work;
        outside = work.parent_path() / "outside";
        stdfs::create_directories(t.context.folders.maps);
        stdfs::create_directories(outside);
        test::write_file(outside / "theirs.json", "theirs");
        test::write_file(work / "mine.json", "mine");
        stdfs::create_symlink(outside, work / "link-out");
        stdfs::create_symlink(outside / "missing.json", work / "dangling.json");
        stdfs::create_symlink(outside / "missing-dir", work / "dangling-dir");
    }

    // Each placeholder becomes an absolute path of this fixture, and text without placeholders
    // passes through unchanged. For example, {work}/../x.json becomes the work path followed by
    // /../x.json.
    std::string expand(const std::string& text) const {
        std::string p = text;
        p = replace_all(p, "{work}", work.string());
        p = replace_all(p, "{maps}", t.context.folders.maps.string());
        p = replace_all(p, "{outside}", outside.string());
        p = replace_all(p, "{linkOutName}", "link-out");
        p = replace_all(p, "{linkOut}", (work / "link-out").string());
        p = replace_all(p, "{danglingDir}", (work / "dangling-dir").string());
        p = replace_all(p, "{dangling}", (work / "dangling.json").string());
        return p;
    }

    // Runs one call and checks its answer: in time, and either done or
    // refused with a Russian text free of control characters.
    Reply checked(Registry& r, const Call& call, const std::string& kind) {
        // steady_clock is used so a change of the wall clock cannot distort the measured time.
        // Five seconds is the limit for answering at once.
        const auto t0 = std::chrono::steady_clock::now();
        Reply reply = r.run(call);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(took, std::chrono::seconds(5)) << call.name() << " " << kind;
        if (!reply.ok) {
            EXPECT_TRUE(russian(reply.error)) << call.name() << " " << kind << ": " << printable(reply.error);
            // The error must come out of printable unchanged, which means it contains nothing that
            // helper rewrites.
            EXPECT_EQ(printable(reply.error), reply.error) << call.name() << " " << kind;
        }
        return reply;
    }

    // A second table on the same pool, holding the shell facilities.
    Registry facilities{pool};
    stdfs::path work, outside;
};

}  // namespace

TEST_F(HostileInputs, NoPathWritesOutsideTheScopeOrHangs) {
    const Json c = corpus();
    // A lower bound keeps an empty or cut-short corpus from passing without testing anything.
    ASSERT_GT(c["paths"].size(), 150u);
    // The snapshot is taken before any call, so the final comparison catches creations, deletions
    // and changes anywhere outside the work folder.
    const auto before = snapshot(t.dir.path(), work);
    const std::string mine = (work / "mine.json").string();
    std::size_t refused_controls = 0;

    for (const auto& entry : c["paths"]) {
        const std::string kind = entry["kind"];
        const std::string p = expand(entry["path"]);
        // Map commands get the same text with .sqlitedb appended, so they see it as a map file
        // name.
        const std::string map = p + ".sqlitedb";
        const std::string encoded = test::percent_encoded(p);
        // f runs a facility and cmd an app command, both through checked, so every call is timed
        // and every refusal is checked.
        auto f = [&](const char* name, Json args) { return checked(facilities, Call(name, std::move(args)), kind); };
        auto cmd = [&](const char* name, Json args) { return checked(registry, Call(name, std::move(args)), kind); };

        f("fs.exists", {{"path", p}});
        f("fs.stat", {{"path", p}});
        f("fs.readDir", {{"path", p}});
        f("fs.readTextFile", {{"path", p}});
        f("fs.readFile", {{"path", p}});
        f("fs.mkdir", {{"path", p}, {"recursive", true}});
        f("fs.mkdir", {{"path", p}});
        f("fs.writeTextFile", {{"path", p}, {"data", "hostile"}});
        f("fs.writeTextFile", {{"path", p}, {"data", "hostile"}, {"append", true}});
        checked(facilities, Call::raw_body("fs.writeFile", RawBody{"hostile", {{"x-ox-path", encoded}}}), kind);
        f("fs.copyFile", {{"from", mine}, {"to", p}});
        f("fs.copyFile", {{"from", p}, {"to", (work / "copied.json").string()}});
        // moved.json is recreated on each entry, because a rename that succeeds moves it away.
        test::write_file(work / "moved.json", "moved");
        f("fs.rename", {{"from", (work / "moved.json").string()}, {"to", p}});
        f("fs.rename", {{"from", p}, {"to", (work / "renamed.json").string()}});
        f("fs.remove", {{"path", p}});
        f("opener.openPath", {{"path", p}});
        f("opener.revealItemInDir", {{"path", p}});
        // The page's own file dialog: the text as the folder, and typed as the name.
        for (const Json& args : {Json{{"folder", p}, {"name", "x.gpx"}}, Json{{"folder", work.string()}, {"name", p}}}) {
            Reply target = f("dialog.target", args);
            if (target.ok) {
                // Any target the dialog offers must itself lie inside the scope.
                EXPECT_TRUE(t.context.scope.allows(target.value["path"].get<std::string>())) << kind << " " << printable(p);
            }
        }

        cmd("save_state_atomic", {{"path", p}, {"data", "{}"}});
        checked(registry, Call::raw_body("save_state_atomic", RawBody{"{}", {{"x-ox-path", encoded}}}), kind);
        Reply opened = cmd("offline_writer_open", {{"path", map}, {"format", "osmand"}, {"zMin", 1}, {"zMax", 2}});
        // A writer that opened is closed at once, so no writer stays open into the next entry.
        if (opened.ok) cmd("offline_writer_close", {{"handle", opened.value}, {"keep", false}});
        // A port nothing listens on: a download that is let through ends at
        // once, without leaving the machine.
        cmd("download_offline_map", {{"request", {{"path", map}, {"urlTemplate", "http://127.0.0.1:9/{z}/{x}/{y}.png"},
                                                  {"format", "osmand"}, {"zMin", 1}, {"zMax", 1},
                                                  {"ranges", {{{"z", 1}, {"xMin", 0}, {"xMax", 0}, {"yMin", 0}, {"yMax", 0}}}},
                                                  {"total", 1}}}});
        cmd("inspect_offline_map", {{"path", map}});
        cmd("read_offline_tile", {{"path", map}, {"x", 0}, {"y", 0}, {"z", 1}});
        cmd("offline_map_outline", {{"path", map}});
        // The same text is also tried as a map id for the three commands that take one.
        for (const char* id_command : {"oxmaps_places", "oxmaps_delete", "oxmaps_cancel"}) cmd(id_command, {{"id", p}});

        // Only entries whose kind starts with control- are counted, and only when the write is
        // refused with the control-character message. rfind(x, 0) == 0 is a starts-with test.
        if (kind.rfind("control-", 0) == 0) {
            Reply r = f("fs.writeTextFile", {{"path", p}, {"data", "x"}});
            refused_controls += r.error.rfind("Путь содержит недопустимый управляющий символ", 0) == 0;
        }
    }
    // This pins the number of control-kind refusals. A control entry that slips through, or a
    // change to the corpus, shows up here.
    EXPECT_EQ(refused_controls, 33u * 5);
    EXPECT_EQ(snapshot(t.dir.path(), work), before);
    // Two fixed absolute paths outside the test folder are checked as well, since the snapshot
    // covers only the test folder.
    EXPECT_FALSE(stdfs::exists("/tmp/oxd-hostile-x.json"));
    EXPECT_FALSE(stdfs::exists("/etc/oxd-hostile-x.json"));
    EXPECT_EQ(test::read_file(outside / "theirs.json"), "theirs");
}

TEST_F(HostileInputs, TheViewerOpensOnlyAllowedHostsInTheFormItChecked) {
    const Json c = corpus();
    ASSERT_GT(c["urls"].size(), 100u);
    // The allowed hosts are read from the settings list at /viewer/allowedHosts.
    const auto allowed = t.context.settings.list("/viewer/allowedHosts");
    std::vector<std::string> expected_opened;
    for (const auto& entry : c["urls"]) {
        const std::string kind = entry["kind"];
        const std::string url = entry["url"];
        std::string loaded, error;
        try {
            // check_viewer_url either returns the address the window would load or throws
            // CommandError with the reason.
            loaded = shell::check_viewer_url(url, allowed);
        } catch (const CommandError& e) {
            error = e.what();
        }
        if (!error.empty()) {
            // The corpus marks each address as accepted or not, and a refusal must match that
            // mark.
            EXPECT_FALSE(entry["accepted"].get<bool>()) << kind << ": " << printable(url) << " → " << error;
            EXPECT_TRUE(russian(error)) << kind;
        } else {
            EXPECT_TRUE(entry["accepted"].get<bool>()) << kind << ": " << printable(url) << " → " << loaded;
            // What the window loads reads the same to every parser and checks
            // to itself.
            EXPECT_EQ(printable(loaded), loaded) << kind;
            // The loaded text must contain no space, backslash, @, double quote or angle bracket.
            EXPECT_EQ(loaded.find_first_of(" \\@\"<>"), std::string::npos) << kind << ": " << loaded;
            auto parsed = parse_url(loaded);
            ASSERT_TRUE(parsed) << loaded;
            EXPECT_TRUE(shell::viewer_host_allowed(parsed->host, allowed)) << loaded;
            // Checking the loaded form a second time must return it unchanged.
            EXPECT_EQ(shell::check_viewer_url(loaded, allowed), loaded);
            expected_opened.push_back(loaded);
        }
        // The command gets the original corpus text, and its success must agree with the direct
        // check above.
        Reply r = checked(registry, Call("open_map_viewer", {{"url", url}, {"title", "x"}}), kind);
        EXPECT_EQ(r.ok, error.empty()) << kind;
    }
    std::vector<std::string> opened;
    for (const auto& o : scripted.opened()) opened.push_back(o["target"]);
    // The shell must have been asked to open exactly the checked forms, in corpus order, not the
    // raw texts where these differ.
    EXPECT_EQ(opened, expected_opened);
}
