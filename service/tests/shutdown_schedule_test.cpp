// Scheduled shutdowns: the windows, the next start of each kind in local
// time (a pinned zone with a daylight-saving change), the stored file, the
// list the consoles read back, and the weekly grid.

#include "service/shutdown/shutdown_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/clock.h"
#include "service_test_helpers.h"

namespace {

using service::ScheduleRecord;
using service::ShutdownSchedule;
namespace schedule_time = service::schedule_time;

// Central European time: summer time began on Sunday 2026-03-29, 02:00 -> 03:00.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";
// The down time in seconds handed to NextStart and NextEvent; with it, the table below treats
// starts 4 or 5 minutes ahead as too close, and starts 10 minutes or more ahead as usable.
constexpr int64_t kDownTime = 90;

// Turns local wall-clock fields into epoch seconds through mktime under the zone pinned in SetUp,
// so it is only called inside test bodies; tm_isdst -1 lets mktime pick summer or winter time from
// the date itself.
int64_t local(int year, int month, int day, int hour, int minute) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}

// Each test gets a fresh install root, virtual clock and schedule; schedule_ is declared after
// clock_ because it is built from the clock, and members are built in declaration order.
class ScheduleTest : public ::testing::Test {
protected:
    // Pinning TZ and calling tzset makes mktime here and the schedule's local-time arithmetic
    // agree on one zone, whatever the host is set to.
    void SetUp() override {
        setenv("TZ", kZone, 1);
        tzset();
    }
    // The schedule file path handed to InitSchedules; commits with true then write there, as the
    // tests below read back.
    std::string file() const { return root_.path("Config/VoltsentinelSchedule.adv"); }

    service_test::TempInstallRoot root_;
    platform::VirtualClock clock_;
    ShutdownSchedule schedule_{clock_};
};

TEST_F(ScheduleTest, NextStartFollowsLocalTime) {
    // Weekly day 0 is Sunday (April 20 is a Monday, April 17 a Friday), and monthly days count
    // from 0, so 29 is the 30th and 30 in April rolls on to May 1st.
    const struct {
        const char* name;
        ScheduleRecord record;
        int64_t t;
        // The skipped-hour case wants 03:30: 02:30 on March 29 does not exist, and the start lands
        // one hour later.
        int64_t expected;  // 0: none
    } cases[] = {
        {"daily, later today", ScheduleRecord::Recurring(0, ScheduleRecord::kDaily, 0, 12, 0, 10),
         local(2026, 3, 27, 11, 0), local(2026, 3, 27, 12, 0)},
        {"daily, too close: tomorrow", ScheduleRecord::Recurring(0, ScheduleRecord::kDaily, 0, 12, 0, 10),
         local(2026, 3, 27, 11, 55), local(2026, 3, 28, 12, 0)},
        {"daily, wraps past midnight", ScheduleRecord::Recurring(0, ScheduleRecord::kDaily, 0, 0, 10, 10),
         local(2026, 4, 2, 23, 50), local(2026, 4, 3, 0, 10)},
        // Saturday 13:00 to Sunday 12:00 is 22 hours on the day an hour is skipped.
        {"daily across the clock change", ScheduleRecord::Recurring(0, ScheduleRecord::kDaily, 0, 12, 0, 10),
         local(2026, 3, 28, 13, 0), local(2026, 3, 28, 13, 0) + 22 * 3600},
        {"daily in the skipped hour", ScheduleRecord::Recurring(0, ScheduleRecord::kDaily, 0, 2, 30, 10),
         local(2026, 3, 28, 23, 0), local(2026, 3, 29, 3, 30)},
        {"weekly, this week's day passed", ScheduleRecord::Recurring(0, ScheduleRecord::kWeekly, 1, 8, 0, 10),
         local(2026, 4, 15, 10, 0), local(2026, 4, 20, 8, 0)},
        {"weekly, later this week", ScheduleRecord::Recurring(0, ScheduleRecord::kWeekly, 5, 8, 0, 10),
         local(2026, 4, 15, 10, 0), local(2026, 4, 17, 8, 0)},
        {"monthly, the 30th", ScheduleRecord::Recurring(0, ScheduleRecord::kMonthly, 29, 6, 0, 10),
         local(2026, 4, 10, 0, 0), local(2026, 4, 30, 6, 0)},
        {"monthly, the 31st of April is May 1st", ScheduleRecord::Recurring(0, ScheduleRecord::kMonthly, 30, 6, 0, 10),
         local(2026, 4, 10, 0, 0), local(2026, 5, 1, 6, 0)},
        {"monthly, passed this month", ScheduleRecord::Recurring(0, ScheduleRecord::kMonthly, 0, 6, 0, 10),
         local(2026, 4, 10, 0, 0), local(2026, 5, 1, 6, 0)},
        {"dated, ahead", ScheduleRecord::Dated(0, local(2026, 4, 10, 0, 10), 10), local(2026, 4, 10, 0, 0),
         local(2026, 4, 10, 0, 10)},
        {"dated, 4 minutes ahead is too close", ScheduleRecord::Dated(0, local(2026, 4, 10, 0, 4), 10),
         local(2026, 4, 10, 0, 0), 0},
        {"dated, past", ScheduleRecord::Dated(0, local(2026, 4, 9, 0, 0), 10), local(2026, 4, 10, 0, 0), 0},
    };
    for (const auto& c : cases) {
        // value_or(0) maps "no next start" onto the 0 of the expected column, and the case name
        // tags any failure.
        const auto next = schedule_time::NextStart(c.record, c.t, kDownTime);
        EXPECT_EQ(next.value_or(0), c.expected) << c.name;
    }
}

