#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace oxd::test {

// A bare TCP socket listening on 127.0.0.1 and a free port, for servers that
// misbehave below HTTP (silent, hanging up, speaking another protocol). The
// test accepts on `fd` itself, if at all.
class RawListener {
public:
    explicit RawListener(int backlog = 64) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
            return;
        }
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
    }
    ~RawListener() { close(); }
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    int fd;
    int port = 0;  // 0: the socket could not listen
};

}  // namespace oxd::test
