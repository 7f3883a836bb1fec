// The texts of scheduled shutdown events: the two clock forms, durations,
// restarts on the same or the next day, the recurring when-texts, values
// outside the model, and which clock the stored time picture selects.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "console/app/date_time_text.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/shutdown_texts.h"
#include "console_test_helpers.h"
#include "core/objects/preferences.h"
#include "core/objects/shutdown_events.h"

namespace {

using namespace console;

// 2026-06-05 09:05:00 UTC (a Friday) and 2026-12-31 23:00:00 UTC.
constexpr std::time_t kJuneFifth0905 = 1780650300;
constexpr std::time_t kNewYearsEve2300 = 1798758000;

class ShutdownTextsTest : public ::testing::Test {
protected:
    // TZ is set to UTC so that localtime_r on the fixed times yields the clock times named in the
    // comments.
    void SetUp() override {
        console_test::InstallStrings();
        setenv("TZ", "UTC", 1);
        tzset();
    }
    static std::string S(unsigned id) { return LoadResString(id); }

    // Day, hour and minute are narrowed to uint8_t, so the tests can store out-of-model values
    // such as weekday 9.
    static core::QVRecurringShutdownEvent Recurring(core::QVRecurringShutdownTypes type, int day, int hour,
                                                    int minute, uint16_t duration,
                                                    core::QVDisplayFormatTypes format) {
        core::QVRecurringShutdownEvent event;
        event.setRecurringType(type);
        event.setDay(static_cast<uint8_t>(day));
        event.setHour(static_cast<uint8_t>(hour));
        event.setMinute(static_cast<uint8_t>(minute));
        event.setDuration(duration);
        event.setDisplayFormat(format);
        return event;
    }
    static core::QVNonRecurringShutdownEvent OneTime(std::time_t start, uint16_t duration,
                                                     core::QVDisplayFormatTypes format) {
        core::QVNonRecurringShutdownEvent event;
        event.setScheduledOffDateTime(static_cast<int32_t>(start));
        event.setDuration(duration);
        event.setDisplayFormat(format);
        return event;
    }
};

// In the 12-hour form the hour gets a leading space, hour 0 becomes 12 am, 12 becomes 12 pm, and
// the suffix follows after a space. The 24-hour form zero-pads both fields.
TEST_F(ShutdownTextsTest, ClockTimesInBothForms) {
    struct Case {
        int hour;
        int minute;
        bool twentyFourHour;
        std::string expected;
    };
    const std::string am = S(ids::kShutdownAmSuffix);
    const std::string pm = S(ids::kShutdownPmSuffix);
    const Case cases[] = {
        {7, 3, true, "07:03"},          {23, 59, true, "23:59"},        {0, 0, true, "00:00"},
        {7, 3, false, " 7:03 " + am},   {0, 15, false, " 12:15 " + am}, {12, 0, false, " 12:00 " + pm},
        {13, 0, false, " 1:00 " + pm},  {11, 59, false, " 11:59 " + am}, {23, 5, false, " 11:05 " + pm},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeOfDayText(c.hour, c.minute, c.twentyFourHour), c.expected)
            << c.hour << ":" << c.minute << " 24h=" << c.twentyFourHour;
    }
}

// Weekday, month, the day blank-padded to two characters, the time, then the year. In the 12-hour
// form the hour is unpadded and two spaces separate the suffix from the year.
TEST_F(ShutdownTextsTest, DatesKeepTheBlankPaddedDayAndTheYearAfterTheClock) {
    std::tm local{};
    const std::time_t when = kJuneFifth0905;
    localtime_r(&when, &local);
    EXPECT_EQ(DateTimeText(local, true), "Fri Jun  5 09:05 2026");
    EXPECT_EQ(DateTimeText(local, false), "Fri Jun  5 9:05 " + S(ids::kShutdownAmSuffix) + "  2026");
    local.tm_hour = 22;
    local.tm_mday = 25;
    EXPECT_EQ(DateTimeText(local, false), "Fri Jun 25 10:05 " + S(ids::kShutdownPmSuffix) + "  2026");
    // Names outside the tables are written as numbers.
    local.tm_wday = 9;
    local.tm_mon = -1;
    // Weekday 9 and month -1 have no names, so their numbers are written and the rest of the text
    // is unchanged.
    EXPECT_EQ(DateTimeText(local, true), "9 -1 25 22:05 2026");
}

