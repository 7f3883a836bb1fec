// The scheduled shutdown calendar's marks: past months and days, whole days
// of an event, events of the month before reaching into the shown one (also
// across the new year), each recurrence, and the two colours.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "console/dialogs/schedule_calendar.h"
#include "core/objects/shutdown_events.h"

namespace {

using namespace console;

constexpr uint32_t kOne = kOneTimeMarkColour;
constexpr uint32_t kRec = kRecurringMarkColour;

// Today: Monday 15 June 2026, 10:00 (UTC).
std::tm CalendarToday() {
    std::tm today{};
    today.tm_year = 2026 - 1900;
    today.tm_mon = 5;
    today.tm_mday = 15;
    today.tm_wday = 1;
    today.tm_hour = 10;
    return today;
}

class ScheduleCalendarTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    core::QVShutdownEvent* OneTime(std::time_t start, uint16_t minutes) {
        auto event = std::make_unique<core::QVNonRecurringShutdownEvent>();
        event->setScheduledOffDateTime(static_cast<int32_t>(start));
        event->setDuration(minutes);
        oneTime_.push_back(event.get());
        owned_.push_back(std::move(event));
        return owned_.back().get();
    }
    core::QVShutdownEvent* Recurring(core::QVRecurringShutdownTypes type, int day, uint16_t minutes) {
        auto event = std::make_unique<core::QVRecurringShutdownEvent>();
        event->setRecurringType(type);
        event->setDay(static_cast<uint8_t>(day));
        event->setHour(22);
        event->setDuration(minutes);
        recurring_.push_back(event.get());
        owned_.push_back(std::move(event));
        return owned_.back().get();
    }
    std::vector<CalendarMark> Marks(int year, int month) const {
        return ScheduleMonthMarks(oneTime_, recurring_, year, month, CalendarToday());
    }
    static std::vector<CalendarMark> Days(std::initializer_list<int> days, uint32_t colour) {
        std::vector<CalendarMark> marks;
        for (int day : days) marks.push_back({day, colour});
        return marks;
    }

    std::vector<std::unique_ptr<core::QVShutdownEvent>> owned_;
    std::vector<core::QVShutdownEvent*> oneTime_;
    std::vector<core::QVShutdownEvent*> recurring_;
};

TEST_F(ScheduleCalendarTest, OneTimeEventsMarkTheirWholeDaysFromToday) {
    struct Case {
        std::time_t start;
        uint16_t minutes;
        int year, month;
        std::vector<int> days;
    };
    const Case cases[] = {
        {1781949600, 90, 2026, 6, {20}},           // 20 June, part of a day
        {1781949600, 1441, 2026, 6, {20, 21}},     // a minute into the second day
        {1781949600, 0, 2026, 6, {}},              // no time, no day
        {1781085600, 2880, 2026, 6, {}},           // began before today
        {1782860400, 1500, 2026, 7, {1}},          // 30 June 23:00 reaching into July
        {1801303200, 4320, 2027, 2, {1}},          // 30 January for 3 days
        {1798624800, 4320, 2027, 1, {1}},          // 30 December for 3 days, across the new year
        {1798624800, 2880, 2027, 1, {}},           // ends on the 31st
        {1781949600, 90, 2026, 5, {}},             // an earlier month
    };
    for (const Case& c : cases) {
        oneTime_.clear();
        OneTime(c.start, c.minutes);
        std::vector<CalendarMark> expected;
        for (int day : c.days) expected.push_back({day, kOne});
        EXPECT_EQ(Marks(c.year, c.month), expected)
            << c.start << " " << c.minutes << " in " << c.month << "/" << c.year;
    }
}

TEST_F(ScheduleCalendarTest, DailyEventsMarkEveryDayFromTodayAndNothingInEarlierMonths) {
    Recurring(core::RECURRING_DAILY, 0, 30);
    EXPECT_EQ(Marks(2026, 6), Days({15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}, kRec));
    EXPECT_EQ(Marks(2027, 2).size(), 28u);
    EXPECT_EQ(Marks(2028, 2).size(), 29u);
    EXPECT_TRUE(Marks(2026, 5).empty());
    EXPECT_TRUE(Marks(2025, 12).empty());
}

TEST_F(ScheduleCalendarTest, MonthlyEventsOnTheLastDaysOfLongMonths) {
    // The 31st, one day: nothing in June (30 days), the 31st of July, and no
    // spill into July from a June that has no 31st.
    Recurring(core::RECURRING_MONTHLY, 30, 60);
    EXPECT_TRUE(Marks(2026, 6).empty());
    EXPECT_EQ(Marks(2026, 7), Days({31}, kRec));
    // Two days: the 31st of July reaches 1 August.
    recurring_.clear();
    Recurring(core::RECURRING_MONTHLY, 30, 1441);
    EXPECT_EQ(Marks(2026, 8), Days({1, 31}, kRec));
    // The 10th for 10 days, seen on the 15th: only today and later.
    recurring_.clear();
    Recurring(core::RECURRING_MONTHLY, 9, 14400);
    EXPECT_EQ(Marks(2026, 6), Days({15, 16, 17, 18, 19}, kRec));
}

TEST_F(ScheduleCalendarTest, WeeklyEventsIncludeTheOccurrenceOfTheWeekBefore) {
    // Sunday for two days: Sunday 14 June reaches today, Monday the 15th.
    Recurring(core::RECURRING_WEEKLY, 0, 1441);
    EXPECT_EQ(Marks(2026, 6), Days({15, 21, 22, 28, 29}, kRec));
    // July begins on a Wednesday: Sunday 28 June reaches nothing of it, and
    // a three-day event from Tuesday 30 June reaches 1 and 2 July.
    EXPECT_EQ(Marks(2026, 7), Days({5, 6, 12, 13, 19, 20, 26, 27}, kRec));
    recurring_.clear();
    Recurring(core::RECURRING_WEEKLY, 2, 4000);
    EXPECT_EQ(Marks(2026, 7), Days({1, 2, 7, 8, 9, 14, 15, 16, 21, 22, 23, 28, 29, 30}, kRec));
    // A day the service may hold that is no weekday marks nothing.
    recurring_.clear();
    Recurring(core::RECURRING_WEEKLY, 9, 60);
    EXPECT_TRUE(Marks(2026, 7).empty());
}

TEST_F(ScheduleCalendarTest, RecurringColourCoversOneTimeOnTheSameDay) {
    OneTime(1781949600, 1441);  // 20 and 21 June
    Recurring(core::RECURRING_WEEKLY, 6, 60);  // Saturdays: 20 and 27 June
    const std::vector<CalendarMark> expected = {{20, 0}, {21, 16740864}, {27, 0}};
    EXPECT_EQ(Marks(2026, 6), expected);
}

TEST(ScheduleCalendarMonthTest, DaysInMonths) {
    EXPECT_EQ(DaysInCalendarMonth(2026, 2), 28);
    EXPECT_EQ(DaysInCalendarMonth(2028, 2), 29);
    EXPECT_EQ(DaysInCalendarMonth(2100, 2), 28);
    EXPECT_EQ(DaysInCalendarMonth(2000, 2), 29);
    EXPECT_EQ(DaysInCalendarMonth(2026, 12), 31);
    EXPECT_EQ(DaysInCalendarMonth(2026, 13), 0);
}

}  // namespace
