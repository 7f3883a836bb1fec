#pragma once
// Tells a waiting thread that a file in one folder was replaced, created or
// removed (inotify), so that it can look at the folder's files when another
// program changed them instead of reading them on a timer.

#include <string>

#include "platform/file_descriptor.h"

namespace platform {

class FolderWatch {
public:
    // Not valid when the folder cannot be watched (missing, no inotify).
    explicit FolderWatch(const std::string& folder);

    bool valid() const { return fd_.valid(); }
    // Readable while changes are pending.
    int fd() const { return fd_.get(); }
    // Takes the pending notices; true when there were any.
    bool drain();

private:
    UniqueFd fd_;
};

}  // namespace platform
