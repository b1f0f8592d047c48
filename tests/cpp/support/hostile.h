#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace oxd::test {

// The text as a page sends it in a header: every byte but letters, digits
// and "/-._~" escaped.
inline std::string percent_encoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// A path or URL fit for a failure message: control bytes as \xNN.
inline std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Names in a folder, links included; empty when the folder is missing.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

// Runs `work` in a forked child whose files cannot grow past `limit` bytes
// (writes past it fail with EFBIG, as on a full disk) and returns the text it
// produced. A child that hangs for 20 s is killed and reported.
inline std::string in_child_with_file_limit(rlim_t limit, const std::function<std::string()>& work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        std::string out = work();
        ssize_t ignored = ::write(pipe_fds[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    pollfd p{pipe_fds[0], POLLIN, 0};
    char buffer[4096];
    for (;;) {
        if (::poll(&p, 1, 20000) <= 0) {
            ::kill(child, SIGKILL);
            out = "child hung";
            break;
        }
        ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

}  // namespace oxd::test
