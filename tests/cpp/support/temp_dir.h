/*
 * Gives each test a scratch folder and whole-file helpers. TempDir creates a randomly named folder
 * when built and deletes it, contents included, when destroyed; read_file and write_file move
 * bytes in binary mode.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace oxd::test {

// A fresh folder under the system temp folder, removed with the object.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random_device draws make a clash between parallel runs unlikely.
        path_ = std::filesystem::temp_directory_path() / ("oxd-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // Owner permissions on the top folder come back first so a test that locked it can still
        // have it removed; errors are swallowed because a destructor must not throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

// Gives an empty string when the file cannot be opened.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

}  // namespace oxd::test
