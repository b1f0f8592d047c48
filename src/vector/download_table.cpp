/*
 * Keeps one cancel flag per running download id under a mutex: begin refuses an id that is already
 * running, cancel sets the flag that begin returned, cancelling an id that is not running does
 * nothing, and end forgets the id.
 */
#include "vector/download_table.h"

#include "core/command_error.h"

namespace oxd::vector {

DownloadTable::Flag DownloadTable::begin(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (flags_.count(id) != 0) throw CommandError("Эта карта уже скачивается");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    flags_.emplace(id, flag);
    return flag;
}

void DownloadTable::end(const std::string& id) {
    std::lock_guard lock(mutex_);
    flags_.erase(id);
}

void DownloadTable::cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (auto it = flags_.find(id); it != flags_.end()) it->second->store(true);
}

bool DownloadTable::running(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return flags_.count(id) != 0;
}

}  // namespace oxd::vector
