/*
 * Checks Scope::allows against one root and one granted file. Paths under the root pass even when
 * they do not exist yet, and so do paths whose .. stays inside the root. Leaving the root through
 * .., through a symlink or into a sibling that merely shares the root's name as a prefix is
 * refused. So are a neighbour of the granted file, a relative path and an empty path.
 */
#include "core/scope.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace oxd;
namespace stdfs = std::filesystem;

TEST(Scope, AllowsRootsAndGrantsButNothingThatClimbsOut) {
    test::TempDir dir;
    const auto work = dir / "Orvex";
    stdfs::create_directories(work / "maps");
    stdfs::create_directories(dir / "elsewhere");
    // The link sits inside the root but points outside it, so allows must judge where a path
    // leads, not how it is spelled.
    stdfs::create_symlink(dir / "elsewhere", work / "escape");
    Scope scope;
    scope.add_root(work);
    scope.grant(dir / "picked" / "area.sqlitedb");

    const std::pair<stdfs::path, bool> cases[] = {
        {work, true},
        {work / "session.json", true},
        {work / "maps" / "new" / "a.sqlitedb", true},
        {work / "maps" / ".." / "session.json", true},
        {work / ".." / "x", false},
        {dir / "Orvex2" / "x", false},
        {work / "escape" / "x", false},
        {dir / "picked" / "area.sqlitedb", true},
        {dir / "picked" / "other.sqlitedb", false},
        {"relative/path", false},
        {"", false},
    };
    for (const auto& [path, allowed] : cases) EXPECT_EQ(scope.allows(path), allowed) << path;
}
