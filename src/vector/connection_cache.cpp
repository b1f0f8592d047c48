/*
 * Pools read-only connections per area file, keyed by the path text, with a recency list that
 * evicts the least recently used files. acquire re-reads the file's size and modification time on
 * each pass, retires an entry whose file changed, then hands out an idle connection, opens a new
 * one within the per-file limit, or waits for a returned one until a single deadline. A Lease
 * gives its connection back through release, which keeps it only while its entry is alive. Any
 * exception other than TileError inside acquire poisons the cache, and every later acquire or
 * drop_then then refuses.
 */
#include "vector/connection_cache.h"

#include <algorithm>

namespace oxd::vector {

namespace {

// ?4 is a size bound: a larger tile yields NULL data with its real length, so an oversized tile
// can be told from a missing row.
const char* const kTileQuery =
    "SELECT CASE WHEN length(tile_data) <= ?4 THEN tile_data END, length(tile_data)\n"
    "             FROM tiles WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3";

// A missing row or a NULL value gives an empty string.
std::string metadata(SQLite::Database& db, const char* name) {
    SQLite::Statement q(db, "SELECT value FROM metadata WHERE name = ?");
    q.bind(1, name);
    if (!q.executeStep() || q.getColumn(0).isNull()) return {};
    return q.getColumn(0).getString();
}

// Lower-cases ASCII letters only, so "XYZ" and "Xyz" also count.
bool is_xyz(std::string scheme) {
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return scheme == "xyz";
}

OutsideDatabaseLimits connection_limits() {
    OutsideDatabaseLimits limits;
    limits.no_mutex = true;  // one query at a time per connection (its lease)
    return limits;
}

// An area file, checked before anything is prepared against it.
OutsideDatabase& checked(OutsideDatabase& db) {
    check_area_database(db);
    return db;
}

}  // namespace

void check_area_database(OutsideDatabase& db) { db.require_tables({"tiles", "metadata"}); }

struct ConnectionCache::Entry {
    // Size and modification time of the file when the entry was made; a mismatch at acquire means
    // the file was replaced.
    std::uintmax_t size = 0;
    std::filesystem::file_time_type mtime;
    std::vector<std::unique_ptr<Connection>> idle;
    // Counts this file's connections that are idle and leased together, and is held at or below
    // connections_per_database.
    std::size_t opened = 0;
    bool alive = true;
};

ConnectionCache::Connection::Connection(const std::filesystem::path& path)
    : db(path, connection_limits()), tile(checked(db), kTileQuery) {}

ConnectionCache::Lease::~Lease() {
    if (owner_ != nullptr && connection_) owner_->release(entry_, std::move(connection_));
}

void ConnectionCache::release(const std::shared_ptr<void>& opaque, std::unique_ptr<Connection> c) {
    auto entry = std::static_pointer_cast<Entry>(opaque);
    std::lock_guard lock(mutex_);
    try {
        // Resetting and clearing the bindings readies the statement for the next lease; if that
        // throws, the connection is dropped rather than pooled.
        c->tile.reset();
        c->tile.clearBindings();
    } catch (const SQLite::Exception&) {
        c.reset();
    }
    if (entry->alive && c) {
        entry->idle.push_back(std::move(c));
    } else {
        --entry->opened;
        c.reset();  // the entry was dropped while this query ran
    }
    // Wakes acquire calls waiting for a connection, either to take this one or to open a new one
    // in its freed place.
    returned_.notify_all();
}

void ConnectionCache::retire(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    it->second->alive = false;
    // Only idle connections are closed here; leased ones stay counted, and release closes them on
    // return because `alive` is now false.
    it->second->opened -= it->second->idle.size();
    it->second->idle.clear();
    // Leases still hold the entry through their shared pointer, so it outlives its removal from
    // the map.
    entries_.erase(it);
    recency_.remove(key);
    returned_.notify_all();
}

ConnectionCache::Lease ConnectionCache::acquire(const std::filesystem::path& path, bool terrain) {
    const std::string key = path.string();
    std::unique_lock lock(mutex_);
    if (poisoned_) throw TileError("кэш карт недоступен");
    // One deadline for all wake-ups, so the total wait stays within busy_wait however often the
    // loop runs.
    const auto deadline = std::chrono::steady_clock::now() + options_.busy_wait;
    try {
        while (true) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(path, ec);
            // The file is checked again on every pass, since it may have been replaced while this
            // call waited.
            const auto mtime = ec ? std::filesystem::file_time_type() : std::filesystem::last_write_time(path, ec);
            if (ec) throw TileError("нет файла");

            auto it = entries_.find(key);
            if (it != entries_.end() && (it->second->size != size || it->second->mtime != mtime)) {
                retire(key);  // the file was replaced: the next connection opens the new one
                it = entries_.end();
            }
            std::unique_ptr<Connection> fresh;
            auto open = [&] {
                try {
                    fresh = std::make_unique<Connection>(path);
                    const std::string format = metadata(fresh->db, "format");
                    const std::string wanted = terrain ? "png" : "pbf";
                    if (format != wanted) throw TileError("не та карта: format=" + format + ", нужен " + wanted);
                    fresh->xyz = is_xyz(metadata(fresh->db, "scheme"));
                } catch (const SQLite::Exception&) {
                    throw TileError("карта не открылась");
                } catch (const OutsideDatabaseRefused&) {
                    throw TileError("карта не открылась");
                }
            };
            // A new entry is recorded only after its first connection opened, so a file that fails
            // to open leaves no entry.
            if (it == entries_.end()) {
                open();
                auto entry = std::make_shared<Entry>();
                entry->size = size;
                entry->mtime = mtime;
                it = entries_.emplace(key, std::move(entry)).first;
                recency_.push_back(key);
                while (recency_.size() > options_.max_databases) retire(recency_.front());
            } else {
                recency_.remove(key);
                recency_.push_back(key);
            }
            auto entry = it->second;
            if (fresh) {
                ++entry->opened;
                return Lease(this, entry, std::move(fresh));
            }
            if (!entry->idle.empty()) {
                auto c = std::move(entry->idle.back());
                entry->idle.pop_back();
                return Lease(this, entry, std::move(c));
            }
            if (entry->opened < options_.connections_per_database) {
                open();
                ++entry->opened;
                return Lease(this, entry, std::move(fresh));
            }
            // A wake-up without a timeout restarts the loop from the file check.
            if (returned_.wait_until(lock, deadline) == std::cv_status::timeout) throw TileError("база занята");
        }
    } catch (const TileError&) {
        throw;
    } catch (...) {
        // Any failure other than a TileError may have left the map, the list and the counts out of
        // step, so the cache refuses all later use.
        poisoned_ = true;
        throw;
    }
}

void ConnectionCache::drop_then(const std::vector<std::filesystem::path>& paths, const std::function<void()>& then) {
    std::lock_guard lock(mutex_);
    if (poisoned_) throw TileError("кэш карт недоступен");
    for (const auto& p : paths) retire(p.string());
    // `then` runs under the cache lock, so no acquire can reopen these paths until it returns.
    then();
}

std::vector<std::string> ConnectionCache::cached_paths() const {
    std::lock_guard lock(mutex_);
    return {recency_.begin(), recency_.end()};
}

}  // namespace oxd::vector
