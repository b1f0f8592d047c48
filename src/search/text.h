#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace oxd::search {

// Trimmed, lower-cased (Unicode), ё written as е: how names are compared.
std::string basic_form(std::string_view text);

// The words of a name or query: runs of letters and digits of the basic form,
// a hyphen between a digit and a letter joining them («12-а» → «12а»). Street
// type words (улица, пер, д …) are set aside unless nothing else remains.
std::vector<std::string> word_list(std::string_view text);

// Every word, type words included: what a query word may be a prefix of.
std::vector<std::string> all_words(std::string_view text);

// The comparable form of a house number: «12 корпус 2», «12 корп. 2», «12к2»
// and «12k2» all give «12к2»; «5 стр. 1» gives «5с1»; «7 лит. А» gives «7а».
std::string house_key(std::string_view number);

bool is_type_word(std::string_view word);

}  // namespace oxd::search
