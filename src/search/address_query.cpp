#include "search/address_query.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "search/text.h"

namespace oxd::search {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One letter (any script) and nothing else.
bool single_letter(std::string_view s) {
    if (s.empty()) return false;
    if (s.size() == 1) return std::isalpha(static_cast<unsigned char>(s[0])) != 0;
    const auto lead = static_cast<unsigned char>(s[0]);
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return s.size() == len && len > 1;
}

// «дом12», «д.12», «д12» → «12»; «дом» alone keeps its letters.
std::string_view without_house_prefix(std::string_view token) {
    for (std::string_view prefix : {"дом", "д.", "д"}) {
        if (starts_with(token, prefix) && (prefix != "дом" || token.size() > prefix.size())) {
            return token.substr(prefix.size());
        }
    }
    return token;
}

// What may follow a house number: «12 к 2», «12 корп. 2», «12 стр 1»,
// «7 лит. А», «12 /2», «12 а».
bool continues_number(std::string_view token) {
    if (!token.empty() && token.back() == '.') token.remove_suffix(1);
    if (all_digits(token)) return true;
    if (token.size() > 1 && token[0] == '/' && all_digits(token.substr(1))) return true;
    for (std::string_view p : {"литера", "лит.", "лит"}) {
        if (starts_with(token, p)) {
            auto rest = token.substr(p.size());
            return rest.empty() || single_letter(rest);
        }
    }
    for (std::string_view p : {"корпус", "корп.", "корп", "к.", "к", "строение", "стр.", "стр", "с.", "с"}) {
        if (starts_with(token, p)) {
            auto rest = token.substr(p.size());
            return rest.empty() || all_digits(rest);
        }
    }
    return single_letter(token);
}

std::vector<std::string> tokens_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// Which query words start a word of each name of an area: bit w of a name's
// row is set when query word w is a prefix of one of the name's words.
// Worked out once per name and query, then every street and group of houses
// is judged by two rows.
class WordHits {
public:
    WordHits(const std::vector<std::string>& query, const std::vector<IndexName>& names)
        : blocks_((query.size() + 63) / 64), bits_(names.size() * blocks_, 0), full_(blocks_, 0) {
        for (std::size_t w = 0; w < query.size(); ++w) full_[w / 64] |= std::uint64_t{1} << (w % 64);
        for (std::size_t n = 0; n < names.size(); ++n) {
            for (const auto& word : names[n].words) {
                for (std::size_t w = 0; w < query.size(); ++w) {
                    if (starts_with(word, query[w])) bits_[n * blocks_ + w / 64] |= std::uint64_t{1} << (w % 64);
                }
            }
        }
    }

    // Every query word starts a word of the name or of the place, and at
    // least one starts a word of the name.
    bool match(NameId name, NameId place) const {
        bool in_name = false;
        for (std::size_t b = 0; b < blocks_; ++b) {
            const std::uint64_t n = bits_[name * blocks_ + b], p = bits_[place * blocks_ + b];
            if ((n | p) != full_[b]) return false;
            in_name = in_name || n != 0;
        }
        return in_name;
    }

private:
    std::size_t blocks_;
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint64_t> full_;
};

enum class KeyMatch { None, Exact, Prefix };

// «12» finds 12, 12а and 12к2, never 120.
KeyMatch match_key(const std::string& house, const std::string& wanted) {
    if (house == wanted) return KeyMatch::Exact;
    if (house.size() > wanted.size() && starts_with(house, wanted) && !(house[wanted.size()] >= '0' && house[wanted.size()] <= '9')) {
        return KeyMatch::Prefix;
    }
    return KeyMatch::None;
}

long long rounded(double v, double step) { return std::llround(v / step); }

}  // namespace

AddressQuery analyse_query(std::string_view text) {
    const auto tokens = tokens_of(basic_form(text));
    AddressQuery q;
    std::size_t number_at = tokens.size(), number_end = tokens.size();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        auto rest = without_house_prefix(tokens[i]);
        if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
            number_at = i;
            std::string joined(rest);
            std::size_t j = i + 1;
            while (j < tokens.size() && continues_number(tokens[j])) joined += tokens[j++];
            number_end = j;
            q.house_key = house_key(joined);
            break;
        }
    }
    std::string street;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i >= number_at && i < number_end) continue;
        if (!street.empty()) street += ' ';
        street += tokens[i];
    }
    q.words = word_list(street);
    return q;
}

