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

bool accepted_on(int fd, int port) {
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    sockaddr_in local{}, peer{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) return false;
    if (ntohs(local.sin_port) != port || local.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return false;
    // The listening socket has no peer; only connections do.
    size = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

}  // namespace

int shut_open_connections(int port) {
    if (port <= 0) return 0;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return 0;
    int shut = 0;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder)) continue;
        if (accepted_on(static_cast<int>(fd), port) && ::shutdown(static_cast<int>(fd), SHUT_RDWR) == 0) ++shut;
    }
    ::closedir(folder);
    return shut;
}

}  // namespace oxd::serve
