#include "camp/store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <mutex>
#include <stdexcept>

namespace oxd::camp {

namespace {

// The schema, one step per version; a step is never edited once released,
// only followed by a new one. Each runs in its own transaction, so a crash
// during an upgrade leaves the file at the last whole version.
const std::vector<const char*> kMigrations = {
    R"(CREATE TABLE accounts(email TEXT PRIMARY KEY, created_at INTEGER NOT NULL);
       CREATE TABLE devices(email TEXT NOT NULL REFERENCES accounts(email), device_id TEXT NOT NULL,
                            device_type TEXT NOT NULL, status TEXT NOT NULL, key_hash TEXT,
                            created_at INTEGER NOT NULL, PRIMARY KEY(email, device_id));
       CREATE TABLE register_attempts(client TEXT NOT NULL, at INTEGER NOT NULL);
       CREATE INDEX register_attempts_by_client ON register_attempts(client, at);
       CREATE TABLE sync_kinds(email TEXT NOT NULL REFERENCES accounts(email), kind TEXT NOT NULL,
                               body TEXT NOT NULL, updated_at INTEGER NOT NULL, PRIMARY KEY(email, kind));)",
};

// BEGIN IMMEDIATE takes the write lock at once, so two writers (also in two
// processes) queue instead of failing halfway; anything thrown rolls back.
class WriteTransaction {
public:
    explicit WriteTransaction(SQLite::Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
    // Rolls back unless commit returned, which covers early returns, exceptions and a COMMIT that
    // threw; a failing ROLLBACK is swallowed because a destructor must not throw.
    ~WriteTransaction() {
        if (!done_) {
            try {
                db_.exec("ROLLBACK");
            } catch (...) {
            }
        }
    }
    void commit() {
        db_.exec("COMMIT");
        done_ = true;
    }

private:
    SQLite::Database& db_;
    bool done_ = false;
};

// Counts only bound devices; an unknown email gives 0.
int count_bound(SQLite::Database& db, const std::string& email) {
    SQLite::Statement q(db, "SELECT COUNT(*) FROM devices WHERE email = ? AND status = 'bound'");
    q.bind(1, email);
    q.executeStep();
    return q.getColumn(0).getInt();
}

class SqliteStore : public Store {
public:
    // mutex_ is not taken here because no other thread can reach the object before construction
    // ends.
    explicit SqliteStore(const std::string& path)
        : db_(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX) {
        // A write lock held by another process makes statements wait up to ten seconds before they
        // fail as busy.
        db_.setBusyTimeout(10'000);
        db_.exec("PRAGMA journal_mode = WAL");
        // FULL: a commit is on disk before the request that made it is
        // answered.
        db_.exec("PRAGMA synchronous = FULL");
        // The setting is per connection and off by default in SQLite; with it on, a device or kind
        // row for an email that has no account row is rejected.
        db_.exec("PRAGMA foreign_keys = ON");
        migrate();
    }

    int schema_version() override {
        std::lock_guard lock(mutex_);
        return db_.execAndGet("PRAGMA user_version").getInt();
    }

    // Runs in one transaction. Example: a new email gets an account and a bound device (bound,
    // devices 1); a second device there becomes pending; after approve_device, its next call
    // stores key_hash and answers bound with devices 2; later calls answer already_bound and keep
    // the stored hash.
    RegisterResult register_device(const std::string& email, const std::string& device_id,
                                   const std::string& device_type, const std::string& key_hash,
                                   std::int64_t now) override {
        std::lock_guard lock(mutex_);
        WriteTransaction tx(db_);
        RegisterResult result;
        SQLite::Statement account(db_, "SELECT 1 FROM accounts WHERE email = ?");
        account.bind(1, email);
        if (!account.executeStep()) {
            SQLite::Statement add(db_, "INSERT INTO accounts(email, created_at) VALUES(?, ?)");
            add.bind(1, email);
            add.bind(2, now);
            add.exec();
            insert_device(email, device_id, device_type, "bound", &key_hash, now);
            result.outcome = RegisterOutcome::bound;
        } else {
            SQLite::Statement dev(db_, "SELECT status FROM devices WHERE email = ? AND device_id = ?");
            dev.bind(1, email);
            dev.bind(2, device_id);
            // A new device of a known account is stored with a NULL key_hash and waits for
            // approve_device.
            if (!dev.executeStep()) {
                insert_device(email, device_id, device_type, "pending", nullptr, now);
                result.outcome = RegisterOutcome::pending;
            } else {
                std::string status = dev.getColumn(0).getString();
                dev.reset();
                if (status == "approved") {
                    SQLite::Statement bind(db_, "UPDATE devices SET status = 'bound', key_hash = ?, device_type = ? "
                                                "WHERE email = ? AND device_id = ?");
                    // Only here does an approved device get its hash, since it was recorded as
                    // pending with a NULL key_hash; device_type is also taken from this request.
                    bind.bind(1, key_hash);
                    bind.bind(2, device_type);
                    bind.bind(3, email);
                    bind.bind(4, device_id);
                    bind.exec();
                    result.outcome = RegisterOutcome::bound;
                } else {
                    // A pending device that asks again stays pending, and the key_hash it sent is
                    // dropped.
                    result.outcome = status == "bound" ? RegisterOutcome::already_bound : RegisterOutcome::pending;
                }
            }
        }
        result.devices = count_bound(db_, email);
        tx.commit();
        return result;
    }

    // Only a pending row moves; an approved, bound or unknown device gives false. A single UPDATE
    // needs no explicit transaction.
    bool approve_device(const std::string& email, const std::string& device_id) override {
        std::lock_guard lock(mutex_);
        SQLite::Statement q(db_, "UPDATE devices SET status = 'approved' WHERE email = ? AND device_id = ? "
                                 "AND status = 'pending'");
        q.bind(1, email);
        q.bind(2, device_id);
        return q.exec() > 0;
    }

    bool revoke_device(const std::string& email, const std::string& device_id) override {
        std::lock_guard lock(mutex_);
        SQLite::Statement q(db_, "DELETE FROM devices WHERE email = ? AND device_id = ?");
        q.bind(1, email);
        q.bind(2, device_id);
        return q.exec() > 0;
    }

    std::vector<Device> devices(const std::string& email) override {
        std::lock_guard lock(mutex_);
        // The email is bound twice: an empty string matches every row through the first test, and
        // any other value matches only its own account.
        SQLite::Statement q(db_, "SELECT email, device_id, device_type, status, created_at FROM devices "
                                 "WHERE ? = '' OR email = ? ORDER BY email, created_at, device_id");
        q.bind(1, email);
        q.bind(2, email);
        std::vector<Device> out;
        while (q.executeStep())
            out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                           q.getColumn(3).getString(), q.getColumn(4).getInt64()});
        return out;
    }

