/*
 * Implements the event on a Linux eventfd: set adds 1 to its counter, and reset reads the counter
 * back to 0. isSet and wait treat the event as set while the descriptor is readable.
 */
#include "service/base/stop_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace service {

// Non-blocking, so reset on an unset event returns at once with EAGAIN instead of blocking; if
// eventfd fails, fd_ is invalid and valid() reports it.
StopEvent::StopEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopEvent::set() {
    // Setting twice only raises the counter; reset() reads it back to 0.
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(fd_.get(), &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

void StopEvent::reset() {
    uint64_t value = 0;
    ssize_t n;
    do {
        n = ::read(fd_.get(), &value, sizeof value);
    } while (n < 0 && errno == EINTR);
}

bool StopEvent::isSet() const {
    return platform::pollFd(fd_.get(), POLLIN, 0) > 0;
}

bool StopEvent::wait(platform::Clock& clock, int64_t timeoutMs) const {
    return isSet() || clock.waitReadable(fd_.get(), timeoutMs);
}

}  // namespace service
