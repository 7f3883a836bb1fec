#pragma once
// A manual-reset event: once set it stays set until reset, and every waiter
// sees it. Waits go through a Clock, so tests on a virtual clock do not sleep.

#include <cstdint>

#include "platform/clock.h"
#include "platform/file_descriptor.h"

namespace service {

class StopEvent {
public:
    StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    bool valid() const { return fd_.valid(); }
    void set();
    void reset();
    bool isSet() const;
    // True when the event is set, at once or within timeoutMs on clock.
    bool wait(platform::Clock& clock, int64_t timeoutMs) const;
    // For callers that poll several descriptors: readable while set.
    int fd() const { return fd_.get(); }

private:
    platform::UniqueFd fd_;
};

// The same event wakes a waiting thread when work arrives for it.
using WakeEvent = StopEvent;

}  // namespace service
