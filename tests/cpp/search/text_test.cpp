/*
 * Pins the text normalisation that address search relies on: house_key folds spellings of one
 * house number into one key, word_list lowercases a name and sets street type words and
 * punctuation aside, and analyse_query splits a query into street words and a house key.
 */
#include "search/text.h"

#include <gtest/gtest.h>

#include "search/address_query.h"

using namespace oxd::search;

TEST(SearchText, HouseNumbersWrittenDifferentlyShareAKey) {
    // Cyrillic к, корп. and корпус fold to к, as does a Latin k right after the digits; строение
    // and стр. become с, литера and лит. leave only the letter, the hyphen in 12-а stays, quotes,
    // commas and spaces go, and Ё becomes е.
    const std::pair<const char*, const char*> cases[] = {
        {"12 корпус 2", "12к2"}, {"12 корп. 2", "12к2"}, {"12к2", "12к2"},  {"12k2", "12к2"},
        {"12 k2", "12k2"},  // a Latin k after a space is not a misplaced Cyrillic one
        {"5 стр. 1", "5с1"},     {"5 строение 1", "5с1"}, {"7 лит. А", "7а"},  {"7 литера А", "7а"},
        {"12-А", "12-а"},        {" «14», кв. 3 ", "14кв3"}, {"1Ё", "1е"},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(house_key(text), key) << text;
}

TEST(SearchText, WordsSetTypeWordsAsideUnlessNothingElseRemains) {
    using W = std::vector<std::string>;
    EXPECT_EQ(word_list("ул. Московская"), (W{"московская"}));
    EXPECT_EQ(word_list("Московская улица"), (W{"московская"}));
    EXPECT_EQ(word_list("пр-д Ёлочный"), (W{"елочный"}));
    // In word_list the hyphen of 12-а is dropped, while house_key keeps it.
    EXPECT_EQ(word_list("б-р Победы, д. 12-а"), (W{"победы", "12а"}));
    // With no other word left, the type word улица is kept, so a query of it alone still searches.
    EXPECT_EQ(word_list("улица"), (W{"улица"}));
    EXPECT_EQ(word_list("СНТ «Рассвет»"), (W{"рассвет"}));
    EXPECT_EQ(word_list("Спас-Клепики"), (W{"спас", "клепики"}));
    EXPECT_EQ(word_list("  "), W{});
}

TEST(SearchText, QueriesSplitIntoStreetWordsAndHouseKey) {
    struct Case {
        const char* query;
        std::vector<std::string> words;
        const char* key;
    };
    // A number before the street, a slash, and a lone letter after a space (5 а to 5а) must all
    // end up in the same key form.
    const Case cases[] = {
        {"Московская 12", {"московская"}, "12"},
        {"ул. Московская, д. 12", {"московская"}, "12"},
        {"Московская д12к1", {"московская"}, "12к1"},
        {"Московская дом 12 корп. 2", {"московская"}, "12к2"},
        {"Московская 12 стр 3", {"московская"}, "12с3"},
        {"Московская 7 лит. А", {"московская"}, "7а"},
        {"Московская 12 /2", {"московская"}, "12/2"},
        {"12 Московская", {"московская"}, "12"},
        {"Московская", {"московская"}, ""},
        {"12", {}, "12"},
        {"улица", {"улица"}, ""},
        {"Ушмор 5 а", {"ушмор"}, "5а"},
    };
    for (const auto& c : cases) {
        const auto q = analyse_query(c.query);
        EXPECT_EQ(q.words, c.words) << c.query;
        EXPECT_EQ(q.house_key, c.key) << c.query;
    }
}
