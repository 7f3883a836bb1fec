/*
 * Opens the lock file, creating it owner-only and refusing a final symlink, then tries one
 * non-blocking exclusive flock; EWOULDBLOCK means another holder, and anything else is reported
 * with its errno.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/error_text.h"

namespace platform {

InstanceLock::InstanceLock(const std::string& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (!fd_.valid()) {
        setErrnoError(&error_, "cannot open " + path);
        return;
    }
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
    } else {
        if (errno == EWOULDBLOCK) {
            error_ = "another instance is running";
        } else {
            setErrnoError(&error_, "cannot lock " + path);
        }
    }
}

}  // namespace platform
