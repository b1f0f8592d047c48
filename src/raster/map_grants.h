#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"

namespace oxd::raster {

// The map files outside the program's folders that the user connected as
// offline maps. A file dialog grants such a file only for the run it was
// chosen in; the list kept here, in the local data folder, grants it again
// at the next start, until the map is removed from the list.
class MapGrants {
public:
    explicit MapGrants(std::filesystem::path file) : file_(std::move(file)) {}

    // Grants every remembered file that is still a regular map file to the
    // scope; the others stay listed (a stick not plugged in) but ungranted.
    void restore(Scope& scope) const;

    // Remembers a map file the scope already allows. A file inside the
    // program's own folders needs no grant and is not listed. Throws
    // CommandError when the file is no offline map the page may reach.
    void remember(const Context& context, const std::filesystem::path& path);

    // Drops the file from the list and its grant from the scope.
    void forget(Scope& scope, const std::filesystem::path& path);

    std::vector<std::string> paths() const;

private:
    std::vector<std::string> load() const;
    void store(const std::vector<std::string>& paths) const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

}  // namespace oxd::raster
