#include "bridge/call.h"

#include "core/command_error.h"
#include "core/fs.h"
#include "core/url.h"

namespace oxd::bridge {

std::optional<std::string> RawBody::header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

Call::Call(std::string name, Json args) : name_(std::move(name)), args_(std::move(args)) {
    if (args_.is_null()) args_ = Json::object();
}

Call Call::raw_body(std::string name, RawBody raw) {
    Call call;
    call.name_ = std::move(name);
    call.raw_ = std::move(raw);
    return call;
}

Call Call::from_json_text(std::string name, std::string_view body) {
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return Call(std::move(name), Json::object());
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        throw CommandError("Неверные аргументы команды " + name + ": ожидается объект JSON");
    }
    return Call(std::move(name), std::move(parsed));
}

void Call::reject(std::string_view key, const std::string& why) const {
    throw CommandError("Неверный аргумент «" + std::string(key) + "» команды " + name_ + ": " + why);
}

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
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            reject(key, "число вне допустимого диапазона");
        }
        return v.get<std::int64_t>();
    }
    reject(key, "ожидается целое число");
}

std::uint64_t Call::unsigned_integer(std::string_view key) const {
    const Json& v = require(key, &Json::is_number, "целое неотрицательное число");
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
    static const Json null_value;
    auto it = args_.find(key);
    return it == args_.end() ? null_value : *it;
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json bytes_to_json(std::string_view bytes) {
    Json out = Json::array();
    auto& arr = out.get_ref<Json::array_t&>();
    arr.reserve(bytes.size());
    for (unsigned char c : bytes) arr.emplace_back(static_cast<unsigned>(c));
    return out;
}

}  // namespace oxd::bridge
