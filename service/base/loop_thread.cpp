/*
 * Runs each loop's step on its own thread, then sleeps on the step's descriptors plus the stop
 * event's descriptor, so stop() wakes a sleeping loop at once; Cadence counts periods by the
 * clock, not by wakes.
 */
#include "service/base/loop_thread.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace service {

bool LoopThread::start(std::function<NextWake()> step) {
    // Refused while a thread already runs or when the stop event is not valid.
    if (thread_.joinable() || !stop_.valid()) {
        return false;
    }
    stop_.reset();
    try {
        thread_ = std::thread([this, step = std::move(step)] {
            ::pthread_setname_np(::pthread_self(), name_);
            for (;;) {
                NextWake next = step();
                // Appended on every pass, so a stop set during the step makes this wait return at
                // once.
                next.fds.push_back(stop_.fd());
                clock_.waitAnyReadable(next.fds, next.withinMs);
                if (stop_.isSet()) {
                    break;
                }
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool LoopThread::start(int64_t periodMs, std::function<void()> step) {
    return start([periodMs, step = std::move(step)] {
        step();
        return NextWake{periodMs, {}};
    });
}

void LoopThread::stop() {
    if (!thread_.joinable()) {
        return;
    }
    stop_.set();
    thread_.join();
}

bool Cadence::due() {
    const int64_t now = clock_.nowMs();
    if (started_ && now < nextMs_) {
        return false;
    }
    started_ = true;
    // With period 1000 and a due call at 5000, the next is 6000: a call at 5600 is false and
    // msUntilDue gives 400.
    nextMs_ = now + periodMs_;
    return true;
}

int64_t Cadence::msUntilDue() const {
    return started_ ? std::max<int64_t>(0, nextMs_ - clock_.nowMs()) : 0;
}

}  // namespace service
