// The real orvex-camp process, killed without warning in the middle of a
// large send: the store must open again holding one whole copy.
#include "camp/raw_http.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace oxd::camp {
namespace {

using nlohmann::json;
using test::http_request;

class CampProcess {
public:
    // `logs` receives each start's output in a file of its own, so no start
    // reads the address an earlier one printed.
    CampProcess(const std::filesystem::path& data, const std::filesystem::path& logs) {
        static int starts = 0;
        const auto out = logs / ("out-" + std::to_string(++starts) + ".txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string data_arg = data.string();
        std::vector<const char*> argv = {OXD_CAMP_BINARY, "serve", "--data", data_arg.c_str(), "--listen",
                                         "127.0.0.1:0", nullptr};
        int rc = posix_spawn(&pid_, OXD_CAMP_BINARY, &actions, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start orvex-camp");
        // The program prints its address once it listens; wait for that line
        // (or for the program to end).
        const std::string mark = "listening on 127.0.0.1:";
        for (int i = 0; i < 6000 && port_ == 0; ++i) {
            std::string text = test::read_file(out);
            auto at = text.find(mark);
            if (at != std::string::npos && text.find(' ', at + mark.size()) != std::string::npos)
                port_ = static_cast<unsigned short>(std::stoi(text.substr(at + mark.size())));
            else if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                break;
            } else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (port_ == 0) throw std::runtime_error("orvex-camp did not start: " + test::read_file(out));
    }
    ~CampProcess() {
        if (pid_ > 0) end(SIGKILL);
    }
    unsigned short port() const { return port_; }
    // Sends `sig` and waits for the process; its wait status.
    int end(int sig) {
        kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }

private:
    pid_t pid_ = 0;
    unsigned short port_ = 0;
};

json document(const std::string& mark, std::size_t padding) {
    json items = json::array({{{"id", 1}, {"name", mark}}, {{"id", 2}, {"name", mark}, {"pad", std::string(padding, 'p')}}});
    return {{"version", 1},
            {"settings", {{"settings", {{"theme", mark}}}}},
            {"waypoints", {{"items", items}, {"replace", true}}},
            {"tracks", {{"items", items}, {"replace", true}}},
            {"routes", {{"items", items}, {"replace", true}}},
            {"gpx", {{"items", items}, {"replace", true}}},
            {"gpxFiles", items}};
}

std::string push_request(const json& data, const std::string& key) {
    return http_request("POST", "/api/sync/push", json{{"data", data}}.dump(),
                        {{"X-Sync-Email", "crew@camp.ru"}, {"X-Sync-Key", key}});
}

TEST(CampCrash, KillDuringALargePushLeavesOneWholeCopyAndTermStopsCleanly) {
    test::TempDir dir;
    const auto data = dir / "data";
    const auto logs = dir.path();
    const json small = document("A", 10);
    const json large = document("B", 8 * 1024 * 1024);  // about 50 MB of document in all
    std::string key;
    {
        CampProcess camp(data, logs);
        auto reg = test::exchange(camp.port(), http_request("POST", "/api/email/register",
                                                            R"({"email":"crew@camp.ru","deviceId":"d1"})"));
        key = reg.json().value("syncKey", "");
        ASSERT_FALSE(key.empty()) << reg.body;
    }
    const std::string large_request = push_request(large, key);
    // Killed right as the document has been sent, then a little later: each
    // round catches the server at another point of reading, parsing or
    // storing, and every point must leave one whole copy.
    for (int delay_ms : {0, 40, 150}) {
        SCOPED_TRACE(delay_ms);
        {
            CampProcess camp(data, logs);
            ASSERT_EQ(test::exchange(camp.port(), push_request(small, key)).status, 200);
            test::RawConnection c(camp.port());
            c.send(large_request);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            camp.end(SIGKILL);
        }
        CampProcess again(data, logs);
        auto pulled = test::exchange(again.port(), http_request("GET", "/api/sync/pull", "",
                                                                {{"X-Sync-Email", "crew@camp.ru"}, {"X-Sync-Key", key}}));
        ASSERT_EQ(pulled.status, 200);
        json got = pulled.json()["data"];
        EXPECT_TRUE(got == small || got == large) << "a mixed or partial copy survived";
    }

    CampProcess camp(data, logs);
    ASSERT_EQ(test::exchange(camp.port(), push_request(small, key)).status, 200);
    int status = camp.end(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    CampProcess after(data, logs);
    auto pulled = test::exchange(after.port(), http_request("GET", "/api/sync/pull", "",
                                                            {{"X-Sync-Email", "crew@camp.ru"}, {"X-Sync-Key", key}}));
    EXPECT_EQ(pulled.json()["data"], small);
}

}  // namespace
}  // namespace oxd::camp