// Windows include both ends: 23:30 plus 60 minutes covers 00:30 but not 00:31, and the dated 09:00
// plus 30 covers 09:30 but not 09:31.
TEST_F(ScheduleTest, WindowsCoverTheirMinutesAndWrap) {
    const auto daily = ScheduleRecord::Recurring(0, ScheduleRecord::kDaily, 0, 23, 30, 60);
    // Day 6 is Saturday; 23:00 plus 120 minutes runs to Sunday 01:00.
    const auto weekly = ScheduleRecord::Recurring(0, ScheduleRecord::kWeekly, 6, 23, 0, 120);  // Saturday night
    const auto monthly = ScheduleRecord::Recurring(0, ScheduleRecord::kMonthly, 0, 0, 0, 1440);
    const auto dated = ScheduleRecord::Dated(0, local(2026, 4, 10, 9, 0), 30);
    const struct {
        const char* name;
        // A reference is enough: the records above outlive the case array.
        const ScheduleRecord& record;
        int64_t t;
        bool covered;
    } cases[] = {
        {"daily 23:45", daily, local(2026, 4, 1, 23, 45), true},
        {"daily 00:30 next day", daily, local(2026, 4, 2, 0, 30), true},
        {"daily 00:31", daily, local(2026, 4, 2, 0, 31), false},
        {"daily 23:29", daily, local(2026, 4, 1, 23, 29), false},
        {"weekly into Sunday", weekly, local(2026, 4, 12, 0, 30), true},
        {"weekly Sunday 01:01", weekly, local(2026, 4, 12, 1, 1), false},
        {"monthly the 1st at noon", monthly, local(2026, 4, 1, 12, 0), true},
        {"monthly the 2nd", monthly, local(2026, 4, 2, 0, 1), false},
        {"dated start", dated, local(2026, 4, 10, 9, 0), true},
        {"dated end", dated, local(2026, 4, 10, 9, 30), true},
        {"dated after", dated, local(2026, 4, 10, 9, 31), false},
    };
    for (const auto& c : cases) EXPECT_EQ(schedule_time::Covers(c.record, c.t), c.covered) << c.name;

    // After the commit, channel 0 is off inside its window (00:15 plus 42 s) and on again at
    // 00:31, while channel 1, which has no records, stays on.
    schedule_.AddPending(daily);
    schedule_.Commit(false);
    EXPECT_FALSE(schedule_.IsChannelOnNow(0, local(2026, 4, 2, 0, 15) + 42));
    EXPECT_TRUE(schedule_.IsChannelOnNow(0, local(2026, 4, 2, 0, 31)));
    EXPECT_TRUE(schedule_.IsChannelOnNow(1, local(2026, 4, 2, 0, 15)));  // another channel
}

