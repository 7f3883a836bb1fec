#pragma once
// The service's delayed and periodic work: 13 timer slots, each with a due
// time in seconds since 1970 and a fixed handler, run by the timer thread,
// which sleeps until the next slot falls due. Any thread may arm or disarm a
// slot (arming one sooner than the thread's wake wakes it); handlers run on
// the timer thread, outside the table's lock, so they may re-arm themselves.

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

#include "platform/clock.h"
#include "service/base/stop_event.h"

namespace service {

class TimerTable {
public:
    static constexpr size_t kSlots = 13;
    // A slot that the clock set back takes off the table (no work of its own).
    static constexpr size_t kSlotDroppedOnClockBack = 11;

    using Handler = std::function<void()>;
    // Told how far the clock went back (a negative number of seconds).
    using ClockBackHandler = std::function<void(int64_t delta)>;

    explicit TimerTable(platform::Clock& clock) : clock_(clock) {}

    void SetHandler(size_t slot, Handler handler);
    void SetClockBackHandler(ClockBackHandler handler);

    // seconds >= 0: due now + seconds. seconds < 0: the due time moves that
    // much earlier and the slot stays as active as it was.
    void SetTimerSlot(size_t slot, int64_t seconds);
    // Due at the next multiple of period (seconds since 1970) after now; a
    // period below one second counts as one.
    void ArmTimerSlotAligned(size_t slot, int64_t period);
    void DisarmTimerSlot(size_t slot);
    void DisarmAllTimerSlots();
    bool IsTimerSlotActive(size_t slot) const;
    int64_t dueTime(size_t slot) const;

    // One tick: a clock set back shifts every active slot by the same amount;
    // then each due slot, in order, is taken off and its handler run.
    void TimerTick();

    // For the timer thread after a tick: milliseconds until the next active
    // slot falls due (at most capMs). Arming a slot due before then sets
    // wakeFd() until the next tick.
    int64_t msUntilNextDue(int64_t capMs);
    int wakeFd() const { return sooner_.fd(); }
    bool armedSooner() const { return sooner_.isSet(); }

private:
    struct Slot {
        bool active = false;
        int64_t due = 0;
        Handler handler;
    };

    platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::array<Slot, kSlots> slots_{};
    ClockBackHandler clockBack_;
    int64_t lastTick_ = 0;
    // The second by which the timer thread looks at the table again; the
    // lowest value while it is ticking (it looks anyway).
    int64_t wakeBy_ = std::numeric_limits<int64_t>::min();
    WakeEvent sooner_;

    void armedLocked(const Slot& slot);
};

}  // namespace service
