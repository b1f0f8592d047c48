/*
 * Interns street names and house numbers into dense ids, keeping each distinct text once.
 */
#include "search/address_index.h"
#include "search/text.h"

namespace oxd::search {

// Slot 0 holds the empty name, so name("") returns kNoName and other names get ids from 1.
NameTable::NameTable() {
    names_.push_back({});
    basic_ids_.push_back(0);
    name_ids_.emplace(std::string(), kNoName);
    basic_index_.emplace(std::string(), 0);
}

NameId NameTable::name(const std::string& text) {
    auto [it, fresh] = name_ids_.emplace(text, static_cast<NameId>(names_.size()));
    if (!fresh) return it->second;
    IndexName n{text, basic_form(text), all_words(text)};
    // Texts with the same basic form share a basic id: «Ёлкина» and then «елкина» get name ids 1
    // and 2, both with basic id 1.
    auto basic = basic_index_.emplace(n.basic, static_cast<std::uint32_t>(basic_index_.size())).first;
    basic_ids_.push_back(basic->second);
    names_.push_back(std::move(n));
    return it->second;
}

std::uint32_t NameTable::number(const std::string& text) {
    auto [it, fresh] = number_ids_.emplace(text, static_cast<std::uint32_t>(numbers_.size()));
    if (fresh) numbers_.push_back({text, basic_form(text), house_key(text)});
    return it->second;
}

}  // namespace oxd::search
