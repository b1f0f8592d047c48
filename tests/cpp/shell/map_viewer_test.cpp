#include "shell/common/map_viewer.h"

#include <gtest/gtest.h>

#include "core/command_error.h"

using namespace oxd;
using namespace oxd::shell;

namespace {

const std::vector<std::string> kAllowed = {"yandex.ru", "yandex.com", "yandex.eu", "google.com", "google.ru", "maps.google.com"};

std::string refusal(const std::string& url) {
    try {
        check_viewer_url(url, kAllowed);
    } catch (const CommandError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(MapViewer, AcceptsTheAllowedDomainsAndTheirSubdomainsOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://yandex.ru/maps/?ll=37.6,55.7&z=12", ""},
        {"https://panorama.yandex.ru/?ll=37.6,55.7", ""},
        {"https://YANDEX.COM/maps", ""},
        {"http://www.google.com/maps/@55.7,37.6,15z", ""},
        {"https://maps.google.com/?q=55.7,37.6", ""},
        {"https://www.google.ru/maps", ""},
        {"https://notyandex.ru/maps", "Можно открыть только Google/Yandex карты"},
        {"https://yandex.ru.evil.com/maps", "Можно открыть только Google/Yandex карты"},
        {"https://evilgoogle.com/", "Можно открыть только Google/Yandex карты"},
        {"https://yandex.by/maps", "Можно открыть только Google/Yandex карты"},
        {"ftp://yandex.ru/maps", "Разрешены только http/https ссылки"},
        {"javascript:alert(1)", "Разрешены только http/https ссылки"},
        {"file:///etc/passwd", "Разрешены только http/https ссылки"},
        {"https://", "В ссылке карты нет домена"},
        {"http://@/maps", "В ссылке карты нет домена"},
        {"карта", "Некорректная ссылка карты"},
        {"", "Некорректная ссылка карты"},
    };
    for (const auto& [url, message] : cases) EXPECT_EQ(refusal(url), message) << url;
}

TEST(MapViewer, PassesOnlyAddressesEveryParserReadsAlikeInTheFormTheWindowLoads) {
    const std::string nul(1, '\0');
    const std::pair<std::string, std::string> accepted[] = {
        {"https://yandex.ru/maps/?ll=37.6%2C55.7&z=12", "https://yandex.ru/maps/?ll=37.6%2C55.7&z=12"},
        {"HTTPS://Panorama.YANDEX.ru:443/maps", "https://panorama.yandex.ru/maps"},
        {"https://yandex.ru", "https://yandex.ru/"},
        {"https://yandex.ru?text=x", "https://yandex.ru/?text=x"},
        {"https://yandex.ru:8443/a", "https://yandex.ru:8443/a"},
        {"http://www.google.com:80/maps/@55.7,37.6,15z", "http://www.google.com/maps/@55.7,37.6,15z"},
        {"https://yandex.ru/a/./b/../c/?q=1#frag", "https://yandex.ru/a/c/?q=1#frag"},
        {"https://yandex.ru/maps/?text=Москва", "https://yandex.ru/maps/?text=%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0"},
        {"https://yandex.ru/?q=it's", "https://yandex.ru/?q=it%27s"},
    };
    for (const auto& [url, loaded] : accepted) {
        std::string got;
        try {
            got = check_viewer_url(url, kAllowed);
        } catch (const CommandError& e) {
            got = std::string("refused: ") + e.what();
        }
        EXPECT_EQ(got, loaded) << url;
    }

    const char* kUserinfo = "Ссылка карты не может содержать имя пользователя или пароль";
    const char* kCharacters = "Ссылка карты содержит недопустимые символы";
    const char* kHost = "Некорректный домен в ссылке карты";
    const std::pair<std::string, std::string> refused[] = {
        // A browser opens evil.example, a URL library reads yandex.ru.
        {"https://evil.example\\@yandex.ru/", kCharacters},
        {"https://evil.example@yandex.ru/", kUserinfo},
        {"https://user:pass@yandex.ru/", kUserinfo},
        {"https://yandex.ru\\.evil.example/", kCharacters},
        {"https:\\\\yandex.ru/", kCharacters},
        {"https://yandex.ru /", kCharacters},
        {" https://yandex.ru/", "Некорректная ссылка карты"},
        {"https://yandex.ru/\n", kCharacters},
        {"https://evil.example\t.yandex.ru/", kCharacters},
        {"https://yandex.ru" + nul + ".evil.example/", kCharacters},
        {"https://yandex.ru/a b", kCharacters},
        {"https://yandex.ru/<script>", kCharacters},
        {"https://yandex.ru/%zz", kCharacters},
        {"https://yandex.ru/\xff", kCharacters},
        {"https://yandex.ru/#a#b", kCharacters},
        {"https://yandex%2eru/", kHost},
        {"https://%79andex.ru/", kHost},
        {"https://уandex.ru/", kHost},
        {"https://yandex.ru./", kHost},
        {"https://[::1]/", kHost},
        {"https://www..yandex.ru/", kHost},
        {"https://0x7f.yandex.ru.0x1/", kHost},
        {"https://yandex.ru:/", "Некорректная ссылка карты"},
        {"https://yandex.ru:99999/", "Некорректная ссылка карты"},
        {"https://yandex.ru:0/", "Некорректная ссылка карты"},
        {"https://yandex.ru:+443/", "Некорректная ссылка карты"},
        {"https:yandex.ru/maps", "Некорректная ссылка карты"},
        {"https:/yandex.ru/maps", "Некорректная ссылка карты"},
        {"data:text/html,<b>", "Разрешены только http/https ссылки"},
        {"blob:https://yandex.ru/x", "Разрешены только http/https ссылки"},
        {"ws://yandex.ru/", "Разрешены только http/https ссылки"},
        {"//yandex.ru/", "Некорректная ссылка карты"},
    };
    for (const auto& [url, message] : refused) EXPECT_EQ(refusal(url), message) << url;
}

TEST(MapViewer, TitleIsTrimmedOrTheDefault) {
    EXPECT_EQ(viewer_title("  КП 12  "), "КП 12");
    EXPECT_EQ(viewer_title(""), "Карта точки");
    EXPECT_EQ(viewer_title(" \t\n"), "Карта точки");
}

TEST(MapViewer, OpensAtTheLowerLeftInsideCornerOfTheMainWindow) {
    struct Case {
        std::optional<WindowGeometry> main;
        Position expected;
    };
    const Case cases[] = {
        {WindowGeometry{100, 50, 1280, 800, 1.0}, {124, 50 + 800 - 430 - 24}},
        // Narrow window: flush with its left edge.
        {WindowGeometry{100, 50, 600, 800, 1.0}, {100, 396}},
        // Short window: never above its top plus 24.
        {WindowGeometry{0, 0, 1280, 300, 1.0}, {24, 24}},
        // Physical pixels on a 2x screen are halved first.
        {WindowGeometry{200, 100, 2560, 1600, 2.0}, {124, 50 + 800 - 430 - 24}},
        // A scale below 1 counts as 1.
        {WindowGeometry{100, 50, 1280, 800, 0.5}, {124, 396}},
        {std::nullopt, {24, 120}},
    };
    for (const auto& c : cases) {
        Position p = viewer_position(c.main);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }
}
