// Catalogues nested deep enough to overflow a recursive walk
// (tests/fixtures/hostile/make-json-docs.js): from the server they are
// refused before they are kept; a kept copy is set aside, so a program
// started again while the server is away does not read it again.
#include <gtest/gtest.h>

#include "core/command_error.h"
#include "support/error_of.h"
#include "support/fake_map_server.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "vector/vector_maps.h"

using namespace oxd;
using namespace oxd::vector;

namespace {

const std::filesystem::path kCorpus = OXD_HOSTILE_DIR;
const std::string kDeep = "каталог отклонён: документ JSON вложен глубже 64 уровней";
const char* const kDeepCatalogues[] = {"deep-catalogue.json", "deep-catalogue-objects.json", "catalogue-65-levels.json"};

// What a door does with a command's answer before it leaves.
std::string answer_text(VectorMaps& maps) { return maps.catalogue().dump(); }

}  // namespace

TEST(HostileCatalogues, ADeepCatalogueIsRefusedAndTheLastGoodCopyStays) {
    for (const char* name : kDeepCatalogues) {
        test::TempDir dir;
        test::FakeMapServer server;
        test::RecordingEvents events;
        const std::string deep = test::read_file(kCorpus / "json" / name);
        server.put("maps.json", deep);
        VectorMaps maps(dir.path(), MapServer(server.base() + "/"), &events);
        EXPECT_EQ(test::error_of([&] { answer_text(maps); }), kDeep) << name;
        EXPECT_FALSE(std::filesystem::exists(dir / "catalog.json")) << name;

        server.put("maps.json", R"({"maps": [{"id": "a"}]})");
        answer_text(maps);
        server.put("maps.json", deep);
        auto cached = maps.catalogue();
        EXPECT_EQ(cached["fromCache"], true) << name;
        EXPECT_EQ(cached["catalog"]["maps"][0]["id"], "a") << name;
    }
    // At the bound it is an ordinary catalogue.
    test::TempDir dir;
    test::FakeMapServer server;
    test::RecordingEvents events;
    server.put("maps.json", test::read_file(kCorpus / "json" / "catalogue-64-levels.json"));
    VectorMaps maps(dir.path(), MapServer(server.base() + "/"), &events);
    EXPECT_EQ(maps.catalogue()["fromCache"], false);
}

// A copy kept by an earlier version (or put there by hand) while the server
// is down: refused, set aside, and the next start does not meet it again.
TEST(HostileCatalogues, ADeepKeptCopyIsSetAsideAndTheNextStartGoesOn) {
    for (const char* name : kDeepCatalogues) {
        test::TempDir dir;
        test::RecordingEvents events;
        const std::string deep = test::read_file(kCorpus / "json" / name);
        test::write_file(dir / "catalog.json", deep);
        for (int start = 0; start < 2; ++start) {
            VectorMaps maps(dir.path(), MapServer("http://127.0.0.1:1/"), &events);
            EXPECT_EQ(test::error_of([&] { answer_text(maps); }).rfind("нет связи с сервером карт: ", 0), 0u) << name;
            EXPECT_FALSE(std::filesystem::exists(dir / "catalog.json")) << name << ", start " << start;
        }
        EXPECT_EQ(test::read_file(dir / "catalog.json.refused"), deep) << name;
    }
}
