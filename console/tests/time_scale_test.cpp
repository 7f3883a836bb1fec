// The power graph's time axes in a pinned time zone: day bands across a
// window, daylight-saving days, the stored pictures choosing the label
// order, and labels counted from the data's first day.

#include <gtest/gtest.h>

#include "console/app/date_time_text.h"
#include "console/controls/time_scale.h"
#include "console_test_helpers.h"

namespace {

using namespace console;

// Each test pins the Eastern zone for its whole run, so local midnights and the daylight-saving
// change days fall at fixed instants.
class TimeScaleTest : public ::testing::Test {
protected:
    console_test::ScopedTimeZone zone_{console_test::kEasternZone};
    // tm_isdst -1 lets mktime decide whether daylight saving applies; year and month are given in
    // calendar form and adjusted for tm.
    static std::time_t Local(int year, int month, int day, int hour, int minute = 0) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    }
    // start -1 is the default when only the data's first day is given. Every character counts 8
    // pixels wide, so whether a label fits is fixed.
    static TimeAxisInput Input(int code, std::time_t defaultStart, std::time_t start = -1) {
        TimeAxisInput input;
        input.code = code;
        input.defaultStart = static_cast<int>(defaultStart);
        input.start = static_cast<int>(start);
        input.area = {0, 300, 630, 340};
        input.datePicture = "%m/%d/%Y  ";
        input.timePicture = "%H:%M:%S";
        input.textWidth = [](const std::string& text) { return static_cast<int>(text.size()) * 8; };
        return input;
    }
    // Local hour of an instant, used to check that each band begins at midnight.
    static int HourOf(std::time_t when) {
        std::tm local{};
        localtime_r(&when, &local);
        return local.tm_hour;
    }
};

TEST_F(TimeScaleTest, AWindowAcrossMidnightShowsTwoBandsAndDatesWhereTheyFit) {
    struct Case {
        int minute;  // past 23:00 on the tenth of January
        bool firstShowsDate;
    };
    // From 23:00 the first band's hour leaves room for its date; from 23:50 only ten minutes
    // remain before midnight, too narrow, so showsDate turns false there.
    for (const Case& c : {Case{0, true}, Case{50, false}}) {
        const TimeAxis axis = LayoutTimeAxis(Input(kScaleHours, Local(2026, 1, 10, 23, c.minute)));
        ASSERT_EQ(axis.bands.size(), 2u) << c.minute;
        EXPECT_EQ(axis.bands[0].left, 0);
        EXPECT_EQ(axis.bands[0].date, "01/10/26");
        EXPECT_FALSE(axis.bands[0].grey);
        EXPECT_EQ(axis.bands[0].showsDate, c.firstShowsDate) << c.minute;
        EXPECT_EQ(axis.bands[1].date, "01/11/26");
        EXPECT_TRUE(axis.bands[1].grey);
        EXPECT_TRUE(axis.bands[1].showsDate);
        EXPECT_EQ(axis.bands[1].right, 630);
        // The bands are separated by a gap and do not touch.
        EXPECT_LT(axis.bands[0].right, axis.bands[1].left);
        EXPECT_GE(axis.lineY, 300);
        // Labels every ten minutes in 24-hour time, the one at midnight among them.
        ASSERT_FALSE(axis.labels.empty());
        bool midnight = false;
        for (const TimeLabel& label : axis.labels) {
            // Labels fall on multiples of 600 seconds; the zone's offsets are whole hours, so
            // these are local ten-minute marks too.
            EXPECT_EQ(label.when % 600, 0);
            EXPECT_GE(label.left, 0);
            midnight |= label.text == "00:00";
        }
        EXPECT_TRUE(midnight);
    }
}