TEST_F(ShutdownTextsTest, DurationsSplitIntoDaysHoursAndMinutes) {
    struct Case {
        uint16_t minutes;
        unsigned days, hours, rest;
    };
    // Split by 1440 and 60: 1505 = 1440 + 60 + 5 gives 1, 1, 5. 65535 = 64800 + 720 + 15 gives 45,
    // 12, 15.
    const Case cases[] = {{1505, 1, 1, 5}, {0, 0, 0, 0}, {59, 0, 0, 59}, {1440, 1, 0, 0}, {65535, 45, 12, 15}};
    for (const Case& c : cases) {
        const DurationParts parts = SplitDuration(c.minutes);
        EXPECT_EQ(parts.days, c.days) << c.minutes;
        EXPECT_EQ(parts.hours, c.hours) << c.minutes;
        EXPECT_EQ(parts.minutes, c.rest) << c.minutes;
    }
    EXPECT_EQ(DurationText(1505), S(ids::kDurationLead) + " 1 " + S(ids::kDurationDays) + " 1 " +
                                      S(ids::kDurationHours) + " 5 " + S(ids::kDurationMinutes));
}

TEST_F(ShutdownTextsTest, RestartsTellTheSameOrTheNextDay) {
    const std::string same = S(ids::kRestartSameDay);
    const std::string next = S(ids::kRestartNextDay);
    // A recurring event at 23:00, in both the restart and the duration form.
    struct Case {
        uint16_t minutes;
        std::string expected;
    };
    // Minutes are added to 23:00. 120 gives 01:00 the next day and 30 gives 23:30 the same day.
    // 1500 minutes, more than a day, still reads as the next day at 00:00.
    const Case cases[] = {{120, next + " 01:00"}, {30, same + " 23:30"}, {1500, next + " 00:00"}, {59, same + " 23:59"}};
    for (const Case& c : cases) {
        EXPECT_EQ(RecurringRestartText(c.minutes, 23, 0, true), c.expected) << c.minutes;
        const auto event = Recurring(core::RECURRING_DAILY, 0, 23, 0, c.minutes, core::DISPLAY_FORMAT_TIME_OF_DAY);
        EXPECT_EQ(RecurringDurationText(event, true), c.expected) << c.minutes;
    }
    // In the date-time format the duration text is used instead of a restart time.
    const auto daily = Recurring(core::RECURRING_DAILY, 0, 23, 0, 120, core::DISPLAY_FORMAT_DATE_TIME);
    EXPECT_EQ(RecurringDurationText(daily, true), DurationText(120));

    // A one-time event on New Year's Eve: the next day is in the next year.
    EXPECT_EQ(OneTimeDurationText(OneTime(kNewYearsEve2300, 120, core::DISPLAY_FORMAT_TIME_OF_DAY), true),
              next + " 01:00");
    // In the 12-hour form two spaces come before the time, one of them the hour's own padding.
    EXPECT_EQ(OneTimeDurationText(OneTime(kNewYearsEve2300, 59, core::DISPLAY_FORMAT_TIME_OF_DAY), false),
              same + "  11:59 " + S(ids::kShutdownPmSuffix));
    // The one-time format writes the restart as a full date, here in the next year.
    EXPECT_EQ(OneTimeDurationText(OneTime(kNewYearsEve2300, 120, core::DISPLAY_FORMAT_ONE_TIME), true),
              "Fri Jan  1 01:00 2027");
    EXPECT_EQ(OneTimeDurationText(OneTime(kNewYearsEve2300, 120, core::DISPLAY_FORMAT_DATE_TIME), true),
              DurationText(120));
    EXPECT_EQ(OneTimeWhenText(OneTime(kNewYearsEve2300, 120, core::DISPLAY_FORMAT_DATE_TIME), true),
              "Thu Dec 31 23:00 2026");
}

