#include "service/base/timer_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using service::TimerTable;

// Wall time the test sets, forward or back.
class SettableClock : public platform::Clock {
public:
    explicit SettableClock(int64_t seconds) : seconds_(seconds) {}
    int64_t nowMs() const override { return seconds_ * 1000; }
    int64_t wallSeconds() const override { return seconds_; }
    void sleepMs(int64_t) override {}
    bool waitReadable(int, int64_t) override { return false; }
    void set(int64_t seconds) { seconds_ = seconds; }

private:
    int64_t seconds_;
};

constexpr int64_t kNoon = 1700049600;  // 2023-11-15 12:00:00 UTC

class TimerTableTest : public ::testing::Test {
protected:
    TimerTableTest() {
        for (size_t slot = 0; slot < TimerTable::kSlots; ++slot) {
            table_.SetHandler(slot, [this, slot] { ran_.push_back(slot); });
        }
    }
    SettableClock clock_{kNoon};
    TimerTable table_{clock_};
    std::vector<size_t> ran_;
};

TEST_F(TimerTableTest, AlignedSlotsFallOnTheNextMultipleOfTheirPeriod) {
    const struct {
        int64_t now;
        int64_t period;
        int64_t due;
    } cases[] = {
        {kNoon + 7, 15, kNoon + 15},   // 12:00:07 -> 12:00:15
        {kNoon + 15, 15, kNoon + 30},  // exactly on a multiple: the next one
        {kNoon + 1, 2, kNoon + 2},
        {kNoon + 1, 0, kNoon + 2},     // a zero interval polls every second
    };
    for (const auto& c : cases) {
        clock_.set(c.now);
        table_.ArmTimerSlotAligned(4, c.period);
        EXPECT_TRUE(table_.IsTimerSlotActive(4));
        EXPECT_EQ(table_.dueTime(4), c.due) << c.now << " " << c.period;
    }
}

TEST_F(TimerTableTest, DueSlotsRunOnceInOrderAndNegativeSecondsMoveTheDueTime) {
    table_.SetTimerSlot(9, 0);
    table_.SetTimerSlot(1, 0);
    table_.SetTimerSlot(3, 5);
    table_.SetTimerSlot(3, -5);  // moved earlier, still armed
    table_.SetTimerSlot(7, -1);  // never armed: moving it does not arm it
    table_.TimerTick();
    EXPECT_EQ(ran_, (std::vector<size_t>{1, 3, 9}));
    ran_.clear();
    table_.TimerTick();
    EXPECT_TRUE(ran_.empty());
}

TEST_F(TimerTableTest, AHandlerThatReArmsItselfRunsOncePerTick) {
    table_.SetHandler(0, [this] {
        ran_.push_back(0);
        table_.SetTimerSlot(0, 0);
    });
    table_.SetTimerSlot(0, 0);
    table_.TimerTick();
    table_.TimerTick();
    EXPECT_EQ(ran_, (std::vector<size_t>{0, 0}));
}

TEST_F(TimerTableTest, AClockSetBackShiftsEveryArmedSlotAndRunsNoneTwice) {
    std::vector<int64_t> shifts;
    table_.SetClockBackHandler([&](int64_t delta) { shifts.push_back(delta); });
    table_.TimerTick();
    table_.SetTimerSlot(2, 60);
    table_.SetTimerSlot(4, 600);
    table_.SetTimerSlot(11, 30);
    clock_.set(kNoon - 3600);
    table_.TimerTick();
    EXPECT_EQ(shifts, (std::vector<int64_t>{-3600}));
    EXPECT_EQ(table_.dueTime(2), kNoon - 3600 + 60);
    EXPECT_EQ(table_.dueTime(4), kNoon - 3600 + 600);
    EXPECT_FALSE(table_.IsTimerSlotActive(11));  // dropped by a clock set back
    clock_.set(kNoon - 3600 + 59);
    table_.TimerTick();
    EXPECT_TRUE(ran_.empty());
    clock_.set(kNoon - 3600 + 60);
    table_.TimerTick();
    EXPECT_EQ(ran_, (std::vector<size_t>{2}));
    // A clock set forward runs every overdue slot once.
    clock_.set(kNoon + 7200);
    table_.TimerTick();
    table_.TimerTick();
    EXPECT_EQ(ran_, (std::vector<size_t>{2, 4}));
}

// The timer thread sleeps until the next slot falls due; a slot armed
// sooner than that wakes it, one armed later does not.
TEST_F(TimerTableTest, TheThreadSleepsUntilTheNextDueSlotAndIsWokenOnlyForASoonerOne) {
    const auto woken = [this] { return table_.armedSooner(); };
    constexpr int64_t kCapMs = 60000;
    EXPECT_EQ(table_.msUntilNextDue(kCapMs), kCapMs);  // nothing armed
    table_.SetTimerSlot(4, 15);
    EXPECT_TRUE(woken());  // sooner than the capped sleep
    table_.TimerTick();
    const int64_t wait = table_.msUntilNextDue(kCapMs);
    EXPECT_GE(wait, 15000);
    EXPECT_LT(wait, 15100);  // just past the second it is due
    EXPECT_FALSE(woken());
    table_.SetTimerSlot(3, 20);
    EXPECT_FALSE(woken());  // later than the planned wake
    table_.SetTimerSlot(0, 0);
    EXPECT_TRUE(woken());
    // A slot armed while it ticks is in its next sleep's reckoning.
    table_.TimerTick();
    EXPECT_EQ(ran_, (std::vector<size_t>{0}));
    table_.SetTimerSlot(1, 1);
    EXPECT_LE(table_.msUntilNextDue(kCapMs), 1100);
    EXPECT_FALSE(woken());
    // Due now: no sleep at all.
    clock_.set(kNoon + 1);
    EXPECT_LE(table_.msUntilNextDue(kCapMs), 10);
}

}  // namespace
