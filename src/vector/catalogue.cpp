/*
 * Downloads the server's map catalogue and accepts it only as a JSON object with a "maps" array.
 * An accepted body is written to a temporary file and moved over the saved copy, then returned
 * with fromCache false. When the download or the check fails, the saved copy is used instead if it
 * passes the same check. Otherwise the error from the download attempt is thrown.
 */
#include "vector/catalogue.h"

#include <spdlog/spdlog.h>

#include "core/command_error.h"
#include "core/fs.h"
#include "core/json_depth.h"
#include "vector/file_times.h"

namespace oxd::vector {

namespace {

constexpr std::size_t kCatalogueLimit = 4 * 1024 * 1024;

// The catalogue must be JSON with a list of maps; the error text otherwise.
std::optional<std::string> catalogue_problem(const std::string& body, nlohmann::json& out) {
    // Depth is checked before parsing, so an over-nested body is refused without being parsed.
    if (json_too_deep(body)) return "каталог отклонён: " + json_too_deep_message();
    try {
        out = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return "каталог повреждён: " + std::string(e.what());
    }
    if (!out.is_object() || !out.contains("maps") || !out["maps"].is_array()) return "в каталоге нет списка карт";
    return std::nullopt;
}

}  // namespace

nlohmann::json fetch_catalogue(const MapServer& server, const std::filesystem::path& vector_dir) {
    const auto saved = vector_dir / "catalog.json";
    std::string problem;
    try {
        auto request = server.request("maps.json");
        request.body_limit = kCatalogueLimit;
        auto response = http::get(request);
        // Statuses below 400 go on to parsing; only 400 and above count as a failed download.
        if (response.status >= 400) {
            problem = "нет связи с сервером карт: HTTP " + std::to_string(response.status);
        } else if (response.over_limit) {
            problem = "нет связи с сервером карт: каталог больше 4 МиБ";
        } else {
            nlohmann::json catalog;
            if (auto bad = catalogue_problem(response.body, catalog)) {
                problem = *bad;
            } else {
                // A failed write is only logged: the fresh catalogue is still returned, and
                // savedAt then comes from whatever file is at the saved path.
                try {
                    auto tmp = vector_dir / "catalog.json.tmp";
                    fs::write_file_durably(tmp, response.body);
                    fs::replace_file(tmp, saved);
                } catch (const std::exception& e) {
                    spdlog::warn("Orvex Maps: не записан {}: {}", saved.string(), e.what());
                }
                return {{"catalog", std::move(catalog)}, {"fromCache", false}, {"savedAt", unix_mtime_or_null(saved)}};
            }
        }
    } catch (const http::Error& e) {
        problem = std::string("нет связи с сервером карт: ") + e.what();
    }
    nlohmann::json cached;
    std::error_code ec;
    if (std::filesystem::is_regular_file(saved, ec)) {
        // An unreadable file is read as empty text, which fails to parse and is set aside like a
        // corrupt one.
        auto bad = catalogue_problem(fs::read_file(saved).value_or(""), cached);
        if (!bad) return {{"catalog", std::move(cached)}, {"fromCache", true}, {"savedAt", unix_mtime_or_null(saved)}};
        // Set aside rather than left in place, so a copy that cannot be read
        // is not tried again at every start while the server stays away.
        const auto aside = vector_dir / "catalog.json.refused";
        // A failed rename is ignored through `ec`; the download error is thrown in either case.
        std::filesystem::rename(saved, aside, ec);
        spdlog::warn("Orvex Maps: сохранённый каталог отложен в {}: {}", aside.string(), *bad);
    }
    // Every path that reaches this line has set `problem`, because a successful download or a
    // valid saved copy returns earlier.
    throw CommandError(problem);
}

}  // namespace oxd::vector
