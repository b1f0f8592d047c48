#pragma once
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace oxd::test {

// An HTTP server on 127.0.0.1 and a free port, answering from its own thread
// for the life of the object. Routes are added to `http` before start().
class TestServer {
public:
    httplib::Server http;

    void start() {
        port_ = http.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestServer() {
        http.stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int port_ = 0;
    std::thread thread_;
};

}  // namespace oxd::test
