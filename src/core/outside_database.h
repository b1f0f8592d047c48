#pragma once
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

namespace oxd {

// A file that is SQLite but not a plain database of tables: a table the
// program reads is a view, a virtual table or computes its columns on read.
// Callers answer with their own "not a map" text.
class OutsideDatabaseRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OutsideDatabaseLimits {
    // Longest a statement may work before its first row or between two rows
    // before it is interrupted.
    std::chrono::milliseconds statement_time{10000};
    // Longest string or blob a statement may read or make: above every tile
    // the program accepts, far below what a crafted file could ask for.
    int max_value_bytes = 32 * 1024 * 1024;
    int busy_timeout_ms = 2000;
    bool no_mutex = false;  // the connection is used by one thread at a time
};

// A read-only connection to an SQLite file the program did not create (map
// files of other programs, downloaded areas). Such a file may hold views,
// virtual tables and schema code written to run forever or to make huge
// values on an innocent SELECT; here views, triggers, extensions and
// functions from the schema are off, every statement has a time limit and
// every value a size limit, and the tables named must be ordinary tables.
//
// The constructor opens the file (SQLite::Exception when it cannot) with
// those limits; the caller then names every table it reads.
class OutsideDatabase : public SQLite::Database {
public:
    explicit OutsideDatabase(const std::filesystem::path& path, const OutsideDatabaseLimits& limits = {});
    ~OutsideDatabase();
    OutsideDatabase(const OutsideDatabase&) = delete;
    OutsideDatabase& operator=(const OutsideDatabase&) = delete;

    // Throws OutsideDatabaseRefused when a named table is not an ordinary
    // one, SQLite::Exception when the schema does not read (no database at
    // all). A table that is absent is the caller's to report.
    void require_tables(std::initializer_list<const char*> tables);

    struct Clock;

private:
    std::unique_ptr<Clock> clock_;
};

// Whether a failure came from the limits above (a statement ran too long, a
// value was too large) rather than from the file's content as such.
bool hit_outside_limit(const SQLite::Exception& e);

}  // namespace oxd
