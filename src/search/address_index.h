#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "search/geo.h"
#include "search/vector_tile.h"

namespace oxd::search {

// A street or place name with the forms the search compares, worked out once
// for every distinct text of an area rather than per record or per query.
struct IndexName {
    std::string text;                // as written
    std::string basic;               // basic_form(text)
    std::vector<std::string> words;  // all_words(text)
};

// A house number as written, its basic form and its comparable key.
struct IndexNumber {
    std::string text;
    std::string basic;
    std::string key;  // house_key(text)
};

using NameId = std::uint32_t;
inline constexpr NameId kNoName = 0;  // the empty name: no street, no place

struct Street {
    NameId name = kNoName;
    NameId place = kNoName;
    LatLon at;
};

struct House {
    std::uint32_t number = 0;
    NameId street = kNoName;  // kNoName: a house named after its place
    NameId place = kNoName;
    LatLon at;
};

// Houses of one street and place, in index order: the query checks the
// words of a group once, not those of every house.
struct HouseGroup {
    NameId street = kNoName;
    NameId place = kNoName;
    std::vector<std::uint32_t> houses;
};

// What the address search needs of one area.
struct AddressIndex {
    std::vector<IndexName> names;  // names[kNoName] is the empty name
    std::vector<IndexNumber> numbers;
    std::vector<Street> streets;
    std::vector<House> houses;
    std::vector<HouseGroup> house_groups;
    // By name id: the streets of that name and the house groups whose street
    // (or, without a street, place) it is. A query word must start a word of
    // that name, so a search looks only at the names it hits.
    std::vector<std::vector<std::uint32_t>> streets_by_name;
    std::vector<std::vector<std::uint32_t>> groups_by_name;

    const std::string& name(NameId id) const { return names[id].text; }
};

// Distinct texts, normalised when first seen.
class NameTable {
public:
    NameTable();
    NameId name(const std::string& text);
    std::uint32_t number(const std::string& text);
    const IndexName& operator[](NameId id) const { return names_[id]; }
    // The same id for names equal after basic normalisation.
    std::uint32_t basic_id(NameId id) const { return basic_ids_[id]; }

    std::vector<IndexName> take_names() { return std::move(names_); }
    std::vector<IndexNumber> take_numbers() { return std::move(numbers_); }

private:
    std::vector<IndexName> names_;
    std::vector<IndexNumber> numbers_;
    std::vector<std::uint32_t> basic_ids_;
    std::unordered_map<std::string, NameId> name_ids_;
    std::unordered_map<std::string, std::uint32_t> basic_index_;
    std::unordered_map<std::string, std::uint32_t> number_ids_;
};

struct Settlement {
    NameId name = kNoName;
    double radius_km = 0;
    LatLon at;
};

struct StreetPiece {
    NameId name = kNoName;
    LatLon at;
};

// What the zoom-14 tiles contribute before grouping.
struct AddressSource {
    // Places, street names and houses read from one tile at most: far more
    // than the densest city block holds, so a crafted tile costs no more
    // than a real one.
    static constexpr std::size_t kMaxTileFeatures = 30000;
    std::size_t max_tile_features = kMaxTileFeatures;

    NameTable names;
    std::vector<Settlement> settlements;
    std::vector<StreetPiece> pieces;
    std::vector<House> houses;  // place: `city` of a house with a street, `place` of one without

    void add_tile(std::int64_t x, std::int64_t y, const std::vector<TileLayer>& layers);
};

// Fills `house_groups` and the lists by name from `streets` and `houses`.
void link_records(AddressIndex& index);

// Groups street pieces into streets and gives streets and houses their
// settlement.
AddressIndex build_address_index(AddressSource source);

// Builds from the area database (zoom 14 only).
AddressIndex build_address_index(const std::filesystem::path& database);

// The `<id>.addr.json` cache: valid only for the database's size and time
// and for the layout version written.
nlohmann::json index_to_json(const AddressIndex& index, std::uintmax_t size, std::int64_t modified);
std::optional<AddressIndex> index_from_cache(std::string_view text, std::uintmax_t size, std::int64_t modified);

}  // namespace oxd::search