// Monthly days are stored zero-based: 0 shows 1 and 30 shows 31. Weekly day 6 is Sat. The 12-hour
// hour keeps its padding, giving two spaces after the word.
TEST_F(ShutdownTextsTest, RecurringWhenTextsByType) {
    const std::string at = S(ids::kEventAtWord);
    EXPECT_EQ(RecurringWhenText(Recurring(core::RECURRING_MONTHLY, 0, 7, 3, 60, core::DISPLAY_FORMAT_DATE_TIME), true),
              S(ids::kMonthlyLead) + " 1 " + at + " 07:03");
    EXPECT_EQ(RecurringWhenText(Recurring(core::RECURRING_MONTHLY, 30, 7, 3, 60, core::DISPLAY_FORMAT_DATE_TIME), true),
              S(ids::kMonthlyLead) + " 31 " + at + " 07:03");
    EXPECT_EQ(RecurringWhenText(Recurring(core::RECURRING_WEEKLY, 6, 13, 0, 60, core::DISPLAY_FORMAT_DATE_TIME), false),
              S(ids::kWeeklyLead) + " Sat " + at + "  1:00 " + S(ids::kShutdownPmSuffix));
    EXPECT_EQ(RecurringWhenText(Recurring(core::RECURRING_DAILY, 0, 0, 15, 60, core::DISPLAY_FORMAT_DATE_TIME), true),
              S(ids::kDailyLead) + " 00:15");
    // Values the service may hold but the model does not: shown as numbers.
    EXPECT_EQ(WeeklyText(Recurring(core::RECURRING_WEEKLY, 9, 1, 0, 60, core::DISPLAY_FORMAT_DATE_TIME), true),
              S(ids::kWeeklyLead) + " 9 " + at + " 01:00");
    // An unknown recurring type is written as its bare number. An unknown display format gives an
    // empty duration text.
    auto odd = Recurring(core::RECURRING_DAILY, 0, 1, 0, 60, core::DISPLAY_FORMAT_DATE_TIME);
    odd.setRecurringType(static_cast<core::QVRecurringShutdownTypes>(7));
    EXPECT_EQ(RecurringWhenText(odd, true), "7");
    auto oddFormat = OneTime(kNewYearsEve2300, 60, core::DISPLAY_FORMAT_DATE_TIME);
    oddFormat.setDisplayFormat(static_cast<core::QVDisplayFormatTypes>(5));
    EXPECT_EQ(OneTimeDurationText(oddFormat, true), "");
}

TEST_F(ShutdownTextsTest, SegmentNames) {
    // Segment 0 stands for all segments; any other is the segment label followed by its number, up
    // to 65535.
    EXPECT_EQ(SegmentText(0), S(ids::kAllSegments));
    EXPECT_EQ(SegmentText(2), S(ids::kSegmentName) + " 2");
    EXPECT_EQ(SegmentText(65535), S(ids::kSegmentName) + " 65535");
}

TEST_F(ShutdownTextsTest, TheStoredTimePictureSelectsTheClock) {
    char folder[] = "/tmp/qv_shutdown_texts_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/Preferences.txt";
    {
        auto preferences = core::QVPreferences::OpenFile(path);
        ASSERT_NE(preferences, nullptr);
        // Missing: the older default 0, the 12-hour form.
        EXPECT_FALSE(ShutdownTextsTwentyFourHour(*preferences));
        struct Case {
            const char* picture;
            bool twentyFourHour;
        };
        const Case cases[] = {{"0", false}, {"1", true}, {"%H:%M:%S", true}, {"%I:%M:%S %p", false}};
        for (const Case& c : cases) {
            preferences->Set(kTimePictureKey, c.picture);
            EXPECT_EQ(ShutdownTextsTwentyFourHour(*preferences), c.twentyFourHour) << c.picture;
        }
    }
    std::remove(path.c_str());
    rmdir(folder);
}

}  // namespace
