#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "search/address_index.h"

namespace oxd::search {

// A query split into the street words and the house key («Московская 12к1»
// → words {московская}, key 12к1).
struct AddressQuery {
    std::vector<std::string> words;
    std::string house_key;  // empty: no house number in the query
};

AddressQuery analyse_query(std::string_view query);

struct AddressHit {
    std::string name;
    std::string kind;  // "дом" or "улица"
    std::string place;
    double lat = 0, lon = 0, km = 0;
};

inline constexpr std::size_t kMaxAddressHits = 30;

// Matches over all areas' indexes, nearest to (lat, lon) first.
std::vector<AddressHit> search_addresses(const AddressQuery& query, const std::vector<const AddressIndex*>& areas,
                                         double lat, double lon);

nlohmann::json hits_to_json(const std::vector<AddressHit>& hits);

}  // namespace oxd::search
