#pragma once
// A background thread that does one step, then waits up to its period on its
// stop event, until stopped. The worker, timer and network threads are these.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "service/base/stop_event.h"

namespace service {

class LoopThread {
public:
    explicit LoopThread(platform::Clock& clock) : clock_(clock) {}
    ~LoopThread() { stop(); }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // Starts the loop; false when the thread could not be created.
    bool start(int64_t periodMs, std::function<void()> step);
    // Sets the stop event and waits for the step under way to finish.
    void stop();
    bool started() const { return thread_.joinable(); }
    // True while stop() has been asked: long steps look at it to end early.
    bool stopping() const { return stop_.isSet(); }
    const StopEvent& stopEvent() const { return stop_; }

private:
    platform::Clock& clock_;
    StopEvent stop_;
    std::thread thread_;
};

}  // namespace service
