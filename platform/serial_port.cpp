// The termios implementation of SerialLine, for real serial devices and the
// slave side of pty pairs.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/error_text.h"
#include "platform/file_descriptor.h"
#include "platform/serial_line.h"

namespace platform {

namespace {

// Some drivers leak the kernel's internal "no such ioctl" code instead of ENOTTY.
constexpr int kErrnoNoIoctlCommand = 515;
constexpr int64_t kDefaultTotalTimeoutMs = 2000;
// Room for the kernel to drain a full output buffer at a slow baud rate.
constexpr int64_t kWriteMarginMs = 2000;
// A descriptor that keeps reporting readable without delivering a byte (a
// hung-up line) must not spin forever on a virtual clock.
constexpr int kMaxEmptyWakeups = 100;

struct BaudCode {
    uint32_t baud;
    speed_t code;
};

constexpr BaudCode kBaudCodes[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

bool baudCode(uint32_t baud, speed_t& code) {
    for (const BaudCode& entry : kBaudCodes) {
        if (entry.baud == baud) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

bool lineUnsupported(int error) {
    return error == ENOTTY || error == EINVAL || error == kErrnoNoIoctlCommand;
}

// Unix98 and legacy pty devices: they accept a break request and send nothing.
bool isPseudoTerminal(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    const unsigned int major = ::major(info.st_rdev);
    return major == 2 || major == 3 || (major >= 128 && major <= 143);
}

class TermiosSerialPort : public SerialLine {
public:
    TermiosSerialPort(UniqueFd fd, Clock& clock)
        : fd_(std::move(fd)), clock_(clock), pseudoTerminal_(isPseudoTerminal(fd_.get())) {}

    ~TermiosSerialPort() override {
        // The exclusive flag outlives us on a tty that stays open elsewhere
        // (a pty slave), and would lock out the next opener.
        ::ioctl(fd_.get(), TIOCNXCL);
    }

    bool setUp(uint32_t baud, std::string* error) {
        termios attributes{};
        if (::tcgetattr(fd_.get(), &attributes) != 0) {
            setErrnoError(error, "cannot read the line settings");
            return false;
        }
        ::cfmakeraw(&attributes);
        attributes.c_cflag |= CLOCAL | CREAD;
        attributes.c_cflag &= ~(CRTSCTS | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
        attributes.c_cflag |= CS8;
        attributes.c_iflag &= ~(IXON | IXOFF | IXANY);
        // With O_NONBLOCK, VMIN 1 makes an empty queue read as EAGAIN and a
        // hang-up as 0, so the two can be told apart.
        attributes.c_cc[VMIN] = 1;
        attributes.c_cc[VTIME] = 0;
        speed_t code = B9600;
        baudCode(baud, code);
        if (::cfsetispeed(&attributes, code) != 0 || ::cfsetospeed(&attributes, code) != 0 ||
            !apply(attributes, CLOCAL | CREAD | CRTSCTS | kFramingMask)) {
            setError(error, "cannot set the line to raw 8N1 at " + std::to_string(baud) + " baud");
            return false;
        }
        baud_ = baud;
        return true;
    }

    bool setBaud(uint32_t baud) override {
        speed_t code = B0;
        termios attributes{};
        if (!baudCode(baud, code) || ::tcgetattr(fd_.get(), &attributes) != 0 ||
            ::cfsetispeed(&attributes, code) != 0 || ::cfsetospeed(&attributes, code) != 0 ||
            !apply(attributes, 0)) {
            return false;
        }
        baud_ = baud;
        return true;
    }

    uint32_t baud() const override { return baud_; }

    bool setFraming(int dataBits, Parity parity, StopBits stopBits) override {
        static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
        termios attributes{};
        if (dataBits < 5 || dataBits > 8 || ::tcgetattr(fd_.get(), &attributes) != 0) {
            return false;
        }
        tcflag_t flags = kSizes[dataBits - 5];
        switch (parity) {
            case Parity::None: break;
            case Parity::Even: flags |= PARENB; break;
            case Parity::Odd: flags |= PARENB | PARODD; break;
            case Parity::Mark: flags |= PARENB | CMSPAR | PARODD; break;
            case Parity::Space: flags |= PARENB | CMSPAR; break;
        }
        // termios has no one-and-a-half stop bits; a UART sends 1.5 for 5-bit
        // words when asked for two, and two otherwise.
        if (stopBits != StopBits::One) {
            flags |= CSTOPB;
        }
        attributes.c_cflag = (attributes.c_cflag & ~kFramingMask) | flags;
        return apply(attributes, kFramingMask);
    }

    void setReadTimeouts(int64_t totalMs, int64_t intervalMs) override {
        totalMs_ = std::max<int64_t>(totalMs, 0);
        intervalMs_ = std::max<int64_t>(intervalMs, 0);
    }

    long read(uint8_t* buffer, size_t count) override {
        if (count == 0) {
            return 0;
        }
        const int64_t start = clock_.nowMs();
        int64_t lastByteAt = start;
        size_t got = 0;
        int emptyWakeups = 0;
        for (;;) {
            ssize_t n = ::read(fd_.get(), buffer + got, count - got);
            if (n > 0) {
                got += static_cast<size_t>(n);
                lastByteAt = clock_.nowMs();
                emptyWakeups = 0;
                if (got == count) {
                    return static_cast<long>(got);
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                // Hung up or failed: what arrived before still counts.
                return got > 0 ? static_cast<long>(got) : -1;
            }
            const int64_t now = clock_.nowMs();
            int64_t wait = start + totalMs_ - now;
            if (got > 0 && intervalMs_ > 0) {
                wait = std::min(wait, lastByteAt + intervalMs_ - now);
            }
            if (wait <= 0) {
                return static_cast<long>(got);
            }
            if (clock_.waitReadable(fd_.get(), wait) && ++emptyWakeups > kMaxEmptyWakeups) {
                return got > 0 ? static_cast<long>(got) : -1;
            }
        }
    }

    long write(const uint8_t* bytes, size_t count) override {
        if (count == 0) {
            return 0;
        }
        // Ten bits a character on the wire, plus the margin.
        const int64_t lineMs =
            static_cast<int64_t>(count) * 10 * 1000 / std::max<uint32_t>(baud_, 1);
        return writeAllBounded(fd_.get(), bytes, count, lineMs + kWriteMarginMs);
    }

    long bytesWaiting() override {
        int waiting = 0;
        return ::ioctl(fd_.get(), FIONREAD, &waiting) == 0 ? waiting : -1;
    }

    bool purgeInput() override { return ::tcflush(fd_.get(), TCIFLUSH) == 0; }
    bool purgeOutput() override { return ::tcflush(fd_.get(), TCOFLUSH) == 0; }

    bool setBreak(bool on) override {
        if (pseudoTerminal_) {
            return false;
        }
        return ::ioctl(fd_.get(), on ? TIOCSBRK : TIOCCBRK) == 0;
    }

    LineResult setDtr(bool on) override { return setModemBit(TIOCM_DTR, on); }
    LineResult setRts(bool on) override { return setModemBit(TIOCM_RTS, on); }

    LineResult readModemLines(ModemLines& out) override {
        int bits = 0;
        if (::ioctl(fd_.get(), TIOCMGET, &bits) != 0) {
            return lineUnsupported(errno) ? LineResult::Unsupported : LineResult::Failed;
        }
        out.cts = (bits & TIOCM_CTS) != 0;
        out.dsr = (bits & TIOCM_DSR) != 0;
        out.ri = (bits & TIOCM_RNG) != 0;
        out.dcd = (bits & TIOCM_CAR) != 0;
        return LineResult::Ok;
    }

private:
    static constexpr tcflag_t kFramingMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

    // tcsetattr succeeds when any one change took; read back and compare the
    // speed and the control flags in mask so a refused change is not success.
    // A pty, for one, keeps 8 data bits without parity whatever it is asked.
    // A change that did not take whole is undone.
    bool apply(const termios& wanted, tcflag_t mask) {
        termios before{};
        termios actual{};
        if (::tcgetattr(fd_.get(), &before) != 0 || ::tcsetattr(fd_.get(), TCSANOW, &wanted) != 0) {
            return false;
        }
        const bool took = ::tcgetattr(fd_.get(), &actual) == 0 &&
                          ::cfgetospeed(&actual) == ::cfgetospeed(&wanted) &&
                          ::cfgetispeed(&actual) == ::cfgetispeed(&wanted) &&
                          (actual.c_cflag & mask) == (wanted.c_cflag & mask);
        if (!took) {
            ::tcsetattr(fd_.get(), TCSANOW, &before);
        }
        return took;
    }

    LineResult setModemBit(int bit, bool on) {
        if (::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bit) == 0) {
            return LineResult::Ok;
        }
        return lineUnsupported(errno) ? LineResult::Unsupported : LineResult::Failed;
    }

    UniqueFd fd_;
    Clock& clock_;
    const bool pseudoTerminal_;
    uint32_t baud_ = 0;
    int64_t totalMs_ = kDefaultTotalTimeoutMs;
    int64_t intervalMs_ = 0;
};

}  // namespace

bool isSupportedBaud(uint32_t baud) {
    speed_t code = B0;
    return baudCode(baud, code);
}

std::unique_ptr<SerialLine> openSerialPort(const std::string& path, uint32_t baud, Clock& clock,
                                           std::string* error) {
    if (!isSupportedBaud(baud)) {
        setError(error, "unsupported baud rate " + std::to_string(baud));
        return nullptr;
    }
    // Nonblocking for good: every wait goes through the clock.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        setErrnoError(error, "cannot open " + path);
        return nullptr;
    }
    if (!::isatty(fd.get())) {
        setError(error, path + " is not a serial device");
        return nullptr;
    }
    // TIOCEXCL does not stop a privileged opener, and the service runs as
    // one; the lock keeps two of our processes off one port as well.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd.get(), TIOCEXCL) != 0) {
        setErrnoError(error, path + " is in use");
        return nullptr;
    }
    auto port = std::make_unique<TermiosSerialPort>(std::move(fd), clock);
    if (!port->setUp(baud, error)) {
        return nullptr;
    }
    return port;
}

}  // namespace platform
