// The `<id>.addr.json` layout: every distinct name once with its normalised
// forms, records pointing at them by position. Loading it normalises
// nothing, so a start from the cache costs little more than reading it.
#include "search/address_index.h"

namespace oxd::search {

namespace {

// 2 kept every record's texts as written and normalised them per query.
constexpr int kCacheVersion = 3;

}  // namespace

nlohmann::json index_to_json(const AddressIndex& index, std::uintmax_t size, std::int64_t modified) {
    using nlohmann::json;
    json names = json::array(), numbers = json::array(), streets = json::array(), houses = json::array();
    for (const auto& n : index.names) names.push_back({n.text, n.basic, n.words});
    for (const auto& n : index.numbers) numbers.push_back({n.text, n.basic, n.key});
    for (const auto& s : index.streets) streets.push_back({s.name, s.place, s.at.lat, s.at.lon});
    for (const auto& h : index.houses) houses.push_back({h.number, h.street, h.place, h.at.lat, h.at.lon});
    return {{"size", size},       {"modified", modified}, {"version", kCacheVersion}, {"names", names},
            {"numbers", numbers}, {"streets", streets},   {"houses", houses}};
}

std::optional<AddressIndex> index_from_json(const nlohmann::json& cache, std::uintmax_t size, std::int64_t modified) {
    try {
        if (!cache.is_object() || cache.at("version").get<int>() != kCacheVersion ||
            cache.at("size").get<std::uintmax_t>() != size || cache.at("modified").get<std::int64_t>() != modified) {
            return std::nullopt;
        }
        AddressIndex index;
        for (const auto& n : cache.at("names")) {
            index.names.push_back({n.at(0).get<std::string>(), n.at(1).get<std::string>(), n.at(2).get<std::vector<std::string>>()});
        }
        for (const auto& n : cache.at("numbers")) {
            index.numbers.push_back({n.at(0).get<std::string>(), n.at(1).get<std::string>(), n.at(2).get<std::string>()});
        }
        if (index.names.empty() || !index.names[kNoName].text.empty()) return std::nullopt;
        const auto name_of = [&](const nlohmann::json& v) {
            const auto id = v.get<std::uint32_t>();
            if (id >= index.names.size()) throw std::out_of_range("name");
            return id;
        };
        for (const auto& s : cache.at("streets")) {
            index.streets.push_back({name_of(s.at(0)), name_of(s.at(1)), {s.at(2).get<double>(), s.at(3).get<double>()}});
        }
        index.houses.reserve(cache.at("houses").size());
        for (const auto& h : cache.at("houses")) {
            const auto number = h.at(0).get<std::uint32_t>();
            if (number >= index.numbers.size()) return std::nullopt;
            index.houses.push_back({number, name_of(h.at(1)), name_of(h.at(2)), {h.at(3).get<double>(), h.at(4).get<double>()}});
        }
        link_records(index);
        return index;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace oxd::search
