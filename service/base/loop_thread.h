#pragma once
// A background thread that does one step, then waits on its stop event until
// the step's next wake, until stopped. The worker, timer and network threads
// are these: each step says how long the thread may sleep and which
// descriptors (arrived requests, sockets) end the sleep early.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "service/base/stop_event.h"

namespace service {

// When a loop's next step is due: after withinMs at the latest, or as soon
// as one of fds is readable.
struct NextWake {
    int64_t withinMs = 0;
    std::vector<int> fds;
};

class LoopThread {
public:
    // name: the thread's name in the system's process listings.
    LoopThread(platform::Clock& clock, const char* name) : clock_(clock), name_(name) {}
    ~LoopThread() { stop(); }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // Starts the loop; false when the thread could not be created.
    bool start(std::function<NextWake()> step);
    // A loop with a fixed period between steps.
    bool start(int64_t periodMs, std::function<void()> step);
    // Sets the stop event and waits for the step under way to finish.
    void stop();
    bool started() const { return thread_.joinable(); }
    // True while stop() has been asked: long steps look at it to end early.
    bool stopping() const { return stop_.isSet(); }
    const StopEvent& stopEvent() const { return stop_; }

private:
    platform::Clock& clock_;
    const char* name_;
    StopEvent stop_;
    std::thread thread_;
};

// Periodic work measured by time, however often its thread wakes between.
class Cadence {
public:
    Cadence(platform::Clock& clock, int64_t periodMs) : clock_(clock), periodMs_(periodMs) {}
    // True when a period has passed since it was last due (and at the first
    // call); the next period starts now.
    bool due();
    // Milliseconds until it is due again.
    int64_t msUntilDue() const;

private:
    platform::Clock& clock_;
    int64_t periodMs_;
    bool started_ = false;
    int64_t nextMs_ = 0;
};

}  // namespace service
