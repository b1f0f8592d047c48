/*
 * Exercises VectorMaps::download against a FakeMapServer that serves a JSON catalogue and map
 * files and can inject faults, while events on the oxmaps-download channel are recorded. Each test
 * publishes a catalogue and may first leave files, parts and sidecars on disk. It then runs one or
 * more downloads and checks the files left behind, the Range headers sent, the request counts and
 * the last event. The fixture rebuilds VectorMaps whenever a test needs other constructor options.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/command_error.h"
#include "core/sha256.h"
#include "support/error_of.h"
#include "support/fake_map_server.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "vector/vector_maps.h"

using namespace oxd;
using namespace oxd::vector;
using Fault = test::FakeMapServer::Fault;
using nlohmann::json;

namespace {

// Deterministic pseudo-random bytes: a linear congruential step per byte, keeping bits 16 to 23 of
// the state, so each seed gives the same content on every run and the area and terrain files
// differ.
std::string bytes_of(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned v = seed;
    for (auto& c : s) {
        v = v * 1103515245u + 12345u;
        c = static_cast<char>(v >> 16);
    }
    return s;
}

// A catalogue file entry whose size and digest match the given bytes.
json remote(const std::string& file, const std::string& bytes) {
    return {{"file", file}, {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}};
}

class DownloadTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::FakeMapServer server;
    test::RecordingEvents events;
    std::unique_ptr<VectorMaps> maps;
    // 300 KiB is 307200 bytes and 70 KiB is 71680, so the two files together hold 378880 bytes.
    const std::string area = bytes_of(300 * 1024, 1);
    const std::string dem = bytes_of(70 * 1024, 2);

    // A 10 ms back-off step keeps the retry tests fast.
    DownloadTest() { make_maps(std::chrono::milliseconds(10)); }

    void make_maps(std::chrono::milliseconds backoff) {
        VectorMaps::Options options;
        options.transfer.backoff_step = backoff;
        maps = std::make_unique<VectorMaps>(dir.path(), MapServer(server.base()), &events, options);
    }

    // Replaces the whole catalogue with one holding just this entry.
    void publish(json entry) { server.put("maps.json", json{{"maps", json::array({entry})}}.dump()); }
    void publish_area() {
        // The terrain file of kind dem is saved under the area id and its kind as a.dem.mbtiles,
        // not under its remote name.
        json entry = remote("a.mbtiles", area);
        entry["id"] = "a";
        entry["name"] = "Касимов";
        json terrain = remote("a-dem.mbtiles", dem);
        terrain["kind"] = "dem";
        json odd = remote("a-hill.mbtiles", dem);
        odd["kind"] = "hillshade";  // not a terrain kind: ignored
        json broken = remote("../evil", dem);
        broken["kind"] = "slope";   // an unsafe name: skipped
        entry["terrain"] = json::array({terrain, odd, broken});
        publish(entry);
        server.put("a.mbtiles", area);
        server.put("a-dem.mbtiles", dem);
    }

    std::string download_error(const std::string& id = "a") {
        return test::error_of([&] { maps->download(id); });
    }
    // A leftover partial download: its bytes, and in the meta file the digest of the file it
    // belongs to.
    void write_part(const std::string& bytes, const std::string& meta) {
        test::write_file(dir / "a.mbtiles.part", bytes);
        test::write_file(dir / "a.mbtiles.part.meta", meta);
    }
};

}  // namespace

TEST_F(DownloadTest, AFreshAreaArrivesVerifiedWithItsTerrain) {
    publish_area();
    // A null result means success; done and total in the final event both count the area and
    // terrain files together.
    EXPECT_EQ(maps->download("a"), nullptr);
    EXPECT_TRUE(test::read_file(dir / "a.mbtiles") == area);
    EXPECT_TRUE(test::read_file(dir / "a.dem.mbtiles") == dem);
    EXPECT_EQ(test::read_file(dir / "a.mbtiles.sha256"), sha256_hex(area));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mbtiles.part"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mbtiles.part.meta"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.slope.mbtiles"));
    EXPECT_EQ(server.requests("a-hill.mbtiles"), 0);
    auto last = events.payloads("oxmaps-download").back();
    EXPECT_EQ(last, json({{"id", "a"}, {"phase", "done"}, {"done", area.size() + dem.size()},
                          {"total", area.size() + dem.size()}, {"message", nullptr}}));
    EXPECT_TRUE(test::read_file(dir / "catalog.json").find("Касимов") != std::string::npos);
}

TEST_F(DownloadTest, FilesOnDiskAreTrustedBySidecarOrHash) {
    publish_area();
    test::write_file(dir / "a.mbtiles", area);
    // The sidecar is accepted with surrounding whitespace and in lower case, so no request is made
    // for the area.
    test::write_file(dir / "a.mbtiles.sha256", "  " + ascii_lower(sha256_hex(area)) + "\n");
    test::write_file(dir / "a.dem.mbtiles", dem);  // right size, no sidecar: hashed
    EXPECT_EQ(maps->download("a"), nullptr);
    EXPECT_EQ(server.requests("a.mbtiles"), 0);
    EXPECT_EQ(server.requests("a-dem.mbtiles"), 0);
    EXPECT_EQ(test::read_file(dir / "a.dem.mbtiles.sha256"), sha256_hex(dem));
    // Nothing was transferred, so the run only verifies and reports a total of 0.
    EXPECT_EQ(events.phases("oxmaps-download"), (std::vector<std::string>{"verify", "done"}));
    EXPECT_EQ(events.payloads("oxmaps-download").back()["total"], 0);

    // A sidecar naming another digest means the file is stale.
    test::write_file(dir / "a.dem.mbtiles.sha256", std::string(64, '0'));
    EXPECT_EQ(maps->download("a"), nullptr);
    EXPECT_EQ(server.requests("a-dem.mbtiles"), 1);
}

TEST_F(DownloadTest, WhereADownloadResumes) {
    publish_area();
    test::write_file(dir / "a.dem.mbtiles", dem);
    test::write_file(dir / "a.dem.mbtiles.sha256", sha256_hex(dem));
    struct Case {
        const char* what;
        std::string part;
        std::string meta;
        std::string range;  // the Range header sent, "" for none
    };
    // A part is resumed only when its meta names the catalogue digest, case and surrounding
    // whitespace aside, and it is no longer than the file; otherwise the download starts over with
    // no Range header.
    const Case cases[] = {
        {"a matching part", area.substr(0, 1000), sha256_hex(area), "bytes=1000-"},
        {"the digest in upper case", area.substr(0, 1000), "  " + sha256_hex(area) + "\n", "bytes=1000-"},
        {"a part of another file", area.substr(0, 1000), std::string(64, 'a'), ""},
        {"a part longer than the file", area + "xx", sha256_hex(area), ""},
    };
    for (const auto& c : cases) {
        // The installed file and its sidecar are removed each round, so every case has to download
        // again.
        std::filesystem::remove(dir / "a.mbtiles");
        std::filesystem::remove(dir / "a.mbtiles.sha256");
        write_part(c.part, c.meta);
        EXPECT_EQ(maps->download("a"), nullptr) << c.what;
        EXPECT_EQ(server.ranges("a.mbtiles").back(), c.range) << c.what;
        EXPECT_TRUE(test::read_file(dir / "a.mbtiles") == area) << c.what;
    }
}

TEST_F(DownloadTest, ACompletePartNeedsNoRequest) {
    publish_area();
    write_part(area, sha256_hex(area));
    EXPECT_EQ(maps->download("a"), nullptr);
    EXPECT_EQ(server.requests("a.mbtiles"), 0);
    EXPECT_TRUE(test::read_file(dir / "a.mbtiles") == area);
}

TEST_F(DownloadTest, ServersThatMisbehaveAreRetriedOrStopped) {
    struct Case {
        const char* what;
        Fault fault;
        int count;
        std::string error;                // "" when the download succeeds
        std::vector<std::string> ranges;  // Range headers of the requests
    };
    // Every case starts from a 1000-byte part with the right digest, so the first request always
    // asks for bytes=1000-.
    const std::string resume = "bytes=1000-";
    // A full body sent for a range is taken as it is; a range starting elsewhere or a single 416
    // restarts from zero; another total size ends at once with the updated-on-server message; 500
    // twice needs three requests, and five times uses up all five attempts and reports the status.
    const Case cases[] = {
        {"whole file for a range", Fault::IgnoreRange, 1, "", {resume}},
        {"a piece from elsewhere", Fault::WrongRangeStart, 1, "", {resume, ""}},
        {"another total size", Fault::WrongRangeTotal, 1,
         "Карта на сервере только что обновилась — запустите загрузку ещё раз", {resume}},
        {"range not satisfiable", Fault::Status416, 1, "", {resume, ""}},
        {"a passing server error", Fault::Status500, 2, "", {resume, resume, resume}},
        {"a lasting server error", Fault::Status500, 5, "сервер ответил HTTP 500", {resume, resume, resume, resume, resume}},
        {"a lasting 416", Fault::Status416, 5, "HTTP 416", {resume, "", "", "", ""}},
    };
    for (const auto& c : cases) {
        // A fresh server per case keeps the recorded ranges and faults from leaking between cases.
        test::FakeMapServer fresh;
        std::filesystem::remove(dir / "a.mbtiles");
        VectorMaps::Options options;
        // 5 with a 5 ms back-off step; the lasting faults below end after five requests.
        options.transfer = {5, std::chrono::milliseconds(5)};
        maps = std::make_unique<VectorMaps>(dir.path(), MapServer(fresh.base()), &events, options);
        json entry = remote("a.mbtiles", area);
        entry["id"] = "a";
        fresh.put("maps.json", json{{"maps", json::array({entry})}}.dump());
        fresh.put("a.mbtiles", area);
        fresh.fault("a.mbtiles", c.fault, c.count);
        write_part(area.substr(0, 1000), sha256_hex(area));
        EXPECT_EQ(download_error(), c.error) << c.what;
        EXPECT_EQ(fresh.ranges("a.mbtiles"), c.ranges) << c.what;
        EXPECT_EQ(std::filesystem::exists(dir / "a.mbtiles"), c.error.empty()) << c.what;
        // Nothing to resume is left when the server ended it with an error.
        EXPECT_FALSE(std::filesystem::exists(dir / "a.mbtiles.part")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "a.mbtiles.part.meta")) << c.what;
        if (c.error.empty()) {
            EXPECT_TRUE(test::read_file(dir / "a.mbtiles") == area) << c.what;
        }
    }
}

TEST_F(DownloadTest, AFileOfAnotherSizeOnTheServerEndsTheDownload) {
    publish_area();
    // The server's file is five bytes longer than the catalogue says; one request shows this and
    // the download stops with nothing installed.
    server.put("a.mbtiles", area + "grown");
    EXPECT_EQ(download_error(), "Карта на сервере только что обновилась — запустите загрузку ещё раз");
    EXPECT_EQ(server.requests("a.mbtiles"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mbtiles"));
    auto last = events.payloads("oxmaps-download").back();
    EXPECT_EQ(last, json({{"id", "a"}, {"phase", "error"}, {"done", 0}, {"total", 0},
                          {"message", "Карта на сервере только что обновилась — запустите загрузку ещё раз"}}));
}

TEST_F(DownloadTest, ABrokenConnectionResumesWhereItStopped) {
    publish_area();
    // The first response breaks after 100000 bytes, which stay in the part, and the retry asks
    // only for the rest.
    server.fault("a.mbtiles", Fault::DropMidBody, 1, 100000);
    EXPECT_EQ(maps->download("a"), nullptr);
    auto ranges = server.ranges("a.mbtiles");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "");
    EXPECT_EQ(ranges[1], "bytes=100000-");
    EXPECT_TRUE(test::read_file(dir / "a.mbtiles") == area);

    // When every attempt breaks, each resumes the last and the last break is the message.
    std::filesystem::remove(dir / "a.mbtiles");
    // Each of five attempts breaks after 1000 more bytes, so the ranges run from 0 to bytes=4000-
    // and the part keeps 5000 of 307200 bytes.
    server.fault("a.mbtiles", Fault::DropMidBody, 5, 1000);
    EXPECT_EQ(download_error(), "связь оборвалась: 5000 из 307200 байт");
    EXPECT_EQ(server.ranges("a.mbtiles").back(), "bytes=4000-");
    EXPECT_EQ(std::filesystem::file_size(dir / "a.mbtiles.part"), 5000u);
}

TEST_F(DownloadTest, AChecksumMismatchAfterResumingIsRetriedOnceFromZero) {
    publish_area();
    std::string spoilt = area.substr(0, 1000);
    // One flipped bit in the part means the resumed file's digest cannot match, even though its
    // meta names the right digest.
    spoilt[10] ^= 1;
    write_part(spoilt, sha256_hex(area));
    EXPECT_EQ(maps->download("a"), nullptr);
    // The resumed file fails verification, and a single retry from zero succeeds.
    EXPECT_EQ(server.ranges("a.mbtiles"), (std::vector<std::string>{"bytes=1000-", ""}));
    EXPECT_TRUE(test::read_file(dir / "a.mbtiles") == area);

    // The fresh try is corrupt as well: the download ends, nothing is installed.
    std::filesystem::remove(dir / "a.mbtiles");
    write_part(spoilt, sha256_hex(area));
    // Both the resumed attempt and the fresh retry deliver a corrupted byte.
    server.fault("a.mbtiles", Fault::CorruptByte, 2);
    EXPECT_EQ(download_error(), "Контрольная сумма не совпала — файл повреждён, он не подключён");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mbtiles"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mbtiles.part"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mbtiles.part.meta"));

    // A corrupt fresh download has no stale part to blame: it ends at once.
    server.fault("a.mbtiles", Fault::CorruptByte, 1);
    // No part is left from the run before, so one corrupt fresh download ends it after exactly one
    // more request.
    const int before = server.requests("a.mbtiles");
    EXPECT_EQ(download_error(), "Контрольная сумма не совпала — файл повреждён, он не подключён");
    EXPECT_EQ(server.requests("a.mbtiles"), before + 1);
}

TEST_F(DownloadTest, CancellingDuringTheBackOffTakesEffectAtOnce) {
    // A back-off far longer than any stall of a loaded machine: a cancel that
    // waited it out would take 30 s.
    make_maps(std::chrono::seconds(30));
    publish_area();
    server.fault("a.mbtiles", Fault::Status500, 5);
    // download_error runs on another thread so the test can cancel while the download waits out
    // its back-off.
    auto running = std::async(std::launch::async, [this] { return download_error(); });
    while (server.requests("a.mbtiles") < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // After the first 500 the downloader starts a 30 s back-off; the cancel lands during that
    // wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    maps->cancel("a");
    ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the cancel waited for the back-off";
    EXPECT_EQ(running.get(), "Загрузка остановлена");
    EXPECT_EQ(server.requests("a.mbtiles"), 1) << "no attempt after the cancel";
    EXPECT_EQ(events.payloads("oxmaps-download").back(),
              json({{"id", "a"}, {"phase", "cancelled"}, {"done", 0}, {"total", 0}, {"message", "Загрузка остановлена"}}));
    // The id left the table: the area can be downloaded again.
    server.fault("a.mbtiles", Fault::None, 0);
    EXPECT_EQ(maps->download("a"), nullptr);
}

TEST_F(DownloadTest, ACancelledTransferKeepsItsPartForLater) {
    publish_area();
    // 30 ms per piece stretches the transfer so the test can act while it runs.
    server.piece_delay_ms = 30;
    auto running = std::async(std::launch::async, [this] { return download_error(); });
    // Waits until bytes have reached the part, so the transfer is under way.
    while (!std::filesystem::exists(dir / "a.mbtiles.part") ||
           std::filesystem::file_size(dir / "a.mbtiles.part") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A second download and a remove of the same id are both refused while the first one runs.
    EXPECT_EQ(download_error(), "Эта карта уже скачивается");
    EXPECT_EQ(test::error_of([&] { maps->remove("a"); }), "Карта сейчас скачивается — сначала остановите загрузку");
    maps->cancel("a");
    EXPECT_EQ(running.get(), "Загрузка остановлена");
    const auto kept = std::filesystem::file_size(dir / "a.mbtiles.part");
    EXPECT_GT(kept, 0u);
    // local() reports the kept part's size under partial, keyed by id.
    EXPECT_EQ(maps->local()["partial"], json({{"a", kept}}));

    server.piece_delay_ms = 0;
    EXPECT_EQ(maps->download("a"), nullptr);
    // The next download resumes at the kept size.
    EXPECT_EQ(server.ranges("a.mbtiles").back(), "bytes=" + std::to_string(kept) + "-");
    EXPECT_TRUE(test::read_file(dir / "a.mbtiles") == area);
}

TEST_F(DownloadTest, IdsAndCatalogueEntriesThatCannotBeDownloaded) {
    json bad = remote("b.mbtiles", area);
    bad["id"] = "b";
    bad["size"] = 0;
    server.put("maps.json", json{{"maps", json::array({bad})}}.dump());
    // Ids that are empty, upper case, or hold a slash or a dot are rejected, and so is one of 65
    // characters.
    for (const char* id : {"", "A", "a/b", "../x", "a.b"}) EXPECT_EQ(download_error(id), "Неверный id карты") << id;
    EXPECT_EQ(download_error(std::string(65, 'a')), "Неверный id карты");
    // An entry with size 0 is invalid, so b reads as absent just like an unknown id.
    EXPECT_EQ(download_error("b"), "Карты нет в каталоге");
    EXPECT_EQ(download_error("zz"), "Карты нет в каталоге");
}

TEST_F(DownloadTest, RemoteFilesAreCheckedBeforeUse) {
    struct Case {
        json entry;
        bool valid;
    };
    // Upper-case hex is accepted and comes back lowered, as the check on parsed->sha256 shows.
    const std::string sha = std::string(64, 'A');
    // The cases require a size that is a positive JSON integer up to 64 GiB (68719476736) and a
    // digest of exactly 64 hex digits. The file must be present, at most 128 characters, not start
    // with a dot, and hold no .. or slash.
    const Case cases[] = {
        {{{"file", "a.mbtiles"}, {"size", 1}, {"sha256", sha}}, true},
        {{{"file", "a.mbtiles"}, {"size", 0}, {"sha256", sha}}, false},
        {{{"file", "a.mbtiles"}, {"size", -5}, {"sha256", sha}}, false},
        {{{"file", "a.mbtiles"}, {"size", "5"}, {"sha256", sha}}, false},
        {{{"file", "a.mbtiles"}, {"size", 1}, {"sha256", sha.substr(1)}}, false},
        {{{"file", "a.mbtiles"}, {"size", 1}, {"sha256", std::string(63, 'a') + "g"}}, false},
        {{{"file", ".hidden"}, {"size", 1}, {"sha256", sha}}, false},
        {{{"file", "a..b"}, {"size", 1}, {"sha256", sha}}, false},
        {{{"file", "a/b"}, {"size", 1}, {"sha256", sha}}, false},
        {{{"file", std::string(129, 'a')}, {"size", 1}, {"sha256", sha}}, false},
        {{{"file", std::string(128, 'a')}, {"size", 1}, {"sha256", sha}}, true},
        {{{"size", 1}, {"sha256", sha}}, false},
        // Sizes up to 64 GiB; beyond that a number no area has.
        {{{"file", "a.mbtiles"}, {"size", std::uint64_t{64} << 30}, {"sha256", sha}}, true},
        {{{"file", "a.mbtiles"}, {"size", (std::uint64_t{64} << 30) + 1}, {"sha256", sha}}, false},
        {{{"file", "a.mbtiles"}, {"size", std::uint64_t{1} << 62}, {"sha256", sha}}, false},
        {{{"file", "a.mbtiles"}, {"size", UINT64_MAX}, {"sha256", sha}}, false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_remote_file(c.entry);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.entry.dump();
        if (parsed) {
            EXPECT_EQ(parsed->sha256, std::string(64, 'a'));
        }
    }
}

TEST_F(DownloadTest, ProgressIsReportedAtMostFourTimesASecond) {
    publish_area();
    server.piece_delay_ms = 40;  // about 0.8 s for the area file: a piece every 40 ms
    EXPECT_EQ(maps->download("a"), nullptr);
    std::vector<std::uint64_t> done;
    std::vector<test::RecordingEvents::Clock::time_point> at;
    const auto payloads = events.payloads("oxmaps-download");
    const auto times = events.times("oxmaps-download");
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        if (payloads[i]["phase"] == "download") {
            done.push_back(payloads[i]["done"]);
            at.push_back(times[i]);
        }
    }
    ASSERT_GE(done.size(), 2u);
    // Reported totals never go back and never exceed both files together.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_LE(done.back(), area.size() + dem.size());
    // However slowly the transfer goes, two reports on one file are at least
    // the interval apart (less a little for the thread that records them);
    // each file may report at once when it starts.
    for (std::size_t i = 1; i < done.size(); ++i) {
        // The area file comes first, so a done count beyond its size belongs to the terrain file;
        // pairs across that boundary are not held to the interval.
        const bool same_file = (done[i - 1] > area.size()) == (done[i] > area.size());
        if (!same_file) continue;
        EXPECT_GE(at[i] - at[i - 1], std::chrono::milliseconds(200)) << "report " << i << " at " << done[i] << " bytes";
    }
}

// Sizes come from the server: the room on the disk is checked before a byte
// is written, and a download nobody clicked for is held to its own limit.
TEST_F(DownloadTest, ADownloadNeedsRoomOnTheDiskAndOneNobodyAskedForStaysSmall) {
    publish_area();
    const std::uint64_t whole = area.size() + dem.size();
    // One byte short of what the download needs with the margin; both figures round to the same
    // displayed size.
    std::uint64_t free = whole + VectorMaps::kSpaceMargin - 1;
    VectorMaps::Options options;
    options.transfer.backoff_step = std::chrono::milliseconds(5);
    // One byte under the two files together, which still displays as 370 KB like the size itself.
    options.unattended_limit = whole - 1;
    options.free_space = [&free](const std::filesystem::path&) { return std::optional<std::uint64_t>(free); };
    maps = std::make_unique<VectorMaps>(dir.path(), MapServer(server.base()), &events, options);

    EXPECT_EQ(download_error(), "Недостаточно места на диске: для карты нужно 256 МБ, свободно 256 МБ");
    EXPECT_EQ(test::error_of([&] { maps->download("a", true); }), "Карта занимает 370 КБ — без запроса скачивается не больше 370 КБ");
    // Neither refusal sends a request or creates a part.
    EXPECT_EQ(server.requests("a.mbtiles"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mbtiles.part"));

    // What a part on disk already holds is not needed again.
    write_part(area.substr(0, 1000), sha256_hex(area));
    // With 1000 bytes already in the part, exactly the rest plus the margin is enough.
    free = whole - 1000 + VectorMaps::kSpaceMargin;
    EXPECT_EQ(maps->download("a"), nullptr);
    EXPECT_TRUE(test::read_file(dir / "a.mbtiles") == area);
}

// The hostile corpus's overview declared at 64 GiB: refused without a byte
// asked for, whether it came by itself or by a click on a smaller disk.
TEST_F(DownloadTest, AnOverviewDeclaredHugeIsNotFetched) {
    // The catalogue comes from the hostile corpus directory set at build time and declares the
    // overview at 64 GiB.
    server.put("maps.json", test::read_file(std::filesystem::path(OXD_HOSTILE_DIR) / "json" / "huge-overview-catalogue.json"));
    VectorMaps::Options options;
    // A disk reporting 10 GiB free: the unattended download is refused by its size limit, the
    // attended one by disk room.
    options.free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(10ULL << 30); };
    maps = std::make_unique<VectorMaps>(dir.path(), MapServer(server.base()), &events, options);
    EXPECT_EQ(test::error_of([&] { maps->download("russia-overview", true); }),
              "Карта занимает 64,0 ГБ — без запроса скачивается не больше 1,0 ГБ");
    EXPECT_EQ(download_error("russia-overview"), "Недостаточно места на диске: для карты нужно 64,3 ГБ, свободно 10,0 ГБ");
    EXPECT_EQ(server.requests("russia-overview.mbtiles"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "russia-overview.mbtiles.part"));
}

TEST_F(DownloadTest, AStoppedDownloadNobodyAskedForLeavesNoPart) {
    publish_area();
    server.piece_delay_ms = 30;
    // The second argument marks the download as unattended, the same call the size-limit test
    // refuses.
    auto running = std::async(std::launch::async, [this] { return test::error_of([&] { maps->download("a", true); }); });
    while (!std::filesystem::exists(dir / "a.mbtiles.part") || std::filesystem::file_size(dir / "a.mbtiles.part") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    maps->cancel("a");
    EXPECT_EQ(running.get(), "Загрузка остановлена");
    // Unlike a cancelled attended download, an unattended one leaves neither part nor meta, and
    // local() lists no partial.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mbtiles.part"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mbtiles.part.meta"));
    EXPECT_EQ(maps->local()["partial"], json::object());
}
