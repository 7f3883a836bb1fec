/*
 * Keeps a fixed table of one-shot timers, each a due time in wall-clock seconds and a handler.
 * TimerTick fires each active slot whose time has come, clearing it first and calling the handler
 * without the lock, and shifts due times when the clock steps back. msUntilNextDue gives the
 * caller its wait and records the planned wake second in wakeBy_; arming a slot due before that
 * second sets sooner_.
 */
#include "service/base/timer_table.h"

#include <algorithm>

namespace service {

void TimerTable::SetHandler(size_t slot, Handler handler) {
    if (slot >= kSlots) return;
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[slot].handler = std::move(handler);
}

void TimerTable::SetClockBackHandler(ClockBackHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    clockBack_ = std::move(handler);
}

void TimerTable::SetTimerSlot(size_t slot, int64_t seconds) {
    if (slot >= kSlots) return;
    const int64_t now = clock_.wallSeconds();
    std::lock_guard<std::mutex> lock(mutex_);
    if (seconds >= 0) {
        slots_[slot].active = true;
        slots_[slot].due = now + seconds;
    } else {
        // A negative value moves the existing due time earlier without arming: due 1000 with -30
        // becomes 970.
        slots_[slot].due += seconds;
    }
    armedLocked(slots_[slot]);
}

void TimerTable::armedLocked(const Slot& slot) {
    if (slot.active && slot.due < wakeBy_) sooner_.set();
}

void TimerTable::ArmTimerSlotAligned(size_t slot, int64_t period) {
    if (slot >= kSlots) return;
    period = std::max<int64_t>(period, 1);
    const int64_t now = clock_.wallSeconds();
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[slot].active = true;
    // The next multiple of period strictly after now: at 125 with period 60 the slot is due at
    // 180, and at 120 also at 180.
    slots_[slot].due = (now / period + 1) * period;
    armedLocked(slots_[slot]);
}

void TimerTable::DisarmTimerSlot(size_t slot) {
    if (slot >= kSlots) return;
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[slot].active = false;
}

void TimerTable::DisarmAllTimerSlots() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& s : slots_) s.active = false;
}

bool TimerTable::IsTimerSlotActive(size_t slot) const {
    if (slot >= kSlots) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[slot].active;
}

int64_t TimerTable::dueTime(size_t slot) const {
    if (slot >= kSlots) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[slot].due;
}

void TimerTable::TimerTick() {
    const int64_t now = clock_.wallSeconds();
    ClockBackHandler clockBack;
    int64_t delta = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // lastTick_ 0 marks the first tick, which cannot detect a step back. With last 1000 and
        // now 900, delta is -100, and a slot due at 1050 moves to 950, keeping its 50 seconds
        // still to wait.
        if (lastTick_ != 0 && now < lastTick_) {
            delta = now - lastTick_;
            slots_[kSlotDroppedOnClockBack].active = false;
            for (auto& s : slots_) {
                if (s.active) s.due += delta;
            }
            clockBack = clockBack_;
        }
        lastTick_ = now;
        // Until msUntilNextDue runs again, wakeBy_ at its minimum keeps armedLocked from setting
        // sooner_, since that call scans every slot anyway.
        wakeBy_ = std::numeric_limits<int64_t>::min();
    }
    if (delta != 0 && clockBack) clockBack(delta);
    for (size_t i = 0; i < kSlots; ++i) {
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Slot& s = slots_[i];
            if (!s.active || now < s.due) continue;
            s.active = false;
            handler = s.handler;
        }
        if (handler) handler();
    }
}

int64_t TimerTable::msUntilNextDue(int64_t capMs) {
    // Reset first: a slot armed from here on either is seen below or wakes.
    sooner_.reset();
    const int64_t nowMs = clock_.wallMs();
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t due = std::numeric_limits<int64_t>::max();
    for (const auto& s : slots_) {
        if (s.active) due = std::min(due, s.due);
    }
    if (due == std::numeric_limits<int64_t>::max() || due * 1000 - nowMs > capMs) {
        wakeBy_ = (nowMs + capMs) / 1000;
        return capMs;
    }
    wakeBy_ = due;
    // A little past the second, so that the tick finds the slot due.
    constexpr int64_t kPastTheSecondMs = 2;
    // For example nowMs 10500 and due 12 give 1500 + 2 = 1502; a due time already past gives 0.
    return std::max<int64_t>(0, due * 1000 - nowMs + kPastTheSecondMs);
}

}  // namespace service
