/*
 * Provides small POSIX file helpers. replace_with is the core of the atomic writers: it creates a
 * uniquely named temporary beside the target, lets a callback fill it, syncs it, checks its size
 * and renames it over the target, all relative to one opened folder. write_file_atomically and
 * copy_file_atomically differ only in that callback. Failures there surface as ReplaceError, the
 * simpler writers throw std::system_error from errno, and the path helpers validate, normalise or
 * compare paths.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <system_error>

#include "core/command_error.h"

namespace oxd::fs {

namespace {

[[noreturn]] void throw_errno() { throw std::system_error(errno, std::system_category()); }

// Owns one descriptor and closes it on destruction; a negative value means nothing is owned.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // The descriptor is dropped before close is tried, so a failing close throws once and the
    // destructor never closes it again.
    void close_checked() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw_errno();
    }

private:
    int fd_;
};

// write may accept fewer bytes than asked; the loop advances by what was taken and retries a call
// interrupted by a signal.
void write_all(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno();
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::string fresh_suffix() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
    return text;
}

// Fills a new temporary file beside `target` through `fill`, which returns
// the number of bytes it wrote, and renames it over the target.
void replace_with(const std::filesystem::path& target, const std::function<std::uint64_t(int)>& fill) {
    const std::string name = target.filename().string();
    // A path ending in a separator, in . or in .. names no file to replace.
    if (name.empty() || name == "." || name == "..") throw ReplaceError(false, std::make_error_code(std::errc::is_a_directory));
    const std::filesystem::path folder_path = target.parent_path().empty() ? "." : target.parent_path();
    // Every step below is relative to this one folder, so a folder swapped
    // for a link in the meantime cannot redirect the temporary or the rename.
    Fd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) throw ReplaceError(false, std::error_code(errno, std::system_category()));

    struct stat old {};
    // Only an existing regular file, not a link, counts, and only then are its permission bits
    // carried over.
    const bool had_file = ::fstatat(folder.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);

    std::string tmp;
    int raw = -1;
    // O_EXCL makes a name collision fail with EEXIST, which alone earns another try, up to 16 in
    // all.
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        tmp = name + "." + fresh_suffix() + ".tmp";
        raw = ::openat(folder.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (raw < 0 && errno != EEXIST) break;
    }
    if (raw < 0) throw ReplaceError(false, std::error_code(errno, std::system_category()));
    Fd file(raw);
    try {
        // Without this the replacement would get 0644 as reduced by the umask.
        if (had_file && ::fchmod(file.get(), old.st_mode & 07777) != 0) throw_errno();
        const std::uint64_t written = fill(file.get());
        if (::fsync(file.get()) != 0) throw_errno();
        // A file system that accepted the writes but kept less is caught here,
        // before the old file is given up.
        struct stat now {};
        if (::fstat(file.get(), &now) != 0) throw_errno();
        // Example: fill reports 4096 bytes but fstat shows 0, so EIO is raised and the temporary
        // removed.
        if (static_cast<std::uint64_t>(now.st_size) != written) throw std::system_error(EIO, std::system_category());
        file.close_checked();
    } catch (const std::system_error& e) {
        ::unlinkat(folder.get(), tmp.c_str(), 0);
        // Failures before the rename build ReplaceError with false; only a failed rename passes
        // true.
        throw ReplaceError(false, e.code());
    }
    // rename replaces the target in one step, so readers see either the old file or the new one,
    // never a partial one.
    if (::renameat(folder.get(), tmp.c_str(), folder.get(), name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folder.get(), tmp.c_str(), 0);
        throw ReplaceError(true, std::error_code(error, std::system_category()));
    }
    ::fsync(folder.get());
}

}  // namespace

namespace {

std::string_view::const_iterator first_control(std::string_view text) {
    // Bytes 0x80 and above pass, so UTF-8 letters are not treated as control characters.
    return std::find_if(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

bool has_control_character(std::string_view text) { return first_control(text) != text.end(); }

std::filesystem::path page_path(std::string_view text) {
    auto bad = first_control(text);
    if (bad != text.end()) {
        const unsigned code = static_cast<unsigned char>(*bad);
        throw CommandError("Путь содержит недопустимый управляющий символ (код " + std::to_string(code) + ")");
    }
    return std::filesystem::path(std::string(text));
}

void write_file_atomically(const std::filesystem::path& target, std::string_view data) {
    replace_with(target, [data](int fd) {
        write_all(fd, data);
        return static_cast<std::uint64_t>(data.size());
    });
}

// The source must be a regular file before any temporary is made; it is copied in 64 KiB chunks,
// and the total read becomes the size replace_with checks.
void copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& target) {
    Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) throw ReplaceError(false, std::error_code(errno, std::system_category()));
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) throw ReplaceError(false, std::error_code(errno, std::system_category()));
    if (!S_ISREG(info.st_mode)) throw ReplaceError(false, std::make_error_code(std::errc::invalid_argument));
    replace_with(target, [&source](int fd) {
        std::uint64_t total = 0;
        std::string buffer(1 << 16, '\0');
        for (;;) {
            ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw_errno();
            if (n == 0) break;
            write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            total += static_cast<std::uint64_t>(n);
        }
        return total;
    });
}

// Unlike the atomic writers, it truncates and rewrites the file in place before syncing it.
void write_file_durably(const std::filesystem::path& path, std::string_view data) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw_errno();
    write_all(fd.get(), data);
    if (::fsync(fd.get()) != 0) throw_errno();
    fd.close_checked();
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw_errno();
}

void sync_folder(const std::filesystem::path& folder) noexcept {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Falls back in steps: if absolute fails the path is only normalised, and if weakly_canonical
// fails the absolute path is normalised.
std::filesystem::path resolve(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return path.lexically_normal();
    auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) return absolute.lexically_normal();
    return canonical.lexically_normal();
}

// Compares whole components, so /a/bc is not within /a/b while /a/b/c is; a trailing separator on
// root gives an empty element that is skipped. Neither path is normalised here.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // trailing separator of "dir/"
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// Gives nullopt for a missing or non-regular file, or for a failed open or read.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(s).str();
}

}  // namespace oxd::fs
