#include "core/outside_database.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

namespace oxd {

struct OutsideDatabase::Clock {
    std::chrono::milliseconds limit;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

namespace {

// How many virtual-machine steps pass between two looks at the clock: a few
// microseconds of work, so a look costs nothing noticeable.
constexpr int kStepsBetweenLooks = 1000;

// The clock restarts when a statement starts running and with every row it
// hands out: a scan that streams rows to a busy caller is not cut short,
// a statement that works on without a row is.
int on_trace(unsigned, void* context, void*, void*) {
    static_cast<OutsideDatabase::Clock*>(context)->started = std::chrono::steady_clock::now();
    return 0;
}

int on_progress(void* context) {
    const auto* clock = static_cast<const OutsideDatabase::Clock*>(context);
    return std::chrono::steady_clock::now() - clock->started > clock->limit ? 1 : 0;
}

void configure(sqlite3* db, int option, int value) {
    const int rc = sqlite3_db_config(db, option, value, nullptr);
    if (rc != SQLITE_OK) throw SQLite::Exception(db, rc);
}

bool starts_virtual(std::string sql) {
    std::string words;
    for (char c : sql) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!words.empty() && words.back() != ' ') words.push_back(' ');
        } else {
            words.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
        }
        if (words.size() >= 14) break;
    }
    return words.rfind("CREATE VIRTUAL", 0) == 0;
}

// An ordinary table that stores every column it has; absent is fine here.
void check_table(SQLite::Database& db, const char* name) {
    SQLite::Statement schema(db, "SELECT type, sql FROM main.sqlite_schema WHERE name = ?1 COLLATE NOCASE AND type <> 'trigger'");
    schema.bind(1, name);
    bool present = false;
    while (schema.executeStep()) {
        present = true;
        const std::string type = schema.getColumn(0).getString();
        if (type != "table") throw OutsideDatabaseRefused(std::string(name) + ": " + type);
        if (starts_virtual(schema.getColumn(1).getString())) {
            throw OutsideDatabaseRefused(std::string(name) + ": virtual table");
        }
    }
    if (!present) return;
    // SQLite's own reading of the schema, whatever its text looks like.
    SQLite::Statement kind(db, "SELECT type FROM pragma_table_list(?1) WHERE schema = 'main'");
    kind.bind(1, name);
    while (kind.executeStep()) {
        const std::string type = kind.getColumn(0).getString();
        if (type != "table") throw OutsideDatabaseRefused(std::string(name) + ": " + type + " table");
    }
    // Virtual generated columns are computed on every read.
    SQLite::Statement computed(db, "SELECT COUNT(*) FROM pragma_table_xinfo(?1, 'main') WHERE hidden = 2");
    computed.bind(1, name);
    if (computed.executeStep() && computed.getColumn(0).getInt64() > 0) {
        throw OutsideDatabaseRefused(std::string(name) + ": computed columns");
    }
}

}  // namespace

OutsideDatabase::OutsideDatabase(const std::filesystem::path& path, const OutsideDatabaseLimits& limits)
    : SQLite::Database(path.string(), SQLite::OPEN_READONLY | (limits.no_mutex ? SQLite::OPEN_NOMUTEX : 0),
                       limits.busy_timeout_ms),
      clock_(std::make_unique<Clock>(Clock{limits.statement_time})) {
    sqlite3* db = getHandle();
    configure(db, SQLITE_DBCONFIG_DEFENSIVE, 1);
    configure(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
    configure(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0);
    configure(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0);
    configure(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limits.max_value_bytes);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, &on_trace, clock_.get());
    sqlite3_progress_handler(db, kStepsBetweenLooks, &on_progress, clock_.get());
}

OutsideDatabase::~OutsideDatabase() = default;

void OutsideDatabase::require_tables(std::initializer_list<const char*> tables) {
    for (const char* table : tables) check_table(*this, table);
}

bool hit_outside_limit(const SQLite::Exception& e) {
    const int code = e.getErrorCode() & 0xFF;
    return code == SQLITE_INTERRUPT || code == SQLITE_TOOBIG;
}

}  // namespace oxd
