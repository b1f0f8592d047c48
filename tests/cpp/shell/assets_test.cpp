#include "shell/common/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/temp_dir.h"

using namespace oxd::shell;

TEST(Assets, EveryUiFileIsServedAsItStandsOnDisk) {
    const std::filesystem::path ui = OXD_SOURCE_DIR "/ui";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        auto rel = std::filesystem::relative(entry.path(), ui).generic_string();
        auto asset = find_asset(rel);
        ASSERT_TRUE(asset) << rel;
        EXPECT_EQ(asset->body, oxd::test::read_file(entry.path())) << rel;
    }
    // Vendor libraries are packed from their npm folders under "vendor/".
    const std::filesystem::path maplibre = OXD_SOURCE_DIR "/node_modules/maplibre-gl/dist";
    const std::set<std::string> packed_types = {".js", ".css", ".map", ".json", ".txt"};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(maplibre)) {
        if (!entry.is_regular_file() || packed_types.count(entry.path().extension().string()) == 0) continue;
        ++files;
        auto rel = "vendor/maplibre-gl/" + std::filesystem::relative(entry.path(), maplibre).generic_string();
        ASSERT_TRUE(find_asset(rel)) << rel;
    }
    EXPECT_EQ(asset_count(), files);
}

TEST(Assets, TypesComeFromTheExtensionAndStrangePathsFindNothing) {
    EXPECT_EQ(find_asset("")->path, "index.html");
    EXPECT_EQ(find_asset("/index.html")->mime, "text/html; charset=utf-8");
    EXPECT_EQ(find_asset("js/backend.js")->mime, "text/javascript; charset=utf-8");
    EXPECT_EQ(find_asset("css/app.css")->mime, "text/css; charset=utf-8");
    for (const char* path : {"missing.html", "../CMakeLists.txt", "js/../../README.md", "JS/backend.js", "index.html/"}) {
        EXPECT_FALSE(find_asset(path)) << path;
    }
}
