#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace oxd {

// How deep a JSON document from outside the program (a server's answer, a
// cached copy of one, a file, the page's arguments) may nest. Copying,
// comparing or writing out a parsed document recurses once per level, so a
// document nested a hundred thousand levels deep would end the process on
// its stack; no document the program reads needs more than a handful.
inline constexpr int kMaxJsonDepth = 64;

// The Russian reason a document is refused for its depth.
std::string json_too_deep_message();

// True when arrays and objects in `text` nest deeper than `limit`. Runs on
// the raw text, before any parser builds a tree: brackets inside strings do
// not count, and the text need not be valid JSON.
bool json_too_deep(std::string_view text, int limit = kMaxJsonDepth);

// Parses a document from outside: nullopt when it is not JSON or nests
// deeper than the bound, with the reason in `problem` when given.
std::optional<nlohmann::json> parse_outside_json(std::string_view text, std::string* problem = nullptr);

}  // namespace oxd