TEST_F(TimeScaleTest, DaylightSavingDaysKeepBandsAtMidnightAndFixedStepsElsewhere) {
    // Noon on the 2026 spring and autumn change days in this zone; first is noon the day before.
    for (const std::time_t change : {Local(2026, 3, 8, 12), Local(2026, 11, 1, 12)}) {
        const std::time_t first = change - 86400;
        for (int code : {kScaleHours, kScaleDays}) {
            // Windows from the day before the change to the day after it.
            for (std::time_t start = first; start < change + 86400; start += 3 * 3600) {
                const TimeAxis axis = LayoutTimeAxis(Input(code, first, start));
                ASSERT_FALSE(axis.bands.empty());
                // Each band starts at local midnight even across a 23- or 25-hour day.
                for (const TimeBand& band : axis.bands) EXPECT_EQ(HourOf(band.day), 0) << code << " " << start;
            }
        }
        const TimeAxis weeks = LayoutTimeAxis(Input(kScaleWeeks, first));
        ASSERT_GE(weeks.bands.size(), 7u);
        // On the weeks scale the bands are a fixed 86400 seconds apart rather than placed at local
        // midnights.
        for (size_t i = 1; i < weeks.bands.size(); ++i) EXPECT_EQ(weeks.bands[i].day - weeks.bands[i - 1].day, 86400);
        const TimeAxis months = LayoutTimeAxis(Input(kScaleMonths, first));
        ASSERT_GE(months.labels.size(), 5u);
        for (size_t i = 1; i < months.labels.size(); ++i) {
            // Month labels are a fixed five days apart, 432000 seconds.
            EXPECT_EQ(months.labels[i].when - months.labels[i - 1].when, 5 * 86400);
        }
    }
}

TEST_F(TimeScaleTest, DayFirstAndTwelveHourLabelsOnlyForTheCatalogueEntries) {
    struct Case {
        int code;
        std::string date;
        std::string time;
        std::string bandDate;
        std::string lastLabel;
    };
    // Only the exact catalogue picture gives day-first band dates; a custom "%d/%m/%y" keeps
    // month-first. Likewise only kTwelveHourTimePicture turns 13:30 into "01:30" while "%I:%M"
    // still shows "13:30"; the days scale ends at "12:00" and the weeks scale shows no labels.
    const Case cases[] = {
        {kScaleHours, kDayFirstDatePicture, kTwelveHourTimePicture, "11/01/26", "01:30"},
        {kScaleHours, "%d/%m/%y", "%I:%M", "01/11/26", "13:30"},
        {kScaleDays, kDayFirstDatePicture, "%H:%M:%S", "11/01/26", "12:00"},
        {kScaleWeeks, kDayFirstDatePicture, kTwelveHourTimePicture, "01/11/26", ""},
    };
    for (const Case& c : cases) {
        TimeAxisInput input = Input(c.code, Local(2026, 1, 11, 11, 30));
        input.datePicture = c.date;
        input.timePicture = c.time;
        const TimeAxis axis = LayoutTimeAxis(input);
        ASSERT_FALSE(axis.bands.empty());
        EXPECT_EQ(axis.bands[0].date, c.bandDate) << c.code << " " << c.date;
        if (c.lastLabel.empty()) {
            EXPECT_TRUE(axis.labels.empty());
        } else {
            ASSERT_FALSE(axis.labels.empty());
            EXPECT_EQ(axis.labels.back().text, c.lastLabel) << c.code << " " << c.time;
        }
    }
}

TEST_F(TimeScaleTest, MonthLabelsEveryFifthDayFromTheDataFirstDay) {
    const std::time_t first = Local(2026, 1, 3, 10);
    // Labels fall every fifth day counted from the data's first day, January 3, so the first
    // visible ones are the 8th and the 13th; the months scale draws no bands.
    const TimeAxis opening = LayoutTimeAxis(Input(kScaleMonths, first));
    ASSERT_GE(opening.labels.size(), 3u);
    EXPECT_EQ(opening.labels[0].text, "01/08/26");
    EXPECT_EQ(opening.labels[1].text, "01/13/26");
    EXPECT_EQ(opening.labels[0].top, 311);
    EXPECT_TRUE(opening.bands.empty());
    // Starting the window on January 20, the next day on that five-day sequence is January 23.
    const TimeAxis scrolled = LayoutTimeAxis(Input(kScaleMonths, first, Local(2026, 1, 20, 0)));
    ASSERT_FALSE(scrolled.labels.empty());
    EXPECT_EQ(scrolled.labels[0].text, "01/23/26");
    // A window decades from the data's first day still lays out the window
    // only, in bounded steps.
    const TimeAxis far = LayoutTimeAxis(Input(kScaleHours, 0, 2000000000));
    EXPECT_LE(far.bands.size(), 2u);
    EXPECT_LE(far.ticks.size(), 200u);
    EXPECT_EQ(StepsOfScale(7).code, kScaleMonths);
}

}  // namespace
