#pragma once
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "search/address_index.h"

namespace oxd::search {

// The address indexes of the downloaded areas: built on first use from the
// area's zoom-14 tiles, kept in memory and in `<id>.addr.json` beside the
// database, rebuilt when the database's size or time changes.
class AddressSearch {
public:
    explicit AddressSearch(std::filesystem::path vector_dir) : dir_(std::move(vector_dir)) {}

    // Loads or builds every area's index.
    void warm();
    nlohmann::json search(const std::string& query, double lat, double lon);

    // The index of one database (nullptr when the file is missing or
    // unreadable). Public for tests.
    std::shared_ptr<const AddressIndex> index_of(const std::filesystem::path& database);

    // How many indexes were built from tiles (not loaded), for tests.
    int builds() const;

private:
    struct Cached {
        std::uintmax_t size = 0;
        std::int64_t modified = 0;
        std::shared_ptr<const AddressIndex> index;
    };

    std::vector<std::filesystem::path> databases() const;
    std::shared_ptr<const AddressIndex> lookup(const std::filesystem::path& db, std::uintmax_t size, std::int64_t modified);

    std::filesystem::path dir_;
    mutable std::mutex cache_mutex_;  // the map below: a look-up or an insert
    std::map<std::filesystem::path, Cached> cache_;
    std::mutex build_mutex_;          // one build at a time, looked up again inside
    std::atomic<int> builds_{0};
};

// The vector map folder must exist for any search.
inline constexpr const char* kNoMapsFolder = "Папка Documents/Orvex недоступна";

}  // namespace oxd::search
