/*
 * Normalises names, queries and house numbers for comparison, using GLib for UTF-8 handling and
 * Unicode character classes. basic_form underlies everything else. split_words cuts its result
 * into words, and word_list and all_words return those words without or with the type words.
 * house_key folds the spellings of building and block numbers into one key.
 */
#include "search/text.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace oxd::search {

namespace {

// These are compared with words already in basic form, so the entries must be lower case with е
// rather than ё, as in «поселок».
constexpr std::array<std::string_view, 40> kTypeWords = {
    "улица", "ул", "переулок", "пер", "проспект", "просп", "пр", "проезд", "пр-д", "площадь", "пл",
    "бульвар", "б-р", "шоссе", "ш", "набережная", "наб", "тупик", "туп", "линия", "аллея", "микрорайон",
    "мкр", "квартал", "кв-л", "тракт", "дом", "д", "город", "г", "село", "с", "деревня", "дер",
    "поселок", "пос", "п", "рп", "пгт", "снт"};

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search goes on after the inserted text, so a `to` that contains `from` is not replaced
    // again; with an empty `to` the search resumes at the same place.
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

struct Char {
    gunichar c;
    std::string_view bytes;
};

std::vector<Char> chars(std::string_view s) {
    std::vector<Char> out;
    const char* p = s.data();
    const char* end = s.data() + s.size();
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        // GLib returns −1 for an invalid sequence and −2 for an incomplete one.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out.push_back({0xFFFD, std::string_view(p, 1)});  // a stray byte separates words
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        out.push_back({c, std::string_view(p, next - p)});
        p = next;
    }
    return out;
}

// Letters and digits of any script count; punctuation and U+FFFD end a word.
bool word_char(gunichar c) { return g_unichar_isalpha(c) || g_unichar_isdigit(c); }

std::vector<std::string> split_words(std::string_view text) {
    const std::string basic = basic_form(text);
    const auto cs = chars(basic);
    std::vector<std::string> words;
    std::string current;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        const gunichar c = cs[i].c;
        if (word_char(c)) {
            current += cs[i].bytes;
            continue;
        }
        // «12-а»: the hyphen between a digit and a letter joins them.
        if (c == '-' && !current.empty() && i + 1 < cs.size()) {
            // The hyphenated type words («пр-д», «б-р», «кв-л») stay whole.
            std::string joined = current + "-";
            // j scans the word characters after the hyphen: for «пр-д» at «-», joined becomes
            // «пр-д», a type word, so current takes it and i jumps to its last character.
            std::size_t j = i + 1;
            while (j < cs.size() && word_char(cs[j].c)) joined += cs[j++].bytes;
            if (is_type_word(joined)) {
                current = std::move(joined);
                i = j - 1;
                continue;
            }
        }
        // A hyphen is dropped without ending the word only when a digit is on one side and a
        // letter on the other: «12-а» goes on as «12а», while «Иванова-Петрова» splits into two
        // words.
        if (c == '-' && i > 0 && i + 1 < cs.size() && !current.empty() &&
            ((g_unichar_isdigit(cs[i - 1].c) && g_unichar_isalpha(cs[i + 1].c)) ||
             (g_unichar_isalpha(cs[i - 1].c) && g_unichar_isdigit(cs[i + 1].c)))) {
            continue;
        }
        if (!current.empty()) words.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace

bool is_type_word(std::string_view word) {
    return std::find(kTypeWords.begin(), kTypeWords.end(), word) != kTypeWords.end();
}

std::string basic_form(std::string_view text) {
    std::string valid(text);
    // Invalid UTF-8 is repaired first because the GLib case functions expect valid text;
    // g_utf8_make_valid puts U+FFFD in place of the bad bytes.
    if (!g_utf8_validate(valid.data(), static_cast<gssize>(valid.size()), nullptr)) {
        gchar* fixed = g_utf8_make_valid(valid.data(), static_cast<gssize>(valid.size()));
        valid = fixed;
        g_free(fixed);
    }
    gchar* lower = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    std::string out(lower);
    g_free(lower);
    // Done after lowering, so a capital Ё is covered too.
    replace_all(out, "ё", "е");
    // Only ASCII blanks are trimmed; other Unicode spaces stay.
    const char* blanks = " \t\r\n\f\v";
    auto first = out.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    auto last = out.find_last_not_of(blanks);
    return out.substr(first, last - first + 1);
}

std::vector<std::string> all_words(std::string_view text) { return split_words(text); }

// «ул. Ленина» gives {ленина}, while «пер» alone stays {пер}.
std::vector<std::string> word_list(std::string_view text) {
    auto words = split_words(text);
    std::vector<std::string> kept;
    for (const auto& w : words) {
        if (!is_type_word(w)) kept.push_back(w);
    }
    return kept.empty() ? words : kept;
}

std::string house_key(std::string_view number) {
    std::string s = basic_form(number);
    // A Latin k straight after a digit is a Cyrillic к typed on the wrong
    // keyboard layout; after a space it is left alone.
    for (std::size_t i = 1; i < s.size(); ++i) {
        // «k» is one byte and «к» two, so the string grows; the next index lands inside «к», whose
        // bytes are neither «k» nor a digit.
        if (s[i] == 'k' && s[i - 1] >= '0' && s[i - 1] <= '9') s.replace(i, 1, "к");
    }
    // Longer spellings come first: replacing «корп» first would turn «корпус» into «кус».
    for (std::string_view w : {"корпус", "корп.", "корп"}) replace_all(s, w, "к");
    for (std::string_view w : {"строение", "стр.", "стр"}) replace_all(s, w, "с");
    // «7 лит. А» becomes «7  а» here, and the loop below drops the spaces, giving «7а».
    for (std::string_view w : {"литера", "лит.", "лит"}) replace_all(s, w, "");
    std::string out;
    for (const auto& ch : chars(s)) {
        const gunichar c = ch.c;
        // Whitespace, straight quotes, commas, periods and « » are dropped, so «12 корп. 2», which
        // the passes above turn into «12 к 2», gives «12к2».
        if (g_unichar_isspace(c) || c == '"' || c == ',' || c == '.' || c == 0x00AB || c == 0x00BB) continue;
        out += ch.bytes;
    }
    return out;
}

}  // namespace oxd::search