    std::vector<std::string> key_hashes(const std::string& email) override {
        std::lock_guard lock(mutex_);
        SQLite::Statement q(db_, "SELECT key_hash FROM devices WHERE email = ? AND status = 'bound'");
        q.bind(1, email);
        std::vector<std::string> out;
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    }

    // Prunes every client's attempts older than since, adds this one at now and counts this
    // client's attempts from since on, all in one transaction. Example: with since = now - 600 and
    // earlier attempts at now - 900 and now - 300, the first is deleted and the answer is 2.
    int note_register_attempt(const std::string& client, std::int64_t now, std::int64_t since) override {
        std::lock_guard lock(mutex_);
        WriteTransaction tx(db_);
        SQLite::Statement prune(db_, "DELETE FROM register_attempts WHERE at < ?");
        prune.bind(1, since);
        prune.exec();
        SQLite::Statement add(db_, "INSERT INTO register_attempts(client, at) VALUES(?, ?)");
        add.bind(1, client);
        add.bind(2, now);
        add.exec();
        SQLite::Statement count(db_, "SELECT COUNT(*) FROM register_attempts WHERE client = ? AND at >= ?");
        count.bind(1, client);
        count.bind(2, since);
        count.executeStep();
        int n = count.getColumn(0).getInt();
        count.reset();
        tx.commit();
        return n;
    }

    // Upserts each kind with one prepared statement that is reset between rows so it can be
    // stepped again; a kind repeated in the list ends with its last body. An empty list commits an
    // empty transaction.
    void replace_kinds(const std::string& email, const std::vector<KindText>& kinds, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        WriteTransaction tx(db_);
        SQLite::Statement put(db_, "INSERT INTO sync_kinds(email, kind, body, updated_at) VALUES(?, ?, ?, ?) "
                                   "ON CONFLICT(email, kind) DO UPDATE SET body = excluded.body, "
                                   "updated_at = excluded.updated_at");
        for (const auto& [kind, body] : kinds) {
            put.bind(1, email);
            put.bind(2, kind);
            put.bind(3, body);
            put.bind(4, now);
            put.exec();
            put.reset();
        }
        tx.commit();
    }

    std::vector<KindText> read_kinds(const std::string& email) override {
        std::lock_guard lock(mutex_);
        SQLite::Statement q(db_, "SELECT kind, body FROM sync_kinds WHERE email = ? ORDER BY kind");
        q.bind(1, email);
        std::vector<KindText> out;
        while (q.executeStep()) out.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
        return out;
    }

private:
    // A null key_hash pointer binds SQL NULL, which is how pending devices are stored without a
    // key.
    void insert_device(const std::string& email, const std::string& device_id, const std::string& device_type,
                       const char* status, const std::string* key_hash, std::int64_t now) {
        SQLite::Statement q(db_, "INSERT INTO devices(email, device_id, device_type, status, key_hash, created_at) "
                                 "VALUES(?, ?, ?, ?, ?, ?)");
        q.bind(1, email);
        q.bind(2, device_id);
        q.bind(3, device_type);
        q.bind(4, status);
        if (key_hash) q.bind(5, *key_hash);
        else q.bind(5);
        q.bind(6, now);
        q.exec();
    }

    // Applies each missing step, with user_version counting the steps applied. Example: a new file
    // reads 0 and kMigrations has 1 entry, so step 0 creates the tables and sets user_version to
    // 1; a file already at 1 runs nothing.
    void migrate() {
        int version = db_.execAndGet("PRAGMA user_version").getInt();
        if (version > static_cast<int>(kMigrations.size()))
            throw std::runtime_error("the store's schema version " + std::to_string(version) +
                                     " is newer than this program knows");
        for (int v = version; v < static_cast<int>(kMigrations.size()); ++v) {
            WriteTransaction tx(db_);
            // Read again under the write lock: another process may have
            // migrated meanwhile.
            if (db_.execAndGet("PRAGMA user_version").getInt() > v) continue;
            db_.exec(kMigrations[v]);
            db_.exec("PRAGMA user_version = " + std::to_string(v + 1));
            tx.commit();
        }
    }

    std::mutex mutex_;
    SQLite::Database db_;
};

}  // namespace

// Only SQLite::Exception is reworded with the path; the runtime_error that migrate throws for a
// newer schema passes through unchanged.
std::unique_ptr<Store> open_sqlite_store(const std::string& path) {
    try {
        return std::make_unique<SqliteStore>(path);
    } catch (const SQLite::Exception& e) {
        throw std::runtime_error("cannot open the store " + path + ": " + e.what());
    }
}

}  // namespace oxd::camp
