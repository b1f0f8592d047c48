#include "stylepack/style_packs.h"

#include <gtest/gtest.h>

#include <future>

#include "core/command_error.h"
#include "core/sha256.h"
#include "support/error_of.h"
#include "support/fake_map_server.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"

using namespace oxd;
using namespace oxd::stylepack;
using nlohmann::json;

namespace {

const std::filesystem::path kCorpus = OXD_HOSTILE_DIR;

json file_entry(const std::string& bytes) { return {{"sha256", sha256_hex(bytes)}, {"size", bytes.size()}}; }

const std::string kBuiltin = json{{"version", 19}, {"files", json::object()}, {"themes", {{{"id", "normal"}}}}}.dump();

class StylePackTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::FakeMapServer server;
    test::RecordingEvents events;
    std::filesystem::path store = dir / "stylepack";

    std::unique_ptr<StylePacks> packs(const std::string& app_version = "1.0", const std::string& builtin = kBuiltin) {
        return std::make_unique<StylePacks>(store, builtin, app_version, vector::MapServer(server.base()), &events);
    }

    // Publishes pack `version` with the given files on the server.
    json publish(int version, const std::map<std::string, std::string>& files, json extra = json::object()) {
        json manifest = {{"version", version}, {"files", json::object()}, {"themes", {{{"id", "v" + std::to_string(version)}}}}};
        for (const auto& [path, bytes] : files) {
            manifest["files"][path] = file_entry(bytes);
            server.put("style/" + path, bytes);
        }
        manifest.update(extra);
        server.put("style/manifest.json", manifest.dump());
        return manifest;
    }
};

}  // namespace

