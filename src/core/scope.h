#pragma once
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

namespace oxd {

// The part of the file system the page may reach: the folders the program
// owns (work folder, vector map folder) plus files and folders the user chose
// in a file dialog. Every path is resolved (absolute, "..", symbolic links)
// before it is compared, so a path cannot climb out of its folder.
class Scope {
public:
    void add_root(const std::filesystem::path& folder);
    // A file the user picked, or a folder with everything below it.
    void grant(const std::filesystem::path& path);
    // Takes back the grant of exactly this path (not of a folder above it).
    void revoke(const std::filesystem::path& path);

    bool allows(const std::filesystem::path& path) const;
    std::vector<std::filesystem::path> granted() const;

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> roots_;
    std::set<std::filesystem::path> granted_;
};

}  // namespace oxd
