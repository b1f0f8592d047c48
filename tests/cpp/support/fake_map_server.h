#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_server.h"

namespace oxd::test {

// The map server of the tests: the catalogue, area files with byte ranges,
// and style pack files under maps/v1/, on 127.0.0.1. It can misbehave the ways
// real servers and networks do.
class FakeMapServer {
public:
    enum class Fault {
        None,
        IgnoreRange,        // answers a range request with the whole file (200)
        WrongRangeStart,    // 206 that starts one byte later than asked
        WrongRangeTotal,    // 206 whose Content-Range names another total
        DropMidBody,        // sends `drop_after` bytes, then closes the connection
        CorruptByte,        // flips the first byte sent
        Status500,
        Status416,
    };

    FakeMapServer() {
        server.http.Get(R"(/maps/v1/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res);
        });
        server.start();
    }

    std::string base() const { return server.url(""); }

    void put(const std::string& name, std::string bytes) {
        std::lock_guard lock(mutex_);
        files_[name] = std::move(bytes);
    }
    void remove(const std::string& name) {
        std::lock_guard lock(mutex_);
        files_.erase(name);
    }
    // The next `count` requests of `name` get `fault`.
    void fault(const std::string& name, Fault fault, int count = 1, std::size_t drop_after = 0) {
        std::lock_guard lock(mutex_);
        faults_[name] = {fault, count, drop_after};
    }
    // The Range headers of the requests of `name`, in order ("" for none).
    std::vector<std::string> ranges(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto it = ranges_.find(name);
        return it == ranges_.end() ? std::vector<std::string>{} : it->second;
    }
    int requests(const std::string& name) const { return static_cast<int>(ranges(name).size()); }

    // Serving a file slowly: each piece of 16 KiB waits this long.
    std::atomic<int> piece_delay_ms{0};

private:
    struct Planned {
        Fault fault = Fault::None;
        int count = 0;
        std::size_t drop_after = 0;
    };

    void answer(const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1].str();
        const std::string range = req.get_header_value("Range");
        // The server library applies Range by itself; this server decides alone.
        const_cast<httplib::Request&>(req).ranges.clear();
        std::string body;
        Planned plan;
        {
            std::lock_guard lock(mutex_);
            ranges_[name].push_back(range);
            auto file = files_.find(name);
            if (file == files_.end()) {
                res.status = 404;
                return;
            }
            body = file->second;
            auto f = faults_.find(name);
            if (f != faults_.end() && f->second.count > 0) {
                plan = f->second;
                --f->second.count;
            }
        }
        if (plan.fault == Fault::Status500 || plan.fault == Fault::Status416) {
            res.status = plan.fault == Fault::Status500 ? 500 : 416;
            return;
        }
        const std::size_t total = body.size();
        std::size_t first = 0;
        if (!range.empty() && plan.fault != Fault::IgnoreRange) {
            first = std::stoull(range.substr(range.find('=') + 1));
            if (first >= total) {
                res.status = 416;
                return;
            }
            std::size_t shown_first = first, shown_total = total;
            if (plan.fault == Fault::WrongRangeStart) ++first, shown_first = first;
            if (plan.fault == Fault::WrongRangeTotal) shown_total = total + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(shown_first) + "-" + std::to_string(total - 1) +
                                                 "/" + std::to_string(shown_total));
        } else {
            res.status = 200;
        }
        std::string sent = body.substr(first);
        if (plan.fault == Fault::CorruptByte && !sent.empty()) sent[0] = static_cast<char>(sent[0] ^ 0x5A);
        const std::size_t limit = plan.fault == Fault::DropMidBody ? plan.drop_after : sent.size();
        res.set_content_provider(sent.size(), "application/octet-stream",
                                 [this, sent, limit](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     if (offset >= limit) return false;  // the connection breaks here
                                     const std::size_t n = std::min({length, limit - offset, std::size_t{16384}});
                                     if (piece_delay_ms > 0) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(piece_delay_ms));
                                     }
                                     return sink.write(sent.data() + offset, n);
                                 });
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::map<std::string, Planned> faults_;
    std::map<std::string, std::vector<std::string>> ranges_;

public:
    TestServer server;  // last: stops before the members its handlers use go away
};

}  // namespace oxd::test
