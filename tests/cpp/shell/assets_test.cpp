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
    EXPECT_EQ(asset_count(), files + std::size(vendor));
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
