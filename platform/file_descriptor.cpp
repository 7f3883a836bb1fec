/*
 * Owns a descriptor through UniqueFd and offers the shared bounded waits and writes. pollFd wraps
 * pollFds for a single entry, and writeAllBounded calls pollFd whenever the descriptor is full.
 * Both fix one deadline on the real clock at entry, so restarts after signals or partial writes
 * never stretch the total wait.
 */
#include "platform/file_descriptor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        // Linux releases the descriptor even when close reports EINTR, so no retry.
        ::close(fd_);
    }
    fd_ = fd;
}

int pollFd(int fd, short events, int64_t timeoutMs) {
    pollfd entry{fd, events, 0};
    const int rc = pollFds(&entry, 1, timeoutMs);
    // For one entry poll returns 0 or 1, so a positive result means entry.revents holds the
    // events; 0 and -1 pass through unchanged.
    return rc > 0 ? entry.revents : rc;
}

int pollFds(pollfd* entries, size_t count, int64_t timeoutMs) {
    // Each pass polls only for the time still left. Example: timeoutMs 300 and a signal at 120 ms
    // make the next poll wait about 180.
    const int64_t deadline = realClock().nowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        int64_t left = deadline - realClock().nowMs();
        // Clamped into poll's int range; 0 makes poll return at once.
        left = left < 0 ? 0 : (left > INT32_MAX ? INT32_MAX : left);
        const int rc = ::poll(entries, static_cast<nfds_t>(count), static_cast<int>(left));
        if (rc >= 0) {
            return rc;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

long writeAllBounded(int fd, const uint8_t* bytes, size_t count, int64_t timeoutMs,
                     int socketFlags) {
    const int64_t deadline = realClock().nowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    size_t done = 0;
    while (done < count) {
        // socketFlags -1, the default, selects write().
        ssize_t n = socketFlags >= 0 ? ::send(fd, bytes + done, count - done, socketFlags)
                                     : ::write(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            // Bytes already written are reported instead of the error, so the caller can see how
            // far the data got.
            return done > 0 ? static_cast<long>(done) : -1;
        }
        // Full (or a zero-byte write): wait for room, but not past the deadline.
        const int64_t left = deadline - realClock().nowMs();
        if (left <= 0) {
            break;
        }
        int revents = pollFd(fd, POLLOUT, left);
        if (revents < 0 || (revents & (POLLERR | POLLNVAL))) {
            return done > 0 ? static_cast<long>(done) : -1;
        }
        // A zero revents is a timeout; the partial count is returned.
        if (revents == 0) {
            break;
        }
    }
    return static_cast<long>(done);
}

}  // namespace platform