// April 10 is a Friday. At 12:10 the daily 12:00-12:30 window is running, so the candidates are
// the dated Saturday 09:00, the daily Saturday 12:00 and the weekly Sunday 10:00, and the earliest
// wins.
TEST_F(ScheduleTest, TheNextEventSkipsTheWindowNowAndTakesTheEarliest) {
    schedule_.AddPending(ScheduleRecord::Recurring(2, ScheduleRecord::kDaily, 0, 12, 0, 30));
    schedule_.AddPending(ScheduleRecord::Dated(2, local(2026, 4, 11, 9, 0), 15));
    schedule_.AddPending(ScheduleRecord::Recurring(2, ScheduleRecord::kWeekly, 0, 10, 0, 5));  // Sunday
    schedule_.Commit(false);
    // Inside today's daily window: the next one counts from its end.
    auto next = schedule_.NextEvent(2, local(2026, 4, 10, 12, 10), kDownTime);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->start, local(2026, 4, 11, 9, 0));
    EXPECT_EQ(next->minutes, 15);
    // After the dated one: the daily one (Saturday) before the weekly (Sunday).
    next = schedule_.NextEvent(2, local(2026, 4, 11, 9, 30), kDownTime);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->start, local(2026, 4, 11, 12, 0));
    EXPECT_EQ(next->minutes, 30);
    // Channel 3 has no records, so it has no event at all.
    EXPECT_FALSE(schedule_.NextEvent(3, local(2026, 4, 10, 12, 10), kDownTime).has_value());
}

