/*
 * Keeps one address index per area database in the folder and answers address searches over all of
 * them. search lists the databases, analyses the query and asks index_of for each index without
 * waiting. index_of checks the in-memory map through lookup, then takes that area's own build
 * mutex and calls load_or_build, which reads the `.addr.json` cache or builds the index from tiles
 * and rewrites the cache. areas_mutex_ guards the map only for look-ups and inserts, while slow
 * loads and builds run under the per-area mutex, so areas build in parallel and a search never
 * waits for one.
 */
#include "search/address_search.h"

#include <spdlog/spdlog.h>

#include "core/command_error.h"
#include "search/address_query.h"
#include "search/area_cache.h"
#include "vector/area_id.h"

namespace oxd::search {

namespace {

constexpr const char* kOverviewArea = "russia-overview";

}  // namespace

// Throws only when the folder itself is missing; an error while listing leaves ec set and the loop
// yields nothing. Sorting gives the same order of areas on every call.
std::vector<std::filesystem::path> AddressSearch::databases() const {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir_, ec)) throw CommandError(kNoMapsFolder);
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        const auto& p = entry.path();
        if (p.extension() != ".mbtiles") continue;
        const std::string id = p.stem().string();
        // The overview area's database is never indexed for addresses.
        if (!vector::is_area_id(id) || id == kOverviewArea) continue;
        out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// operator[] inserts an empty Area the first time a path is seen, so each path gets exactly one
// build mutex, created under areas_mutex_. Callers copy its shared_ptr and lock it after this lock
// is released. An index stamped with another size or modification time counts as absent, which
// forces a rebuild after the file changes.
std::shared_ptr<const AddressIndex> AddressSearch::lookup(const std::filesystem::path& db, std::uintmax_t size,
                                                          std::int64_t modified, std::shared_ptr<std::mutex>* build) {
    std::lock_guard lock(areas_mutex_);
    Area& area = areas_[db];
    if (build) *build = area.build;
    if (area.index && area.size == size && area.modified == modified) return area.index;
    return nullptr;
}

std::shared_ptr<const AddressIndex> AddressSearch::index_of(const std::filesystem::path& db, Wait wait) {
    const auto stamp = file_stamp(db);
    if (!stamp) return nullptr;
    std::shared_ptr<std::mutex> build;
    if (auto hit = lookup(db, stamp->size, stamp->modified, &build)) return hit;

    std::unique_lock building(*build, std::defer_lock);
    if (wait == Wait::Yes) {
        building.lock();
    } else if (!building.try_lock()) {
        return nullptr;  // another caller is building this area: the others answer now
    }
    // Rechecking after taking the build mutex means that only the first of several waiting callers
    // builds; the others find its result here.
    if (auto hit = lookup(db, stamp->size, stamp->modified)) return hit;  // built while we waited
    // The load or build runs outside areas_mutex_, so look-ups and builds of other areas go on
    // meanwhile.
    auto index = load_or_build(db, stamp->size, stamp->modified);
    // A failed build stores nothing, so the next call tries again.
    if (!index) return nullptr;
    std::lock_guard lock(areas_mutex_);
    Area& area = areas_[db];
    area.size = stamp->size;
    area.modified = stamp->modified;
    area.index = index;
    return index;
}

std::shared_ptr<const AddressIndex> AddressSearch::load_or_build(const std::filesystem::path& db, std::uintmax_t size,
                                                                 std::int64_t modified) {
    const auto cache_file = std::filesystem::path(db).replace_extension(".addr.json");
    if (auto cached = read_cache_text(cache_file)) {
        if (auto loaded = index_from_cache(*cached, size, modified)) return std::make_shared<const AddressIndex>(std::move(*loaded));
    }
    // The hook and the build counter only see builds from tiles, never loads from the cache.
    if (build_hook_) build_hook_(db);
    std::shared_ptr<const AddressIndex> index;
    try {
        index = std::make_shared<const AddressIndex>(build_address_index(db));
    } catch (const std::exception& e) {
        spdlog::warn("address index of {} not built: {}", db.filename().string(), e.what());
        return nullptr;
    }
    ++builds_;
    write_cache_json(cache_file, index_to_json(*index, size, modified));
    return index;
}

int AddressSearch::builds() const { return builds_.load(); }

void AddressSearch::warm() {
    // Uses Wait::Yes, so it blocks on each area in turn until its index is loaded or built,
    // including one a search is already building.
    for (const auto& db : databases()) index_of(db);
}

nlohmann::json AddressSearch::search(const std::string& query, double lat, double lon) {
    const auto dbs = databases();
    const AddressQuery q = analyse_query(query);
    // databases() runs first, so a missing folder throws even for a query without words.
    if (q.words.empty()) return nlohmann::json::array();
    // held keeps each index alive while search_addresses reads the raw pointers, even if another
    // thread replaces the map entry meanwhile.
    std::vector<std::shared_ptr<const AddressIndex>> held;
    std::vector<const AddressIndex*> areas;
    for (const auto& db : dbs) {
        if (auto index = index_of(db, Wait::No)) {
            areas.push_back(index.get());
            held.push_back(std::move(index));
        }
    }
    return hits_to_json(search_addresses(q, areas, lat, lon));
}

}  // namespace oxd::search
