/*
 * Creates a pseudo-terminal pair and gives tests its far end. open() makes both descriptors with a
 * raw termios, marks them close-on-exec so started programs do not inherit them, and sets only the
 * master nonblocking. readMaster() waits on that master against a real-clock deadline, and
 * writeMaster() hands the whole buffer to writeAllBounded with a fixed time bound.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "platform/error_text.h"

namespace platform {

namespace {

// Passed to writeAllBounded as the time limit of one writeMaster call.
constexpr int64_t kMasterWriteTimeoutMs = 2000;

}  // namespace

std::unique_ptr<PtyPair> PtyPair::open(std::string* error) {
    termios raw{};
    ::cfmakeraw(&raw);
    // The zero-initialised termios has neither flag: CLOCAL ignores modem control lines and CREAD
    // enables the receiver.
    raw.c_cflag |= CLOCAL | CREAD;
    ::cfsetspeed(&raw, B9600);
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        setErrnoError(error, "openpty");
        return nullptr;
    }
    std::unique_ptr<PtyPair> pair(new PtyPair());
    pair->master_.reset(master);
    pair->slave_.reset(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    char name[128] = {};
    // ttyname_r returns its error number instead of setting errno, so it is copied into errno for
    // setErrnoError.
    const int nameError = ::ttyname_r(slave, name, sizeof name);
    if (nameError != 0) {
        errno = nameError;
        setErrnoError(error, "cannot name the pty slave");
        return nullptr;
    }
    pair->slavePath_ = name;
    return pair;
}

bool PtyPair::writeMaster(const std::vector<uint8_t>& bytes) {
    return writeAllBounded(master_.get(), bytes.data(), bytes.size(), kMasterWriteTimeoutMs) ==
           static_cast<long>(bytes.size());
}

long PtyPair::readMaster(uint8_t* buffer, size_t count, int64_t timeoutMs) {
    const int64_t deadline = realClock().nowMs() + timeoutMs;
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::read(master_.get(), buffer + got, count - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        // A read that returns 0 gives readError 0 and waits for more data like EAGAIN does.
        const int readError = n < 0 ? errno : 0;
        if (readError == EINTR) {
            continue;
        }
        // EIO means no slave is open: for the far end that is just silence.
        if (readError != 0 && readError != EAGAIN && readError != EIO) {
            return got > 0 ? static_cast<long>(got) : -1;
        }
        const int64_t left = deadline - realClock().nowMs();
        if (left <= 0) {
            break;
        }
        if (readError == EIO) {
            // A master without a slave polls as hung up; do not spin on it.
            ::usleep(static_cast<useconds_t>(std::min<int64_t>(left, 10) * 1000));
        } else {
            pollFd(master_.get(), POLLIN, left);
        }
    }
    return static_cast<long>(got);
}

std::vector<uint8_t> PtyPair::readMaster(size_t count, int64_t timeoutMs) {
    std::vector<uint8_t> bytes(count);
    long n = readMaster(bytes.data(), count, timeoutMs);
    // A -1 failure and a timeout with nothing read both give an empty vector.
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

}  // namespace platform
