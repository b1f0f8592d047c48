#pragma once
// A blocking HTTP client for the camp tests: it sends exactly the bytes a
// case names, so hostile requests reach the server as written.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace oxd::test {

struct Answer {
    int status = 0;  // 0: the connection ended without an answer
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class RawConnection {
public:
    explicit RawConnection(unsigned short port) : socket_(ioc_) {
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    }
    void send(const std::string& bytes) {
        boost::system::error_code ec;
        boost::asio::write(socket_, boost::asio::buffer(bytes), ec);
    }
    // Reads one answer; status 0 when the server closed instead.
    Answer receive() {
        namespace http = boost::beast::http;
        http::response_parser<http::string_body> parser;
        parser.body_limit(256u * 1024 * 1024);
        boost::system::error_code ec;
        http::read(socket_, buffer_, parser, ec);
        Answer a;
        if (ec) return a;
        auto& res = parser.get();
        a.status = static_cast<int>(res.result_int());
        a.body = res.body();
        for (const auto& f : res) {
            std::string name(f.name_string());
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            a.headers[name] = std::string(f.value());
        }
        return a;
    }
    Answer exchange(const std::string& bytes) {
        send(bytes);
        return receive();
    }
    // Whether the server closed the connection (reads until the end).
    bool closed_by_server() {
        boost::system::error_code ec;
        char c;
        while (!ec) socket_.read_some(boost::asio::buffer(&c, 1), ec);
        return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    }

private:
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

inline std::string http_request(const std::string& method, const std::string& target, const std::string& body = {},
                                const std::map<std::string, std::string>& headers = {}) {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : headers) r += k + ": " + v + "\r\n";
    if (!body.empty() || method == "POST") r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

inline Answer exchange(unsigned short port, const std::string& bytes) { return RawConnection(port).exchange(bytes); }

}  // namespace oxd::test
