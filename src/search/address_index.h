#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "search/geo.h"
#include "search/vector_tile.h"

namespace oxd::search {

struct Settlement {
    std::string name;
    double radius_km = 0;
    LatLon at;
};

struct StreetPiece {
    std::string name;
    LatLon at;
};

struct House {
    std::string number;
    std::string street;  // may be empty
    std::string place;   // `city` of a house with a street, `place` of one without; may be empty
    LatLon at;
};

struct Street {
    std::string name;
    std::string place;
    LatLon at;
};

// What the address search needs of one area.
struct AddressIndex {
    std::vector<Street> streets;
    std::vector<House> houses;
};

// What a zoom-14 tile contributes before grouping.
struct AddressSource {
    std::vector<Settlement> settlements;
    std::vector<StreetPiece> pieces;
    std::vector<House> houses;

    void add_tile(std::int64_t x, std::int64_t y, const std::vector<TileLayer>& layers);
};

// Groups street pieces into streets and gives streets and houses their
// settlement.
AddressIndex build_address_index(AddressSource source);

// Builds from the area database (zoom 14 only).
AddressIndex build_address_index(const std::filesystem::path& database);

// The `<id>.addr.json` cache: valid only for the database's size and time.
nlohmann::json index_to_json(const AddressIndex& index, std::uintmax_t size, std::int64_t modified);
std::optional<AddressIndex> index_from_json(const nlohmann::json& cache, std::uintmax_t size, std::int64_t modified);

}  // namespace oxd::search
