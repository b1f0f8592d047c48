#pragma once
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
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

    // How long a caller waits for an index another caller is building.
    enum class Wait {
        Yes,  // the warm-up: every area, however long it takes
        No,   // a search: an area still being built contributes nothing yet
    };

    // The index of one database (nullptr when the file is missing or
    // unreadable, or with Wait::No while someone else builds it). Public for
    // tests.
    std::shared_ptr<const AddressIndex> index_of(const std::filesystem::path& database, Wait wait = Wait::Yes);

    // How many indexes were built from tiles (not loaded), for tests.
    int builds() const;

    // Called as a build from tiles begins, on the building thread: lets a
    // test hold one area's build while it searches the others.
    void on_build_for_tests(std::function<void(const std::filesystem::path&)> hook) { build_hook_ = std::move(hook); }

private:
    // One area: its index and the lock of its builds, so that building one
    // area never holds up another.
    struct Area {
        std::uintmax_t size = 0;
        std::int64_t modified = 0;
        std::shared_ptr<const AddressIndex> index;
        std::shared_ptr<std::mutex> build = std::make_shared<std::mutex>();
    };

    std::vector<std::filesystem::path> databases() const;
    std::shared_ptr<const AddressIndex> lookup(const std::filesystem::path& db, std::uintmax_t size, std::int64_t modified,
                                               std::shared_ptr<std::mutex>* build = nullptr);
    std::shared_ptr<const AddressIndex> load_or_build(const std::filesystem::path& db, std::uintmax_t size,
                                                      std::int64_t modified);

    std::filesystem::path dir_;
    mutable std::mutex areas_mutex_;  // the map below: a look-up or an insert
    std::map<std::filesystem::path, Area> areas_;
    std::atomic<int> builds_{0};
    std::function<void(const std::filesystem::path&)> build_hook_;
};

// The vector map folder must exist for any search.
inline constexpr const char* kNoMapsFolder = "Папка Documents/Orvex недоступна";

}  // namespace oxd::search