std::vector<AddressHit> search_addresses(const AddressQuery& query, const std::vector<const AddressIndex*>& areas,
                                         double lat, double lon) {
    std::vector<AddressHit> out;
    if (query.words.empty()) return out;

    struct HouseHit {
        AddressHit hit;
        bool exact;
    };
    std::map<std::pair<std::string, std::string>, std::vector<HouseHit>> house_groups;
    std::set<std::tuple<std::string, std::string, long long, long long>> seen_houses;
    std::vector<AddressHit> streets;
    std::set<std::tuple<std::string, long long, long long>> seen_streets;

    struct Candidate {
        std::uint32_t house;
        bool exact;
    };
    std::vector<Candidate> candidates;
    for (const AddressIndex* area : areas) {
        const WordHits hits(query.words, area->names);
        for (const Street& s : area->streets) {
            if (!hits.match(s.name, s.place)) continue;
            if (!seen_streets.emplace(area->names[s.name].basic, rounded(s.at.lat, 0.01), rounded(s.at.lon, 0.01)).second) continue;
            streets.push_back({area->name(s.name), "улица", area->name(s.place), s.at.lat, s.at.lon,
                               distance_km(lat, lon, s.at.lat, s.at.lon)});
        }
        if (query.house_key.empty()) continue;
        // A house without a street: its place takes the street's role.
        candidates.clear();
        for (const HouseGroup& g : area->house_groups) {
            if (!(g.street != kNoName ? hits.match(g.street, g.place) : hits.match(g.place, kNoName))) continue;
            for (std::uint32_t h : g.houses) {
                const KeyMatch m = match_key(area->numbers[area->houses[h].number].key, query.house_key);
                if (m != KeyMatch::None) candidates.push_back({h, m == KeyMatch::Exact});
            }
        }
        // In index order, so that the first of equal houses is the one kept.
        std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.house < b.house; });
        for (const Candidate& c : candidates) {
            const House& h = area->houses[c.house];
            const bool has_street = h.street != kNoName;
            const IndexName& named = area->names[has_street ? h.street : h.place];
            const IndexNumber& number = area->numbers[h.number];
            const std::string& place_basic = has_street ? area->names[h.place].basic : area->names[kNoName].basic;
            if (!seen_houses.emplace(named.basic + ", " + number.basic, place_basic, rounded(h.at.lat, 0.00001),
                                     rounded(h.at.lon, 0.00001)).second) {
                continue;
            }
            auto key = has_street ? std::make_pair(named.basic, area->names[h.place].basic)
                                  : std::make_pair(std::string(), named.basic);
            house_groups[key].push_back({{named.text + ", " + number.text, "дом", has_street ? area->name(h.place) : std::string(),
                                          h.at.lat, h.at.lon, distance_km(lat, lon, h.at.lat, h.at.lon)},
                                         c.exact});
        }
    }

    auto nearer = [](const AddressHit& a, const AddressHit& b) { return a.km < b.km; };
    std::vector<std::vector<AddressHit>> groups;
    for (auto& [key, hits] : house_groups) {
        const bool any_exact = std::any_of(hits.begin(), hits.end(), [](const HouseHit& h) { return h.exact; });
        std::vector<AddressHit> kept;
        for (auto& h : hits) {
            if (!any_exact || h.exact) kept.push_back(std::move(h.hit));
        }
        std::stable_sort(kept.begin(), kept.end(), nearer);
        if (!any_exact && kept.size() > 8) kept.resize(8);
        groups.push_back(std::move(kept));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.front().km < b.front().km; });
    for (auto& g : groups) {
        for (auto& h : g) out.push_back(std::move(h));
    }
    std::stable_sort(streets.begin(), streets.end(), nearer);
    for (auto& s : streets) out.push_back(std::move(s));
    if (out.size() > kMaxAddressHits) out.resize(kMaxAddressHits);
    return out;
}

nlohmann::json hits_to_json(const std::vector<AddressHit>& hits) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& h : hits) {
        out.push_back({{"name", h.name}, {"kind", h.kind}, {"place", h.place}, {"lat", h.lat}, {"lon", h.lon}, {"km", h.km}});
    }
    return out;
}

}  // namespace oxd::search
