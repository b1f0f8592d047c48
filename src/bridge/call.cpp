/*
 * Turns a command's request into typed arguments. from_json_text parses text only after the depth
 * check and surrogate repair, while raw_body keeps bytes and headers instead. Each typed accessor
 * goes through require, which throws CommandError naming the key and the command.
 * replace_lone_surrogates scans backslash escapes with the two hex helpers.
 */
#include "bridge/call.h"

#include "core/command_error.h"
#include "core/fs.h"
#include "core/json_depth.h"
#include "core/url.h"

namespace oxd::bridge {

std::optional<std::string> RawBody::header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

Call::Call(std::string name, Json args) : name_(std::move(name)), args_(std::move(args)) {
    // Keeps args_ an object, so find in require and value works for a call built with no
    // arguments.
    if (args_.is_null()) args_ = Json::object();
}

Call Call::raw_body(std::string name, RawBody raw) {
    Call call;
    call.name_ = std::move(name);
    call.raw_ = std::move(raw);
    return call;
}

Call Call::from_json_text(std::string name, std::string body) {
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) return Call(std::move(name), Json::object());
    // Refused before anything walks or copies the arguments.
    if (json_too_deep(body)) throw CommandError("Неверные аргументы команды " + name + ": " + json_too_deep_message());
    replace_lone_surrogates(body);
    // Parsed without exceptions: a syntax error shows up as a discarded value and gets the same
    // message as a body that is not an object.
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        throw CommandError("Неверные аргументы команды " + name + ": ожидается объект JSON");
    }
    return Call(std::move(name), std::move(parsed));
}

void Call::reject(std::string_view key, const std::string& why) const {
    throw CommandError("Неверный аргумент «" + std::string(key) + "» команды " + name_ + ": " + why);
}

// `is` is a Json member predicate such as is_string, so one check serves every accessor. A
// raw-body call has no arguments, so any keyed read fails. A key present with a null value reads
// as missing.
const Json& Call::require(std::string_view key, bool (Json::*is)() const noexcept, const char* expected) const {
    if (raw_) reject(key, "команда получила двоичные данные вместо аргументов");
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) reject(key, "нет значения");
    if (!((*it).*is)()) reject(key, std::string("ожидается ") + expected);
    return *it;
}

std::string Call::str(std::string_view key) const {
    return require(key, &Json::is_string, "строка").get<std::string>();
}

std::filesystem::path Call::path(std::string_view key) const { return fs::page_path(str(key)); }

std::optional<std::filesystem::path> Call::header_path(std::string_view header) const {
    if (!raw_) return std::nullopt;
    auto text = raw_->header(header);
    if (!text || text->empty()) return std::nullopt;
    return fs::page_path(percent_decode(*text));
}

std::int64_t Call::integer(std::string_view key) const {
    const Json& v = require(key, &Json::is_number, "целое число");
    if (v.is_number_integer()) {
        // Json keeps large positive integers as unsigned. 9223372036854775808 is 2^63, one past
        // INT64_MAX, and it is refused here rather than wrapped to a negative number by
        // get<int64_t>.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            reject(key, "число вне допустимого диапазона");
        }
        return v.get<std::int64_t>();
    }
    // A float such as 1.5, or 2.0 written with a point, is a number but not an integer, so it
    // lands here.
    reject(key, "ожидается целое число");
}

std::uint64_t Call::unsigned_integer(std::string_view key) const {
    const Json& v = require(key, &Json::is_number, "целое неотрицательное число");
    // Only an unsigned JSON number passes. The parser stores a non-negative integer literal as
    // unsigned, so -1 and 3.0 are both refused.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    reject(key, "ожидается целое неотрицательное число");
}

double Call::number(std::string_view key) const {
    return require(key, &Json::is_number, "число").get<double>();
}

bool Call::boolean(std::string_view key) const {
    return require(key, &Json::is_boolean, "логическое значение").get<bool>();
}

const Json& Call::object(std::string_view key) const {
    return require(key, &Json::is_object, "объект");
}

const Json& Call::array(std::string_view key) const {
    return require(key, &Json::is_array, "массив");
}

const Json& Call::value(std::string_view key) const {
    // Absent keys get one shared null by reference. Unlike require, this does not check raw_, and
    // it returns whatever the object holds, null included.
    static const Json null_value;
    auto it = args_.find(key);
    return it == args_.end() ? null_value : *it;
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// The UTF-16 unit of the four hex digits at `at`, or -1.
long hex_unit(const std::string& text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    long unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// A page that cut a name in the middle of an emoji sends half a surrogate
// pair; the raw-text path turns the same text into U+FFFD, so this one does
// too, rather than the JSON parser refusing the whole call.
void replace_lone_surrogates(std::string& text) {
    // Walks from backslash to backslash. Each branch moves i past what it consumed, so the next
    // find starts after it.
    for (std::size_t i = text.find('\\'); i != std::string::npos && i + 1 < text.size(); i = text.find('\\', i)) {
        if (text[i + 1] != 'u') {
            i += 2;  // an escape of its own: "\\" must not start another
            continue;
        }
        const long unit = hex_unit(text, i + 2);
        if (high_surrogate(unit) && text.compare(i + 6, 2, "\\u") == 0 && low_surrogate(hex_unit(text, i + 8))) {
            i += 12;
            continue;
        }
        // Only the four hex digits change. An escape that is no surrogate, or one with bad hex
        // (unit -1), is left for the parser.
        if (high_surrogate(unit) || low_surrogate(unit)) text.replace(i + 2, 4, "fffd");
        i += 2;
    }
}

}  // namespace oxd::bridge
