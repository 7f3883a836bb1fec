#pragma once
// Time source for everything that waits. Code that sleeps, times out or reads
// the date takes a Clock&, so tests can run minutes of waiting in no wall time.

#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic milliseconds; only differences are meaningful.
    virtual int64_t nowMs() const = 0;
    // Seconds since 1970 (UTC), for records and logs.
    virtual int64_t wallSeconds() const = 0;
    // The same in milliseconds, for waits that end on a wall-clock second.
    virtual int64_t wallMs() const { return wallSeconds() * 1000; }
    // Waits the given milliseconds (<= 0 returns at once).
    virtual void sleepMs(int64_t ms) = 0;
    // Waits until fd is readable or timeoutMs has passed on this clock.
    // True when readable. A negative timeout is treated as 0.
    virtual bool waitReadable(int fd, int64_t timeoutMs) = 0;
    // Waits until one of fds is readable or timeoutMs has passed; true when
    // one is. This default looks, sleeps the whole timeout, and looks again.
    virtual bool waitAnyReadable(const std::vector<int>& fds, int64_t timeoutMs);
};

// The process's real clock (steady clock, system time, poll()).
Clock& realClock();

// A clock for tests. Time moves only when someone sleeps on it or calls
// advance(). sleepMs() advances at once. waitReadable() looks at the fd for a
// short real grace period (data a peer has already sent arrives); if nothing
// comes, the whole timeout passes in virtual time and it returns false.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(int64_t startWallSeconds = 1700000000, int64_t graceMs = 200);

    int64_t nowMs() const override;
    int64_t wallSeconds() const override;
    int64_t wallMs() const override;
    void sleepMs(int64_t ms) override;
    bool waitReadable(int fd, int64_t timeoutMs) override;
    bool waitAnyReadable(const std::vector<int>& fds, int64_t timeoutMs) override;

    void advance(int64_t ms);
    // Total virtual milliseconds spent sleeping or waiting so far.
    int64_t sleptMs() const;

private:
    mutable std::mutex mutex_;
    int64_t nowMs_ = 0;
    int64_t startWallMs_;
    int64_t graceMs_;
    int64_t sleptMs_ = 0;
};

}  // namespace platform
