#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace oxd::vector {

// The areas whose download runs, each with its cancel flag. An id is in the
// table exactly while its download runs.
class DownloadTable {
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    // The new download's flag; throws CommandError when `id` already runs.
    Flag begin(const std::string& id);
    void end(const std::string& id);
    // Sets the flag of a running download; other ids are ignored.
    void cancel(const std::string& id);
    bool running(const std::string& id) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Flag> flags_;
};

}  // namespace oxd::vector
