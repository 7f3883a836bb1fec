/*
 * Runs the simulator behind a pseudo-terminal in a single poll loop. run opens the pty pair and
 * prints the slave path and READY. On each turn it answers control lines from standard input and
 * hands bytes read from the master to the simulator, together with the current line speed. It
 * writes the simulator's answers and tick output back to the master. It also watches the line
 * speed for a change to 1200 baud, after which it sends the configured plug-and-play text once
 * kPnpDelayMs have passed. Signals arrive through a signalfd and end the loop with status 0.
 */
#include "sim/pty_harness.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file_descriptor.h"
#include "platform/pty.h"

namespace sim {

namespace {

constexpr size_t kReadChunk = 4096;
constexpr int64_t kPtyWriteTimeoutMs = 1000;
constexpr uint32_t kPnpBaud = 1200;

int64_t ptySteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void writeBytes(int fd, const Bytes& bytes) {
    if (!bytes.empty()) {
        platform::writeAllBounded(fd, bytes.data(), bytes.size(), kPtyWriteTimeoutMs);
    }
}

}  // namespace

// Reads the output speed from the terminal's settings and maps the listed rates to baud; any other
// rate, or a failed tcgetattr, gives 0.
uint32_t terminalSpeed(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return 0;
    }
    switch (::cfgetospeed(&settings)) {
        case B1200: return 1200;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        default: return 0;
    }
}

PtyHarness::PtyHarness(Simulator& simulator, const HarnessConfig& config)
    : simulator_(simulator), config_(config) {}

SimTime PtyHarness::now() const {
    const int64_t real = ptySteadyMs();
    // The same scaling as the network harness: real milliseconds since start, in seconds, times
    // timeScale, with the raw milliseconds kept alongside.
    return SimTime{static_cast<double>(real - startMs_) / 1000.0 * config_.timeScale, real};
}

void PtyHarness::writeOut(const std::string& text) {
    writeBytes(STDOUT_FILENO, Bytes(text.begin(), text.end()));
}

bool PtyHarness::readControl() {
    char buffer[kReadChunk];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    if (n <= 0) {
        // Without a controller the device goes on until it is told to stop.
        stdinOpen_ = false;
        return true;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (c != '\n') {
            if (controlLine_.size() < kMaxControlLine) {
                controlLine_.push_back(c);
            } else {
                // Characters past kMaxControlLine are dropped, and the whole line is answered "ERR
                // line too long" instead of being run.
                controlTooLong_ = true;
            }
            continue;
        }
        // The line and its flag are taken and reset before control runs, so the next line starts
        // empty whatever the simulator does.
        const std::string line = controlLine_;
        const bool tooLong = controlTooLong_;
        controlLine_.clear();
        controlTooLong_ = false;
        writeOut((tooLong ? std::string("ERR line too long") : simulator_.control(line, now())) + "\n");
        if (simulator_.quitRequested()) {
            return false;
        }
    }
    return true;
}

int PtyHarness::run() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        std::fprintf(stderr, "upssim: cannot block signals: %s\n", std::strerror(errno));
        return 1;
    }
    platform::UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd.valid()) {
        std::fprintf(stderr, "upssim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);

    std::string error;
    std::unique_ptr<platform::PtyPair> pty = platform::PtyPair::open(&error);
    if (!pty) {
        std::fprintf(stderr, "upssim: %s\n", error.c_str());
        return 1;
    }
    const int master = pty->masterFd();
    startMs_ = ptySteadyMs();
    writeOut("PTY " + pty->slavePath() + "\nREADY\n");

    uint32_t lastSpeed = terminalSpeed(master);
    // When a plug-and-play text is due; kNotDue while none is (a plain value:
    // GCC 12 warns of an uninitialised std::optional<int64_t> here).
    constexpr int64_t kNotDue = -1;
    int64_t pnpDueMs = kNotDue;
    for (;;) {
        pollfd fds[3] = {{signalFd.get(), POLLIN, 0}, {master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Once standard input has closed, a count of 2 leaves its entry out of the poll set.
        const nfds_t count = stdinOpen_ ? 3 : 2;
        if (::poll(fds, count, kTickMs) < 0 && errno != EINTR) {
            std::fprintf(stderr, "upssim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            return 0;
        }
        if (stdinOpen_ && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) && !readControl()) {
            return 0;
        }
        if (fds[1].revents & POLLIN) {
            uint8_t buffer[kReadChunk];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                const Bytes bytes(buffer, buffer + n);
                // The speed is read again for every chunk, so a speed the reader has just set
                // applies to the bytes that follow.
                writeBytes(master, simulator_.receive(bytes, terminalSpeed(master), now()));
            }
        }
        // Tick output is written on every turn, at least once per kTickMs of idle waiting.
        writeBytes(master, simulator_.tick(now()));
        if (simulator_.quitRequested()) {
            return 0;
        }
        // A pty has no modem lines to toggle; a switch to 1200 baud is the one
        // sign of a plug-and-play read it can see.
        const uint32_t speed = terminalSpeed(master);
        if (speed != lastSpeed) {
            lastSpeed = speed;
            // A change to 1200 schedules the text kPnpDelayMs later; a switch at 10000 ms makes it
            // due at 10300 ms. Nothing is scheduled without a text or when the line is already at
            // 1200 at startup.
            if (speed == kPnpBaud && !config_.pnpText.empty()) {
                pnpDueMs = ptySteadyMs() + kPnpDelayMs;
            }
        }
        // The due time fires once. A later change away from 1200 does not cancel it, but the speed
        // is checked again here, so a line at 2400 by 10300 ms gets nothing.
        if (pnpDueMs != kNotDue && ptySteadyMs() >= pnpDueMs) {
            pnpDueMs = kNotDue;
            // A silent line also suppresses the text.
            if (terminalSpeed(master) == kPnpBaud && !simulator_.line().silent) {
                writeBytes(master, Bytes(config_.pnpText.begin(), config_.pnpText.end()));
            }
        }
    }
}

}  // namespace sim
