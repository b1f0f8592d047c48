/*
 * Keeps two sets of resolved paths, roots and grants, under one mutex; allows() resolves a
 * candidate and accepts it when it lies within any entry of either set. Paths are resolved before
 * the lock is taken, so file-system calls never hold it.
 */
#include "core/scope.h"

#include "core/fs.h"

namespace oxd {

void Scope::add_root(const std::filesystem::path& folder) {
    auto resolved = fs::resolve(folder);
    std::lock_guard lock(mutex_);
    roots_.insert(resolved);
}

void Scope::grant(const std::filesystem::path& path) {
    auto resolved = fs::resolve(path);
    std::lock_guard lock(mutex_);
    granted_.insert(resolved);
}

// Removes only an exact resolved entry; a grant that covers the path from above stays.
void Scope::revoke(const std::filesystem::path& path) {
    auto resolved = fs::resolve(path);
    std::lock_guard lock(mutex_);
    granted_.erase(resolved);
}

bool Scope::allows(const std::filesystem::path& path) const {
    // Relative or empty paths and paths with control characters are refused before any resolving.
    if (path.empty() || !path.is_absolute() || fs::has_control_character(path.native())) return false;
    auto resolved = fs::resolve(path);
    std::lock_guard lock(mutex_);
    for (const auto& root : roots_) {
        if (fs::is_within(resolved, root)) return true;
    }
    for (const auto& granted : granted_) {
        if (fs::is_within(resolved, granted)) return true;
    }
    return false;
}

std::vector<std::filesystem::path> Scope::granted() const {
    std::lock_guard lock(mutex_);
    return {granted_.begin(), granted_.end()};
}

}  // namespace oxd
