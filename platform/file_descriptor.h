#pragma once
// An owned file descriptor and the few bounded fd operations the rest of the
// platform layer shares.

#include <poll.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// Closes its descriptor when it goes away; movable, not copyable.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    // Closes the current descriptor (if any) and takes fd.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Waits in real time, at most timeoutMs (negative counts as 0), for any of
// events on fd; restarts after signals. Returns the poll revents (0 on timeout),
// or -1 when poll itself failed.
int pollFd(int fd, short events, int64_t timeoutMs);
// The same for several descriptors (negative ones are ignored): the number
// with an event (0 on timeout), or -1; each entry's revents is filled in.
int pollFds(pollfd* entries, size_t count, int64_t timeoutMs);

// Writes all count bytes, waiting (real time, at most timeoutMs in all) while
// the descriptor is full. With socketFlags >= 0 it uses send() with those
// flags, else write(). Returns the bytes written, which is less than count
// when the time ran out, or -1 when nothing could be written because of an error.
long writeAllBounded(int fd, const uint8_t* bytes, size_t count, int64_t timeoutMs,
                     int socketFlags = -1);

}  // namespace platform
