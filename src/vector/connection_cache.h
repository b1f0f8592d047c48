#pragma once
#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/outside_database.h"

namespace oxd::vector {

// A failure of a tile lookup; the text is the message for the page.
class TileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Refuses an area database whose tables are not plain tables
// (OutsideDatabaseRefused); SQLite::Exception when it is no database.
void check_area_database(OutsideDatabase& db);

// Open read-only connections to area databases, shared by every tile request
// and by the downloads and deletions that replace those files.
//
// Each database keeps a small pool of connections: the renderer asks for many
// tiles of one area at once, and each of them gets a connection of its own or
// waits briefly for one. A connection in use is never closed under a query:
// an entry that is evicted or dropped while leased closes its connections as
// they come back.
class ConnectionCache {
public:
    struct Options {
        std::size_t max_databases = 8;
        std::size_t connections_per_database = 4;
        std::chrono::milliseconds busy_wait{3000};
    };

    struct Connection {
        explicit Connection(const std::filesystem::path& path);
        OutsideDatabase db;
        SQLite::Statement tile;
        bool xyz = false;  // metadata scheme "xyz": rows are not flipped
    };

    class Lease {
    public:
        Lease(ConnectionCache* owner, std::shared_ptr<void> entry, std::unique_ptr<Connection> c)
            : owner_(owner), entry_(std::move(entry)), connection_(std::move(c)) {}
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        Connection& operator*() { return *connection_; }
        Connection* operator->() { return connection_.get(); }

    private:
        ConnectionCache* owner_;
        std::shared_ptr<void> entry_;
        std::unique_ptr<Connection> connection_;
    };

    ConnectionCache() : ConnectionCache(Options{}) {}
    explicit ConnectionCache(Options options) : options_(options) {}

    // A connection to `path`, whose metadata format must be "png" for a
    // terrain file and "pbf" otherwise. Throws TileError.
    Lease acquire(const std::filesystem::path& path, bool terrain);

    // Runs `then` under the cache lock after dropping the entries of `paths`,
    // so that no new request opens them while they are replaced or removed.
    // Throws TileError("кэш карт недоступен") when the cache is unusable.
    void drop_then(const std::vector<std::filesystem::path>& paths, const std::function<void()>& then);

    // The cached paths, least recently used first.
    std::vector<std::string> cached_paths() const;

private:
    struct Entry;
    void release(const std::shared_ptr<void>& entry, std::unique_ptr<Connection> c);
    void retire(const std::string& key);

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    bool poisoned_ = false;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
    std::list<std::string> recency_;
};

}  // namespace oxd::vector
