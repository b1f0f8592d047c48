// The `<id>.addr.json` layout: every distinct name once with its normalised
// forms, records pointing at them by position. Loading it normalises
// nothing and builds no JSON tree: records go straight into the index, so a
// start from the cache costs little more than reading the file.
#include "search/address_index.h"

#include <iterator>

namespace oxd::search {

namespace {

// 2 kept every record's texts as written and normalised them per query.
constexpr int kCacheVersion = 3;

using nlohmann::json;

// Reads the layout above event by event. Anything else (an earlier layout,
// a cut file, a value of the wrong kind) stops the reading and the cache is
// not used.
class CacheReader : public nlohmann::json_sax<json> {
public:
    explicit CacheReader(AddressIndex& index) : index_(index) {}

    std::optional<int> version;
    std::optional<std::uintmax_t> size;
    std::optional<std::int64_t> modified;

    bool start_object(std::size_t) override { return depth_++ == 0; }
    bool end_object() override { return --depth_ == 0; }
    bool key(string_t& k) override {
        key_ = k;
        section_ = k == "names" ? Section::Names : k == "numbers" ? Section::Numbers
                 : k == "streets" ? Section::Streets : k == "houses" ? Section::Houses : Section::None;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        if (depth_ == 2) return section_ != Section::None;
        if (depth_ == 3) {
            field_ = 0;
            words_.clear();
            return true;
        }
        return depth_ == 4 && section_ == Section::Names && field_ == 2;
    }
    bool end_array() override {
        --depth_;
        if (depth_ == 3) {
            ++field_;
            return true;
        }
        return depth_ != 2 || finish_record();
    }
    bool string(string_t& s) override {
        if (depth_ == 4) {
            words_.push_back(std::move(s));
            return true;
        }
        // Names: text, basic form, then the words array; numbers: three texts.
        const std::size_t texts = section_ == Section::Names ? 2 : section_ == Section::Numbers ? 3 : 0;
        if (depth_ != 3 || field_ >= texts) return false;
        texts_[field_++] = std::move(s);
        return true;
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (depth_ == 1) {
            if (key_ == "size") size = v;
            else if (key_ == "modified") modified = static_cast<std::int64_t>(v);
            else if (key_ == "version") version = static_cast<int>(v);
            return true;
        }
        return number(static_cast<double>(v), v);
    }
    bool number_integer(number_integer_t v) override {
        if (depth_ == 1) {
            if (key_ == "modified") modified = v;
            return key_ == "modified";
        }
        return v >= 0 ? number(static_cast<double>(v), static_cast<std::uint64_t>(v)) : number(static_cast<double>(v), ~0ULL);
    }
    bool number_float(number_float_t v, const string_t&) override { return number(v, ~0ULL); }
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Section { None, Names, Numbers, Streets, Houses };

    // Streets: name, place, lat, lon; houses: number, street, place, lat, lon.
    bool number(double v, std::uint64_t id) {
        if (depth_ != 3) return false;
        const std::size_t ids = section_ == Section::Streets ? 2 : section_ == Section::Houses ? 3 : 0;
        // A record longer than its section's (a fifth number in a street)
        // stops here, before it reaches the two coordinates.
        if (ids == 0 || field_ >= ids + std::size(coords_)) return false;
        if (field_ < ids) {
            if (id > 0xFFFFFFFFULL) return false;
            ids_[field_] = static_cast<std::uint32_t>(id);
        } else {
            coords_[field_ - ids] = v;
        }
        ++field_;
        return true;
    }

    bool finish_record() {
        switch (section_) {
            case Section::Names:
                if (field_ != 3) return false;
                index_.names.push_back({std::move(texts_[0]), std::move(texts_[1]), std::move(words_)});
                words_ = {};
                return true;
            case Section::Numbers:
                if (field_ != 3) return false;
                index_.numbers.push_back({std::move(texts_[0]), std::move(texts_[1]), std::move(texts_[2])});
                return true;
            case Section::Streets:
                if (field_ != 4) return false;
                index_.streets.push_back({ids_[0], ids_[1], {coords_[0], coords_[1]}});
                return true;
            case Section::Houses:
                if (field_ != 5) return false;
                index_.houses.push_back({ids_[0], ids_[1], ids_[2], {coords_[0], coords_[1]}});
                return true;
            case Section::None:
                break;
        }
        return false;
    }

    AddressIndex& index_;
    int depth_ = 0;
    Section section_ = Section::None;
    std::string key_;
    std::size_t field_ = 0;
    std::string texts_[3];
    std::vector<std::string> words_;
    std::uint32_t ids_[3] = {};
    double coords_[2] = {};
};

// Every record points inside the tables, and the first name is the empty one.
bool consistent(const AddressIndex& index) {
    if (index.names.empty() || !index.names[kNoName].text.empty()) return false;
    const std::size_t names = index.names.size();
    for (const Street& s : index.streets) {
        if (s.name >= names || s.place >= names) return false;
    }
    for (const House& h : index.houses) {
        if (h.number >= index.numbers.size() || h.street >= names || h.place >= names) return false;
    }
    return true;
}

}  // namespace

json index_to_json(const AddressIndex& index, std::uintmax_t size, std::int64_t modified) {
    json names = json::array(), numbers = json::array(), streets = json::array(), houses = json::array();
    for (const auto& n : index.names) names.push_back({n.text, n.basic, n.words});
    for (const auto& n : index.numbers) numbers.push_back({n.text, n.basic, n.key});
    for (const auto& s : index.streets) streets.push_back({s.name, s.place, s.at.lat, s.at.lon});
    for (const auto& h : index.houses) houses.push_back({h.number, h.street, h.place, h.at.lat, h.at.lon});
    return {{"size", size},       {"modified", modified}, {"version", kCacheVersion}, {"names", names},
            {"numbers", numbers}, {"streets", streets},   {"houses", houses}};
}

std::optional<AddressIndex> index_from_cache(std::string_view text, std::uintmax_t size, std::int64_t modified) {
    AddressIndex index;
    CacheReader reader(index);
    try {
        if (!json::sax_parse(text, &reader)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (reader.version != kCacheVersion || reader.size != size || reader.modified != modified || !consistent(index)) {
        return std::nullopt;
    }
    link_records(index);
    return index;
}

}  // namespace oxd::search
