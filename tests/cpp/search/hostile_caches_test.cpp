// Cache files next to an area, made to write past a record or overflow a
// reader's stack (tests/fixtures/hostile/make-json-docs.js): each is refused
// and costs a rebuild, nothing more. Run under the sanitizer build to see a
// write past a record that the result alone would not show.
#include <gtest/gtest.h>

#include <set>

#include "search/address_index.h"
#include "search/area_cache.h"
#include "support/temp_dir.h"

using namespace oxd;
using namespace oxd::search;

namespace {

const std::filesystem::path kCorpus = OXD_HOSTILE_DIR;

std::set<std::string> files_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().front() != '.') names.insert(entry.path().filename().string());
    }
    return names;
}

}  // namespace

TEST(HostileCaches, AddressCachesWithWrongRecordsOrDeepNestingAreRefused) {
    const std::set<std::string> refused = {"five-number-street.addr.json", "many-number-street.addr.json",
                                           "six-number-house.addr.json", "deep-streets.addr.json", "deep-head.addr.json"};
    EXPECT_EQ(files_in(kCorpus / "address"), refused) << "a file of the corpus has no row here";
    for (const auto& name : refused) {
        const auto text = read_cache_text(kCorpus / "address" / name);
        ASSERT_TRUE(text) << name;
        // Written for a database of size 1 and time 1: only the records can fail.
        EXPECT_FALSE(index_from_cache(*text, 1, 1)) << name;
    }
}

TEST(HostileCaches, DeepDocumentsAreNotReadAsCaches) {
    for (const char* name : {"deep-catalogue.json", "deep-catalogue-objects.json", "catalogue-65-levels.json"}) {
        EXPECT_FALSE(read_cache_json(kCorpus / "json" / name)) << name;
    }
    // At the bound, and with brackets only inside strings: read.
    for (const char* name : {"catalogue-64-levels.json", "brackets-in-strings.json"}) {
        EXPECT_TRUE(read_cache_json(kCorpus / "json" / name)) << name;
    }
}
