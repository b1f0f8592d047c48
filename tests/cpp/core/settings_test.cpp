/*
 * Checks that Settings::load lays an overlay file over the built-in defaults, that a broken or
 * missing overlay throws, and that redact masks key values in text. The overlay replaces single
 * values but merges objects, so keys it leaves out keep their defaults.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace oxd;

TEST(Settings, AnOverlayFileReplacesValuesAndMergesObjects) {
    test::TempDir dir;
    test::write_file(dir / "test.json", R"({"hosts": {"appServer": "http://127.0.0.1:9000"}, "keys": {"thunderforest": "k-123"}})");
    Settings s = Settings::load(default_settings_text(), (dir / "test.json").string());
    EXPECT_EQ(s.text("/hosts/appServer"), "http://127.0.0.1:9000");
    EXPECT_FALSE(s.text("/hosts/mapServer").empty()) << "a neighbour of an overlaid key must survive";
    EXPECT_EQ(s.text("/version"), "0.9.44");
    // text returns its second argument when the pointer names no key.
    EXPECT_EQ(s.text("/no/such/key", "fallback"), "fallback");
    EXPECT_FALSE(s.list("/viewer/allowedHosts").empty());
}

TEST(Settings, ABrokenOverlayIsAnErrorNotASilentDefault) {
    test::TempDir dir;
    test::write_file(dir / "broken.json", "{hosts:");
    test::write_file(dir / "array.json", "[]");
    // Nested past any use: refused before it is merged (a recursive copy).
    test::write_file(dir / "deep.json", "{\"hosts\": {\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}}");
    EXPECT_THROW(Settings::load(default_settings_text(), (dir / "broken.json").string()), std::runtime_error);
    // An overlay whose top level is an array rather than an object is refused.
    EXPECT_THROW(Settings::load(default_settings_text(), (dir / "array.json").string()), std::runtime_error);
    EXPECT_THROW(Settings::load(default_settings_text(), (dir / "deep.json").string()), std::runtime_error);
    // A missing overlay file throws as well; the defaults are not used in its place.
    EXPECT_THROW(Settings::load(default_settings_text(), (dir / "missing.json").string()), std::runtime_error);
}

TEST(Settings, KeysNeverReachATextThatIsRedacted) {
    // Every occurrence of every key value is masked, including each entry of a list of keys.
    Settings s(nlohmann::json{{"keys", {{"thunderforest", "abc123"}, {"empty", ""}, {"list", {"k1", "k2"}}}}});
    EXPECT_EQ(s.redact("GET https://tile.example/a/1/2/3.png?apikey=abc123&x=abc123"),
              "GET https://tile.example/a/1/2/3.png?apikey=***&x=***");
    EXPECT_EQ(s.redact("k1 and k2"), "*** and ***");
    EXPECT_EQ(s.redact("nothing secret"), "nothing secret");
}
