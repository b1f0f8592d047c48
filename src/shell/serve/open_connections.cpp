#include "shell/serve/open_connections.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace oxd::serve {

namespace {

bool bound_to(int fd, int port) {
    struct stat info{};
    // fstat screens out files and pipes before any socket call is made on the descriptor.
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) return false;
    return ntohs(local.sin_port) == port && local.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

// The listening socket has no peer; only connections do.
bool has_peer(int fd) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

bool listening(int fd) {
    int on = 0;
    socklen_t size = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &size) == 0 && on != 0;
}

// Calls `visit` with every socket of this process bound to 127.0.0.1:`port`.
template <typename Visit>
void each_socket_on(int port, Visit visit) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // The "." and ".." entries fail the number parse. The directory's own descriptor is
        // skipped, since it is open only for this walk.
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder)) continue;
        if (bound_to(static_cast<int>(fd), port)) visit(static_cast<int>(fd));
    }
    ::closedir(folder);
}

}  // namespace

int shut_open_connections(int port) {
    if (port <= 0) return 0;
    int shut = 0;
    each_socket_on(port, [&shut](int fd) {
        // shutdown keeps the descriptor open, so its owner's later close is still valid; only
        // successful shuts are counted.
        if (has_peer(fd) && ::shutdown(fd, SHUT_RDWR) == 0) ++shut;
    });
    return shut;
}

bool widen_listen_queue(int port) {
    if (port <= 0) return false;
    bool widened = false;
    each_socket_on(port, [&widened](int fd) {
        if (!has_peer(fd) && listening(fd) && ::listen(fd, SOMAXCONN) == 0) widened = true;
    });
    return widened;
}

}  // namespace oxd::serve