TEST(StylePackManifest, BrokenRulesRejectTheWholeManifest) {
    auto with_files = [](json files) { return json{{"version", 20}, {"files", files}}.dump(); };
    const std::string sha(64, 'A');
    json many = json::object();
    for (int i = 0; i < 513; ++i) many["f" + std::to_string(i) + ".json"] = {{"sha256", sha}, {"size", 1}};
    json most = many;
    most.erase("f0.json");
    json heavy = json::object();
    for (int i = 0; i < 4; ++i) heavy["h" + std::to_string(i)] = {{"sha256", sha}, {"size", kMaxFileSize}};
    json heavier = heavy;
    heavier["last"] = {{"sha256", sha}, {"size", 1}};
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {with_files(json::object()), true},
        {with_files(most), true},
        {with_files(many), false},
        {with_files({{"a.png", {{"sha256", sha}, {"size", kMaxFileSize}}}}), true},
        {with_files({{"a.png", {{"sha256", sha}, {"size", kMaxFileSize + 1}}}}), false},
        {with_files(heavy), true},
        {with_files(heavier), false},
        {with_files({{"../x.json", {{"sha256", sha}, {"size", 1}}}}), false},
        {with_files({{"a/.x.json", {{"sha256", sha}, {"size", 1}}}}), false},
        {with_files({{"a.json", {{"sha256", sha.substr(2)}, {"size", 1}}}}), false},
        {with_files({{"a.json", {{"sha256", sha}, {"size", -1}}}}), false},
        {with_files({{"a.json", {{"sha256", sha}}}}), false},
        {R"({"version": -1, "files": {}})", false},
        {R"({"version": "20", "files": {}})", false},
        {R"({"version": 20})", false},
        {R"({"version": 20, "files": {}, "themes": {}})", false},
        {R"({"version": 20, "files": {}, "minDesktopVersion": 3})", true},
        {"{\"version\": 20, \"files\": {}, \"x\": \"\xff\"}", false},
        {"[]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_manifest(c.text).has_value(), c.valid) << c.text.substr(0, 120);
    EXPECT_EQ(parse_manifest(with_files({{"a.json", {{"sha256", sha}, {"size", 1}}}}))->files.at("a.json").sha256,
              std::string(64, 'a'));
}

TEST(StylePackManifest, DottedVersionsCompareNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    for (const Case& c : {Case{"1.9.5", "1.10", true}, Case{"1.10", "1.10", false}, Case{"1.10.0", "1.10", false},
                          Case{"1.10", "1.10.1", true}, Case{"2", "1.99", false}, Case{"0.9.44", "0.10", true}}) {
        EXPECT_EQ(version_less(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

TEST_F(StylePackTest, ANewerPackIsInstalledAndActivated) {
    auto p = packs();
    EXPECT_EQ(p->info(), json({{"version", 19}, {"themes", {{{"id", "normal"}}}}, {"fromServer", false}, {"activated", false}}));
    publish(20, {{"style-liberty.json", "{\"v\":20}"}, {"sprites/a@2x.png", "png"}});
    auto result = p->check();
    EXPECT_EQ(result, json({{"version", 20}, {"themes", {{{"id", "v20"}}}}, {"fromServer", true}, {"activated", true}}));
    EXPECT_EQ(test::read_file(store / "current"), "20");
    EXPECT_EQ(test::read_file(store / "v20" / "sprites/a@2x.png"), "png");
    EXPECT_TRUE(std::filesystem::exists(store / "v20" / "manifest.json"));
    EXPECT_FALSE(std::filesystem::exists(store / "staging-v20"));
    EXPECT_FALSE(std::filesystem::exists(store / "current.tmp"));
    EXPECT_EQ(p->active_dir(), store / "v20");
    EXPECT_EQ(events.phases("oxmaps-stylepack"), (std::vector<std::string>{"start", "done"}));
    EXPECT_EQ(events.payloads("oxmaps-stylepack")[0]["version"], 20);

    // The same version again installs nothing.
    EXPECT_EQ(p->check()["activated"], false);
    EXPECT_EQ(server.requests("style/style-liberty.json"), 1);

    // A restart picks the installed pack.
    EXPECT_EQ(packs()->info()["version"], 20);
}

TEST_F(StylePackTest, UnchangedFilesAreCopiedAndOldPacksCleared) {
    auto p = packs();
    publish(20, {{"same.json", "kept"}, {"old.json", "old"}});
    p->check();
    std::filesystem::create_directories(store / "staging-v7");  // a leftover of an interrupted check
    publish(21, {{"same.json", "kept"}, {"new.json", "new"}});
    EXPECT_EQ(p->check()["version"], 21);
    EXPECT_EQ(server.requests("style/same.json"), 1);
    EXPECT_EQ(server.requests("style/new.json"), 1);
    EXPECT_EQ(test::read_file(store / "v21" / "same.json"), "kept");
    EXPECT_FALSE(std::filesystem::exists(store / "v21" / "old.json"));
    EXPECT_FALSE(std::filesystem::exists(store / "v20"));
    EXPECT_FALSE(std::filesystem::exists(store / "staging-v7"));

    // A copy whose bytes went bad on disk is downloaded again.
    test::write_file(store / "v21" / "same.json", "rotten");
    publish(22, {{"same.json", "kept"}});
    p->check();
    EXPECT_EQ(server.requests("style/same.json"), 2);
    EXPECT_EQ(test::read_file(store / "v22" / "same.json"), "kept");
}

TEST_F(StylePackTest, AFailedCheckLeavesThePreviousPackInUse) {
    auto p = packs();
    publish(20, {{"a.json", "a"}});
    p->check();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"a wrong digest",
         [&] {
             publish(21, {{"a.json", "a"}, {"b.json", "b"}});
             server.put("style/b.json", "B");
         },
         "b.json: контрольная сумма не совпала"},
        {"a longer file",
         [&] {
             publish(21, {{"b.json", "b"}});
             server.put("style/b.json", "bb");
         },
         "b.json: файл больше заявленного"},
        {"an empty file that is not",
         [&] {
             publish(21, {{"e.json", ""}});
             server.put("style/e.json", std::string(4 << 20, 'x'));
         },
         "e.json: файл больше заявленного"},
        {"a missing file",
         [&] {
             publish(21, {{"b.json", "b"}});
             server.remove("style/b.json");
         },
         "b.json: HTTP 404"},
        {"a broken manifest", [&] { server.put("style/manifest.json", "{\"version\": 21, \"files\": {\"../a\": 1}}"); },
         "манифест пакета повреждён"},
        {"a huge manifest", [&] { server.put("style/manifest.json", std::string(1000001, ' ')); },
         "файл больше заявленного"},
        {"no manifest", [&] { server.remove("style/manifest.json"); }, "нет связи с сервером стиля: HTTP 404"},
        {"a manifest nested deep",
         [&] { server.put("style/manifest.json", test::read_file(kCorpus / "json" / "deep-manifest.json")); },
         "манифест пакета отклонён: документ JSON вложен глубже 64 уровней"},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(test::error_of([&] { p->check(); }), c.error) << c.what;
        EXPECT_EQ(p->info()["version"], 20) << c.what;
        EXPECT_EQ(test::read_file(store / "current"), "20") << c.what;
        EXPECT_FALSE(std::filesystem::exists(store / "staging-v21")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(store / "v21")) << c.what;
    }
    StylePacks offline(store, kBuiltin, "1.0", vector::MapServer("http://127.0.0.1:1"), &events);
    EXPECT_EQ(test::error_of([&] { offline.check(); }).rfind("нет связи с сервером стиля: ", 0), 0u);
}

TEST_F(StylePackTest, APackForANewerProgramWaits) {
    for (const auto& [app, installs] : std::vector<std::pair<std::string, bool>>{{"1.9.5", false}, {"1.10", true}, {"1.10.0", true}}) {
        std::filesystem::remove_all(store);
        publish(20, {{"a.json", "a"}}, {{"minDesktopVersion", "1.10"}});
        auto result = packs(app)->check();
        EXPECT_EQ(result["activated"], installs) << app;
        EXPECT_EQ(result["version"], installs ? 20 : 19) << app;
    }
}

TEST_F(StylePackTest, StartUpUsesOnlyADownloadedPackNewerThanTheBuiltIn) {
    struct Case {
        const char* current;
        int version;
        int active;
    };
    for (const Case& c : {Case{"20", 20, 20}, Case{"18", 18, 19}, Case{"19", 19, 19}, Case{"x", 20, 19}}) {
        std::filesystem::remove_all(store);
        test::write_file(store / "current", c.current);
        test::write_file(store / ("v" + std::to_string(c.version)) / "manifest.json",
                         json{{"version", c.version}, {"files", json::object()}}.dump());
        auto p = packs();
        EXPECT_EQ(p->info()["version"], c.active) << c.current;
        EXPECT_EQ(p->info()["fromServer"], c.active != 19) << c.current;
    }
    // A stored manifest nested deep is refused unread: the built-in pack stays.
    std::filesystem::remove_all(store);
    test::write_file(store / "current", "20");
    test::write_file(store / "v20" / "manifest.json", test::read_file(kCorpus / "json" / "deep-manifest.json"));
    EXPECT_EQ(packs()->info()["version"], 19);
}

TEST_F(StylePackTest, OneCheckAtATimeAndOnlyWithABuiltInPack) {
    auto p = packs();
    publish(20, {{"a.json", std::string(200000, 'a')}});
    server.piece_delay_ms = 20;
    auto first = std::async(std::launch::async, [&] { return test::error_of([&] { p->check(); }); });
    while (server.requests("style/a.json") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(test::error_of([&] { p->check(); }), "проверка уже идёт");
    EXPECT_EQ(first.get(), "");
    server.piece_delay_ms = 0;

    auto broken = packs("1.0", "not json");
    EXPECT_EQ(test::error_of([&] { broken->info(); }), "пакет стиля не инициализирован");
    EXPECT_EQ(test::error_of([&] { broken->check(); }), "пакет стиля не инициализирован");
}
