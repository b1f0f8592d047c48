#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace oxd::bridge {

using Json = nlohmann::json;

// A call whose body is raw bytes rather than JSON (tile batches), with the
// request headers that travel with it. Header names are lower-case.
struct RawBody {
    std::string bytes;
    std::map<std::string, std::string> headers;

    std::optional<std::string> header(std::string_view name) const;
};

// One command call as the front doors hand it over: the name, the JSON
// argument object, or a raw body. The typed accessors decode an argument by
// key and reject a missing or mistyped one with the decoder's message before
// the command does any work.
class Call {
public:
    Call() = default;
    Call(std::string name, Json args);
    static Call raw_body(std::string name, RawBody raw);

    // Builds a call from a request body: empty means no arguments, anything
    // else must be a JSON object. An escaped lone UTF-16 surrogate in the
    // text reads as U+FFFD (the body is repaired in place, hence by value).
    static Call from_json_text(std::string name, std::string body);

    const std::string& name() const { return name_; }
    const Json& args() const { return args_; }
    const std::optional<RawBody>& raw() const { return raw_; }

    std::string str(std::string_view key) const;
    // Every path the page names comes in through these two, which refuse a
    // path no file call can take as it stands (core/fs.h page_path). The
    // header form is percent-encoded beside a raw body; it is nullopt when
    // the call has no such header or it is empty.
    std::filesystem::path path(std::string_view key) const;
    std::optional<std::filesystem::path> header_path(std::string_view header) const;
    std::int64_t integer(std::string_view key) const;
    std::uint64_t unsigned_integer(std::string_view key) const;
    double number(std::string_view key) const;
    bool boolean(std::string_view key) const;
    const Json& object(std::string_view key) const;
    const Json& array(std::string_view key) const;
    // Any JSON value, present or not (null when absent).
    const Json& value(std::string_view key) const;

private:
    const Json& require(std::string_view key, bool (Json::*is)() const noexcept,
                        const char* expected) const;
    [[noreturn]] void reject(std::string_view key, const std::string& why) const;

    std::string name_;
    Json args_ = Json::object();
    std::optional<RawBody> raw_;
};

// What goes back: a JSON value, raw bytes (`binary`), or one error string.
// Bytes travel as the reply body itself: as JSON every byte would be a
// number of its own, some thirty times the size in memory.
struct Reply {
    bool ok = false;
    Json value;
    std::string error;
    bool binary = false;
    std::string bytes;

    static Reply success(Json value) { return {true, std::move(value), {}, false, {}}; }
    static Reply failure(std::string text) { return {false, nullptr, std::move(text), false, {}}; }
    static Reply of_bytes(std::string bytes) { return {true, nullptr, {}, true, std::move(bytes)}; }
};

// Largest request body either front door reads: a bigger one is refused
// before it is read.
inline constexpr std::size_t kMaxRequestBody = 64u * 1024 * 1024;
inline constexpr const char* kRequestTooLarge = "Слишком большой запрос: больше 64 МиБ";

// Replaces every escaped lone UTF-16 surrogate ("\ud83d" without its pair)
// in JSON text by "\ufffd", in place.
void replace_lone_surrogates(std::string& json_text);

// The text of a reply or event. Strings from files and map data may hold
// bytes that are not UTF-8; they become U+FFFD instead of failing the reply.
std::string json_text(const Json& value);

}  // namespace oxd::bridge
