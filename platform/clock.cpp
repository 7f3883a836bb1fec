#include "platform/clock.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/file_descriptor.h"

namespace platform {

namespace {

// True when one of count descriptors is readable within timeoutMs (real time).
// Any event counts: a hang-up or error must reach the caller's read.
bool anyReadable(const int* fds, size_t count, int64_t timeoutMs) {
    std::vector<pollfd> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        entries.push_back(pollfd{fds[i], POLLIN, 0});
    }
    return pollFds(entries.data(), entries.size(), timeoutMs) > 0;
}

class RealClock : public Clock {
public:
    int64_t nowMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

    int64_t wallSeconds() const override {
        using namespace std::chrono;
        return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    }
    int64_t wallMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }

    void sleepMs(int64_t ms) override {
        if (ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }

    bool waitReadable(int fd, int64_t timeoutMs) override { return anyReadable(&fd, 1, timeoutMs); }

    bool waitAnyReadable(const std::vector<int>& fds, int64_t timeoutMs) override {
        return anyReadable(fds.data(), fds.size(), timeoutMs);
    }
};

}  // namespace

bool Clock::waitAnyReadable(const std::vector<int>& fds, int64_t timeoutMs) {
    if (anyReadable(fds.data(), fds.size(), 0)) {
        return true;
    }
    sleepMs(timeoutMs);
    return anyReadable(fds.data(), fds.size(), 0);
}

Clock& realClock() {
    // Stateless, so one shared instance is safe.
    static RealClock clock;
    return clock;
}

VirtualClock::VirtualClock(int64_t startWallSeconds, int64_t graceMs)
    : startWallMs_(startWallSeconds * 1000), graceMs_(graceMs < 0 ? 0 : graceMs) {}

int64_t VirtualClock::nowMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowMs_;
}

int64_t VirtualClock::wallSeconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return (startWallMs_ + nowMs_) / 1000;
}

int64_t VirtualClock::wallMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return startWallMs_ + nowMs_;
}

void VirtualClock::sleepMs(int64_t ms) {
    if (ms <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    nowMs_ += ms;
    sleptMs_ += ms;
}

bool VirtualClock::waitReadable(int fd, int64_t timeoutMs) { return waitAnyReadable({fd}, timeoutMs); }

bool VirtualClock::waitAnyReadable(const std::vector<int>& fds, int64_t timeoutMs) {
    if (timeoutMs < 0) {
        timeoutMs = 0;
    }
    // The grace period is real time for a peer process to answer; a short
    // timeout waits no longer than it would on the real clock.
    const int64_t grace = std::min(graceMs_, timeoutMs);
    const auto started = std::chrono::steady_clock::now();
    const bool readable = anyReadable(fds.data(), fds.size(), grace);
    int64_t passed = timeoutMs;
    if (readable) {
        passed = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count();
        passed = std::min(passed, timeoutMs);
    }
    // The mutex is not held while polling, so other threads keep the clock.
    std::lock_guard<std::mutex> lock(mutex_);
    nowMs_ += passed;
    sleptMs_ += passed;
    return readable;
}

void VirtualClock::advance(int64_t ms) {
    if (ms <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    nowMs_ += ms;
}

int64_t VirtualClock::sleptMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleptMs_;
}

}  // namespace platform
