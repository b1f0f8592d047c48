#include "search/address_query.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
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

    // Some query word starts a word of the name.
    bool any(NameId name) const {
        for (std::size_t b = 0; b < blocks_; ++b) {
            if (bits_[name * blocks_ + b] != 0) return true;
        }
        return false;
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

namespace {

// A match before it is written out: most matches are sorted away, so names
// are copied only for the few that are returned.
struct Found {
    const AddressIndex* area;
    std::uint32_t record;  // a street or a house of `area`
    double km;
    bool exact = false;
};

// «<street>, <number>» in basic form, compared without being put together:
// a house's display name is its street (or place) and number joined by a
// comma, and the basic form of the whole is that of its parts joined.
struct JoinedName {
    std::string_view head, number;

    char at(std::size_t i) const {
        if (i < head.size()) return head[i];
        i -= head.size();
        return i < 2 ? ", "[i] : number[i - 2];
    }
    std::size_t size() const { return head.size() + 2 + number.size(); }
    int compare(const JoinedName& o) const {
        if (head == o.head) return number.compare(o.number);
        const std::size_t n = std::min(size(), o.size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto a = static_cast<unsigned char>(at(i)), b = static_cast<unsigned char>(o.at(i));
            if (a != b) return a < b ? -1 : 1;
        }
        return size() < o.size() ? -1 : size() > o.size() ? 1 : 0;
    }
};

// FNV-1a, fed piece by piece: a joined name hashes as the whole would.
struct Fnv {
    std::uint64_t h = 1469598103934665603ULL;
    Fnv& add(std::string_view s) {
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
        return *this;
    }
    Fnv& add(long long v) {
        h = (h ^ static_cast<std::uint64_t>(v)) * 1099511628211ULL;
        return *this;
    }
};

struct SeenHouse {
    JoinedName name;
    std::string_view place;
    long long lat, lon;
    bool operator==(const SeenHouse& o) const {
        return lat == o.lat && lon == o.lon && place == o.place && name.compare(o.name) == 0;
    }
};
struct SeenHouseHash {
    std::size_t operator()(const SeenHouse& s) const {
        return Fnv().add(s.name.head).add(", ").add(s.name.number).add(s.place).add(s.lat).add(s.lon).h;
    }
};

struct SeenStreet {
    std::string_view name;
    long long lat, lon;
    bool operator==(const SeenStreet&) const = default;
};
struct SeenStreetHash {
    std::size_t operator()(const SeenStreet& s) const { return Fnv().add(s.name).add(s.lat).add(s.lon).h; }
};

using GroupKey = std::pair<std::string_view, std::string_view>;
struct GroupKeyHash {
    std::size_t operator()(const GroupKey& k) const { return Fnv().add(k.first).add("\x1f").add(k.second).h; }
};

AddressHit street_hit(const Found& f) {
    const Street& s = f.area->streets[f.record];
    return {f.area->name(s.name), "улица", f.area->name(s.place), s.at.lat, s.at.lon, f.km};
}

// A house without a street is named after its place and shows no place.
AddressHit house_hit(const Found& f) {
    const House& h = f.area->houses[f.record];
    const bool has_street = h.street != kNoName;
    return {f.area->name(has_street ? h.street : h.place) + ", " + f.area->numbers[h.number].text, "дом",
            has_street ? f.area->name(h.place) : std::string(), h.at.lat, h.at.lon, f.km};
}

}  // namespace

std::vector<AddressHit> search_addresses(const AddressQuery& query, const std::vector<const AddressIndex*>& areas,
                                         double lat, double lon) {
    std::vector<AddressHit> out;
    if (query.words.empty()) return out;

    // Houses by street and place; ordered by that key once filled.
    std::unordered_map<GroupKey, std::size_t, GroupKeyHash> group_slot;
    std::vector<std::pair<GroupKey, std::vector<Found>>> house_groups;
    std::unordered_set<SeenHouse, SeenHouseHash> seen_houses;
    std::vector<Found> streets;
    std::unordered_set<SeenStreet, SeenStreetHash> seen_streets;

    std::vector<Found> candidates;
    std::vector<std::uint32_t> matched;
    for (const AddressIndex* area : areas) {
        const WordHits hits(query.words, area->names);
        // Only records under a name some query word hits can match; they are
        // taken in index order, so that the first of equal ones is kept.
        matched.clear();
        for (NameId n = 0; n < area->names.size(); ++n) {
            if (!hits.any(n)) continue;
            for (std::uint32_t i : area->streets_by_name[n]) {
                if (hits.match(n, area->streets[i].place)) matched.push_back(i);
            }
        }
        std::sort(matched.begin(), matched.end());
        for (std::uint32_t i : matched) {
            const Street& s = area->streets[i];
            if (!seen_streets.insert({area->names[s.name].basic, rounded(s.at.lat, 0.01), rounded(s.at.lon, 0.01)}).second) continue;
            streets.push_back({area, i, distance_km(lat, lon, s.at.lat, s.at.lon)});
        }
        if (query.house_key.empty()) continue;
        // A house without a street: its place takes the street's role.
        candidates.clear();
        for (NameId n = 0; n < area->names.size(); ++n) {
            if (!hits.any(n)) continue;
            for (std::uint32_t gi : area->groups_by_name[n]) {
                const HouseGroup& g = area->house_groups[gi];
                if (!(g.street != kNoName ? hits.match(g.street, g.place) : hits.match(g.place, kNoName))) continue;
                for (std::uint32_t h : g.houses) {
                    const KeyMatch m = match_key(area->numbers[area->houses[h].number].key, query.house_key);
                    if (m != KeyMatch::None) candidates.push_back({area, h, 0, m == KeyMatch::Exact});
                }
            }
        }
        // In index order, so that the first of equal houses is the one kept.
        std::sort(candidates.begin(), candidates.end(), [](const Found& a, const Found& b) { return a.record < b.record; });
        for (Found& c : candidates) {
            const House& h = area->houses[c.record];
            const bool has_street = h.street != kNoName;
            const std::string_view named = area->names[has_street ? h.street : h.place].basic;
            const std::string_view place = has_street ? std::string_view(area->names[h.place].basic) : std::string_view();
            if (!seen_houses.insert({{named, area->numbers[h.number].basic}, place, rounded(h.at.lat, 0.00001),
                                     rounded(h.at.lon, 0.00001)})
                     .second) {
                continue;
            }
            c.km = distance_km(lat, lon, h.at.lat, h.at.lon);
            const GroupKey key = has_street ? GroupKey(named, place) : GroupKey(std::string_view(), named);
            auto [slot, fresh] = group_slot.emplace(key, house_groups.size());
            if (fresh) house_groups.push_back({key, {}});
            house_groups[slot->second].second.push_back(c);
        }
    }

    std::sort(house_groups.begin(), house_groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto nearer = [](const Found& a, const Found& b) { return a.km < b.km; };
    std::vector<std::vector<Found>> groups;
    for (auto& [key, found] : house_groups) {
        const bool any_exact = std::any_of(found.begin(), found.end(), [](const Found& f) { return f.exact; });
        std::vector<Found> kept;
        for (const Found& f : found) {
            if (!any_exact || f.exact) kept.push_back(f);
        }
        std::stable_sort(kept.begin(), kept.end(), nearer);
        if (!any_exact && kept.size() > 8) kept.resize(8);
        groups.push_back(std::move(kept));
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front().km < b.front().km; });
    for (const auto& g : groups) {
        for (const Found& f : g) {
            if (out.size() == kMaxAddressHits) return out;
            out.push_back(house_hit(f));
        }
    }
    std::stable_sort(streets.begin(), streets.end(), nearer);
    for (const Found& f : streets) {
        if (out.size() == kMaxAddressHits) break;
        out.push_back(street_hit(f));
    }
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