TEST_F(ScheduleTest, CommitWritesTheFileInItsOrderAndItLoadsBackByteForByte) {
    // Overwrites bytes 8 and 9 of the 10-byte record, so the round trip proves the trailing bytes
    // survive unchanged.
    auto tailed = [](ScheduleRecord r, uint8_t a, uint8_t b) {
        auto bytes = r.bytes();
        bytes[8] = a;
        bytes[9] = b;
        return ScheduleRecord::FromBytes(bytes.data());
    };
    const auto weekly = tailed(ScheduleRecord::Recurring(1, ScheduleRecord::kWeekly, 3, 7, 0, 20), 0xAB, 0xCD);
    const auto datedB = ScheduleRecord::Dated(1, local(2026, 5, 1, 0, 0), 5);
    const auto daily13 = ScheduleRecord::Recurring(0, ScheduleRecord::kDaily, 0, 13, 0, 10);
    const auto datedA2 = ScheduleRecord::Dated(0, local(2026, 6, 1, 0, 0), 5);
    const auto datedA1 = ScheduleRecord::Dated(0, local(2026, 5, 2, 0, 0), 5);
    const auto monthly = ScheduleRecord::Recurring(0, ScheduleRecord::kMonthly, 4, 1, 0, 10);
    const auto daily8a = ScheduleRecord::Recurring(0, ScheduleRecord::kDaily, 0, 8, 0, 10);
    const auto daily8b = ScheduleRecord::Recurring(0, ScheduleRecord::kDaily, 0, 8, 0, 20);
    auto unknown = ScheduleRecord::Recurring(0, ScheduleRecord::kDaily, 0, 9, 0, 10).bytes();
    // Byte 2 holds the recurring type.
    unknown[2] = 7;  // no such recurring type: dropped
    for (const auto& r : {weekly, datedB, daily13, datedA2, datedA1, monthly, daily8a, daily8b}) schedule_.AddPending(r);
    schedule_.AddPending(ScheduleRecord::FromBytes(unknown.data()));

    // Only the batch added after this call reaches the file; committedCount is 8, not 16.
    schedule_.InitSchedules(file());  // no file yet: nothing loaded
    for (const auto& r : {weekly, datedB, daily13, datedA2, datedA1, monthly, daily8a, daily8b}) schedule_.AddPending(r);
    schedule_.AddPending(ScheduleRecord::FromBytes(unknown.data()));
    schedule_.Commit(true);

    std::vector<uint8_t> expected;
    // File order groups by kind (dated, daily, weekly, monthly); within the dated ones the
    // channel-0 entries come first in time order, ahead of datedB on channel 1 even though its
    // date is earliest.
    for (const auto& r : {datedA1, datedA2, datedB, daily8a, daily8b, daily13, weekly, monthly}) {
        expected.insert(expected.end(), r.bytes().begin(), r.bytes().end());
    }
    const auto written = root_.readFile("Config/VoltsentinelSchedule.adv");
    EXPECT_EQ(written, expected);
    EXPECT_EQ(schedule_.committedCount(), 8u);

    // A restart loads it (pacing on the clock) and writes the same bytes.
    ShutdownSchedule reloaded(clock_);
    // Loading pauses kLoadPauseMs per record on the virtual clock, so 8 records cost 8 pauses and
    // no real waiting.
    const int64_t sleptBefore = clock_.sleptMs();
    reloaded.InitSchedules(file());
    EXPECT_EQ(clock_.sleptMs() - sleptBefore, 8 * ShutdownSchedule::kLoadPauseMs);
    // The file is removed before the build, so finding it again with the same bytes shows that
    // BuildFlatList rewrote it.
    root_.remove("Config/VoltsentinelSchedule.adv");
    EXPECT_EQ(reloaded.BuildFlatList(local(2026, 4, 1, 0, 0)), 8u);
    EXPECT_EQ(root_.readFile("Config/VoltsentinelSchedule.adv"), expected);

    // Emptied: the file goes.
    reloaded.ClearPending();
    reloaded.Commit(true);
    EXPECT_FALSE(root_.exists("Config/VoltsentinelSchedule.adv"));
}

TEST_F(ScheduleTest, TheReadBackListExistsOnlyFromItsBuildToTheNextChange) {
    schedule_.InitSchedules(file());
    for (int i = 0; i < 5; ++i) {
        schedule_.AddPending(ScheduleRecord::Recurring(0, ScheduleRecord::kDaily, 0, static_cast<uint8_t>(i), 0, 10));
    }
    schedule_.Commit(true);
    std::vector<ScheduleRecord> out;
    // CopyFlatList(start, count, out) refuses until a build; after it, start 3 with count 10
    // yields the 2 records left (hours 3 and 4), and start 5, equal to the size, is refused.
    EXPECT_FALSE(schedule_.CopyFlatList(0, 10, out));  // not built yet
    EXPECT_EQ(schedule_.BuildFlatList(local(2026, 4, 1, 0, 0)), 5u);
    ASSERT_TRUE(schedule_.CopyFlatList(3, 10, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].hour(), 3);
    ASSERT_TRUE(schedule_.CopyFlatList(0, 2, out));
    EXPECT_EQ(out.size(), 2u);
    EXPECT_FALSE(schedule_.CopyFlatList(5, 1, out));  // beyond the records
    // Any commit after the build drops the list, so consoles must build it again.
    schedule_.Commit(true);                           // a commit after the build
    EXPECT_FALSE(schedule_.CopyFlatList(0, 1, out));
}

