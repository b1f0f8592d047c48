#include "shell/common/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

using namespace oxd::shell;

TEST(Assets, EveryUiFileIsServedAsItStandsOnDisk) {
    const std::filesystem::path ui = OXD_SOURCE_DIR "/ui";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
        if (!entry.is_regular_file()) continue;
        auto rel = std::filesystem::relative(entry.path(), ui).generic_string();
        // Notes for the developers beside the page are not part of it.
        if (entry.path().extension() == ".md") {
            EXPECT_FALSE(find_asset(rel)) << rel;
            continue;
        }
        ++files;
        auto asset = find_asset(rel);
        ASSERT_TRUE(asset) << rel;
        // The start page is rewritten to load the joined files below.
        if (rel != "index.html") {
            EXPECT_EQ(asset->body, oxd::test::read_file(entry.path())) << rel;
        }
    }
    // The style pack's sprite sheets, glyph ranges and manifest are made by the build and join it under vector/.
    const std::filesystem::path pack = OXD_STYLEPACK_DIR;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(pack)) {
        if (!entry.is_regular_file()) continue;
        const auto rel = "vector/" + std::filesystem::relative(entry.path(), pack).generic_string();
        ++files;
        auto asset = find_asset(rel);
        ASSERT_TRUE(asset) << rel;
        EXPECT_EQ(asset->body, oxd::test::read_file(entry.path())) << rel;
    }
    // Beside ui/ the table carries only the vendor files the page loads.
    const struct { const char* path; const char* mime; } vendor[] = {
        {"vendor/leaflet/leaflet.js", "text/javascript; charset=utf-8"},
        {"vendor/leaflet/leaflet.css", "text/css; charset=utf-8"},
        {"vendor/leaflet/images/layers.png", "image/png"},
        {"vendor/leaflet/images/layers-2x.png", "image/png"},
        {"vendor/leaflet/images/marker-icon.png", "image/png"},
        {"vendor/leaflet/images/marker-icon-2x.png", "image/png"},
        {"vendor/leaflet/images/marker-shadow.png", "image/png"},
        {"vendor/maplibre-gl/maplibre-gl.js", "text/javascript; charset=utf-8"},
        {"vendor/maplibre-gl/maplibre-gl.css", "text/css; charset=utf-8"},
        {"vendor/maplibre-gl-leaflet/leaflet-maplibre-gl.js", "text/javascript; charset=utf-8"},
        {"vendor/chart.js/chart.umd.js", "text/javascript; charset=utf-8"},
        {"vendor/chartjs-plugin-annotation/chartjs-plugin-annotation.min.js", "text/javascript; charset=utf-8"},
        {"vendor/sql.js/sql-wasm.js", "text/javascript; charset=utf-8"},
        {"vendor/sql.js/sql-wasm.wasm", "application/wasm"},
    };
    for (const auto& v : vendor) {
        auto asset = find_asset(v.path);
        ASSERT_TRUE(asset) << v.path;
        EXPECT_EQ(asset->mime, v.mime) << v.path;
        EXPECT_FALSE(asset->body.empty()) << v.path;
    }
    EXPECT_EQ(find_asset("vendor/sql.js/sql-wasm.wasm")->body.substr(0, 4), std::string("\0asm", 4));
    // The start page's scripts and style sheets, each joined into one file.
    EXPECT_EQ(asset_count(), files + std::size(vendor) + 2);
}

TEST(Assets, TheStartPageLoadsItsScriptsAndStylesAsOneFileEach) {
    const std::string page = find_asset("index.html")->body;
    const std::string script = find_asset("js/page.bundle.js")->body;
    const std::string style = find_asset("css/page.bundle.css")->body;
    EXPECT_NE(page.find("<script src=\"js/page.bundle.js\"></script>"), std::string::npos);
    EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"css/page.bundle.css\">"), std::string::npos);
    // The theme is set before any style applies, so its script stays in the head.
    EXPECT_LT(page.find("js/theme-boot.js"), page.find("css/page.bundle.css"));
    for (const char* gone : {"js/app.js\"", "vendor/leaflet/leaflet.js\"", "css/app.css\""}) {
        EXPECT_EQ(page.find(gone), std::string::npos) << gone;
    }
    // In the order the page named them: the map library before the map, the
    // start-up last.
    const auto library = script.find(find_asset("vendor/leaflet/leaflet.js")->body.substr(0, 400));
    const auto map = script.find(find_asset("js/map/ox-map.js")->body.substr(0, 400));
    const auto startup = script.find(find_asset("js/app.js")->body.substr(0, 400));
    ASSERT_NE(library, std::string::npos);
    ASSERT_NE(map, std::string::npos);
    ASSERT_NE(startup, std::string::npos);
    EXPECT_LT(library, map);
    EXPECT_LT(map, startup);
    EXPECT_NE(style.find("url(../vendor/leaflet/images/layers.png)"), std::string::npos);
    EXPECT_EQ(find_packed_asset("js/page.bundle.js")->size, script.size());
}

TEST(Assets, TypesComeFromTheExtensionAndStrangePathsFindNothing) {
    EXPECT_EQ(find_asset("")->path, "index.html");
    EXPECT_EQ(find_asset("/index.html")->mime, "text/html; charset=utf-8");
    EXPECT_EQ(find_asset("js/shell/backend.js")->mime, "text/javascript; charset=utf-8");
    EXPECT_EQ(find_asset("css/app.css")->mime, "text/css; charset=utf-8");
    for (const char* path : {"missing.html", "../CMakeLists.txt", "js/../../README.md", "JS/shell/backend.js", "index.html/"}) {
        EXPECT_FALSE(find_asset(path)) << path;
    }
}
