/*
 * Checks that OutsideDatabase opens a SQLite file under a time limit per step and a size limit per
 * value. It must also refuse writes, attaches and extensions, and require_tables must turn down
 * tables that are not plain tables. The helper run prepares a statement and steps it to its end.
 * It records the SQLite error text, whether hit_outside_limit counts that error as a limit, and
 * the time taken.
 */
#include "core/outside_database.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

using namespace oxd;
using namespace std::chrono_literals;

namespace {

// Records what one statement did: its error text, whether the error came from a limit, and the
// elapsed wall time.
struct Outcome {
    std::string error;  // empty: the statement finished
    bool limit = false;
    std::chrono::milliseconds took{0};
};

// Times the prepare and every step together, so a statement stopped at either point shows up in
// took.
Outcome run(OutsideDatabase& db, const std::string& sql) {
    Outcome o;
    const auto began = std::chrono::steady_clock::now();
    try {
        SQLite::Statement q(db, sql);
        while (q.executeStep()) {
        }
    } catch (const SQLite::Exception& e) {
        o.error = e.what();
        // limit separates errors caused by the time or size limits from other refusals, such as
        // the write to a read-only file.
        o.limit = hit_outside_limit(e);
    }
    o.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    return o;
}

}  // namespace

// Whatever a file's schema makes the program run, the statement ends soon and
// no value grows past the limit.
TEST(OutsideDatabase, StatementsEndWithinTheirTimeAndValuesWithinTheirSize) {
    test::TempDir dir;
    {
        SQLite::Database made((dir / "plain.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        made.exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3);");
    }
    OutsideDatabaseLimits limits;
    limits.statement_time = 300ms;
    // 1 << 20 is 1,048,576 bytes: randomblob(2000000) is over it and fails, while
    // zeroblob(1000000) fits and its row query succeeds.
    limits.max_value_bytes = 1 << 20;
    OutsideDatabase db(dir / "plain.db", limits);

    // A recursive CTE with no end condition, which only the time limit can stop.
    const std::string endless = "WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM c) ";
    struct Case {
        std::string sql;
        std::string error;
        bool limit;
    };
    const Case cases[] = {
        {endless + "SELECT COUNT(*) FROM c", "interrupted", true},
        {"SELECT zeroblob(900000000)", "string or blob too big", true},
        {"SELECT randomblob(2000000)", "string or blob too big", true},
        {"SELECT length(zeroblob(1000000)), n FROM t", "", false},
        {"ATTACH 'other.db' AS other", "too many attached databases - max 0", false},
        {"SELECT load_extension('libm.so.6')", "not authorized", false},
        {"INSERT INTO t VALUES (4)", "attempt to write a readonly database", false},
    };
    for (const auto& c : cases) {
        const Outcome o = run(db, c.sql);
        EXPECT_EQ(o.error, c.error) << c.sql;
        EXPECT_EQ(o.limit, c.limit) << c.sql;
        // Every case, refused or not, must return well within 2 seconds, while the time limit is
        // 300 ms.
        EXPECT_LT(o.took, 2s) << c.sql;
    }
    // The clock starts anew with every statement and every row: a slow
    // reader of many rows is not cut short.
    SQLite::Statement rows(db, "SELECT n FROM t");
    int sum = 0;
    while (rows.executeStep()) {
        sum += rows.getColumn(0).getInt();
        // Three rows with 200 ms between steps take about 600 ms in all, past the 300 ms limit,
        // yet each step alone stays under it; the sum 1 + 2 + 3 = 6 shows that every row arrived.
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(sum, 6);
}

TEST(OutsideDatabase, TheTablesReadMustBePlainTables) {
    test::TempDir dir;
    struct Case {
        const char* schema;
        std::string refused;  // empty: accepted
    };
    const Case cases[] = {
        {"CREATE TABLE tiles (a INTEGER); CREATE TABLE metadata (name TEXT, value TEXT);", ""},
        {"CREATE TABLE TILES (a INTEGER);", ""},
        {"CREATE TABLE other (a INTEGER);", ""},  // absent tables are the reader's to report
        {"CREATE TABLE tiles (a INTEGER, b INTEGER AS (a * 2) STORED);", ""},
        {"CREATE TABLE t (a INTEGER); CREATE VIEW tiles AS SELECT a FROM t;", "tiles: view"},
        {"CREATE TABLE tiles (a INTEGER); CREATE VIEW Metadata AS SELECT 1 AS name, 2 AS value;", "metadata: view"},
        {"CREATE VIRTUAL TABLE tiles USING fts5(a);", "tiles: virtual table"},
        {"CREATE VIRTUAL TABLE tiles USING rtree(id, x0, x1);", "tiles: virtual table"},
        {"CREATE TABLE tiles (a INTEGER, b BLOB AS (zeroblob(900000000)) VIRTUAL);", "tiles: computed columns"},
        {"CREATE TABLE t (a INTEGER); CREATE INDEX tiles ON t (a);", "tiles: index"},
    };
    // Each schema gets its own file, case0.db, case1.db and so on, so no case sees another case's
    // tables.
    int i = 0;
    for (const auto& c : cases) {
        const auto path = dir / ("case" + std::to_string(i++) + ".db");
        {
            SQLite::Database made(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            made.exec(c.schema);
        }
        OutsideDatabase db(path);
        std::string refused;
        try {
            // Table names are matched without regard to case: TILES passes, and a view named
            // Metadata is refused as metadata.
            db.require_tables({"tiles", "metadata"});
        } catch (const OutsideDatabaseRefused& e) {
            refused = e.what();
        }
        // The refusal text names the table and what it is instead, such as tiles: view; a stored
        // generated column passes while a virtual one is refused.
        EXPECT_EQ(refused, c.refused) << c.schema;
    }
}