TEST_F(ScheduleTest, EndedDatedEventsAreDroppedFromListAndFile) {
    schedule_.InitSchedules(file());
    const int64_t now = local(2026, 4, 10, 12, 0);
    // Started an hour ago for 30 minutes, so it ended at now minus 1800; the next one ends 20
    // minutes from now.
    schedule_.AddPending(ScheduleRecord::Dated(0, now - 3600, 30));   // ended
    schedule_.AddPending(ScheduleRecord::Dated(0, now - 600, 30));    // still running
    schedule_.AddPending(ScheduleRecord::Dated(4, now - 7200, 10));   // ended
    schedule_.Commit(true);
    // Returns true when something was dropped and rewrites the file with the one record left; a
    // second call finds nothing and returns false.
    EXPECT_TRUE(schedule_.DropEndedDatedEvents(now));
    EXPECT_EQ(schedule_.committedCount(), 1u);
    EXPECT_EQ(root_.readFile("Config/VoltsentinelSchedule.adv").size(), ScheduleRecord::kSize);
    EXPECT_FALSE(schedule_.DropEndedDatedEvents(now));
}

// Slots are half hours indexed day times 48 plus half-hour, day 0 Sunday, so 1 * 48 + 16 is Monday
// 08:00; SetWeeklySlots returns 0 on success.
TEST_F(ScheduleTest, TheWeeklyGridKeepsHalfHoursAndFindsTheNextSwitchOn) {
    const std::string path = root_.path("Config/Voltsentinel.wkl");
    std::array<uint8_t, ShutdownSchedule::kHalfHourSlots> slots{};
    slots.fill(1);
    ASSERT_EQ(schedule_.SetWeeklySlots(2, slots, path), 0);
    EXPECT_EQ(schedule_.WeeklySlots(2), slots);
    // A grid that is all on never switches on, so there is no next switch-on.
    EXPECT_FALSE(schedule_.NextWeeklyOn(local(2026, 4, 13, 7, 0)).has_value());  // always on: no change

    slots[0] = 0;            // Sunday 00:00-00:29
    slots[1 * 48 + 16] = 0;  // Monday 08:00-08:29
    ASSERT_EQ(schedule_.SetWeeklySlots(2, slots, path), 0);
    // gridBit looks up by minute: minutes 0 to 29 fall in slot 0, minute 30 in slot 1.
    EXPECT_FALSE(schedule_.gridBit(2, 0, 0));
    EXPECT_FALSE(schedule_.gridBit(2, 0, 29));
    EXPECT_TRUE(schedule_.gridBit(2, 0, 30));
    EXPECT_EQ(root_.readFile("Config/Voltsentinel.wkl").size(), ShutdownSchedule::kGridSize);
    // From Monday 07:00:17 the next switch-on is the end of the cleared 08:00-08:29 slot, 08:30.
    EXPECT_EQ(schedule_.NextWeeklyOn(local(2026, 4, 13, 7, 0) + 17).value_or(0), local(2026, 4, 13, 8, 30));

    ShutdownSchedule reloaded(clock_);
    ASSERT_TRUE(reloaded.LoadWeeklyGrid(path));
    EXPECT_EQ(reloaded.WeeklySlots(2), slots);
    // A missing file returns false and leaves every slot off.
    EXPECT_FALSE(reloaded.LoadWeeklyGrid(root_.path("Config/missing.wkl")));
    EXPECT_EQ(reloaded.WeeklySlots(2)[5], 0);  // a missing file: all off
}

// A reader thread keeps calling IsChannelOnNow and NextEvent while the main thread commits 200
// times; each commit replaces the set rather than adding to it, which leaves 10 records.
TEST_F(ScheduleTest, ACommitNeverFreesWhatTheTimerThreadIsReading) {
    schedule_.InitSchedules(file());
    std::atomic<bool> done{false};
    std::thread reader([&] {
        const int64_t now = local(2026, 4, 10, 12, 0);
        while (!done.load()) {
            schedule_.IsChannelOnNow(1, now);
            schedule_.NextEvent(1, now, kDownTime);
        }
    });
    for (int i = 0; i < 200; ++i) {
        for (int k = 0; k < 10; ++k) {
            schedule_.AddPending(ScheduleRecord::Recurring(1, ScheduleRecord::kDaily, 0, static_cast<uint8_t>(k), 0, 5));
        }
        schedule_.Commit(false);
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(schedule_.committedCount(), 10u);
}

}  // namespace
