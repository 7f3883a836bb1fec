#include "platform/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

FolderWatch::FolderWatch(const std::string& folder) {
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd.valid()) return;
    // Files are replaced whole (written aside, then renamed over), so a
    // rename into the folder or a removal is a change; opening and closing
    // files (the lock file among them) is not.
    if (::inotify_add_watch(fd.get(), folder.c_str(), IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0) {
        return;
    }
    fd_ = std::move(fd);
}

bool FolderWatch::drain() {
    if (!valid()) return false;
    bool any = false;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

}  // namespace platform
