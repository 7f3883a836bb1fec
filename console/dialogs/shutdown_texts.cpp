/*
 * Builds the short texts of scheduled shutdown events from the string table. Each instant is first
 * broken into local time with localtime_r, and clocks are then written in 24-hour form or in
 * 12-hour form with a suffix. The event-level functions choose their text by the event's recurring
 * type or display format and put these pieces together. A restart is always derived as start plus
 * the duration in minutes.
 */
#include "console/dialogs/shutdown_texts.h"

#include <cstdio>

#include "console/app/date_time_text.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "core/objects/preferences.h"
#include "core/objects/shutdown_events.h"

namespace console {

namespace {

// Indexed by tm_wday and by a weekly event's day, with 0 as Sunday.
constexpr const char* kShutdownDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, with 0 as January.
constexpr const char* kShutdownMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A day or month name; the number itself when it lies outside the table.
std::string ShutdownNameOf(const char* const* names, int count, int index) {
    // An index outside the table is shown as digits instead of being read past the array. For
    // example, a weekly day of 9 gives "9".
    if (index >= 0 && index < count) return names[index];
    return std::to_string(index);
}

std::tm ShutdownLocalTime(std::time_t when) {
    // Zero-initialised, so if localtime_r fails the fields are left at zero.
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

// The hour of the 12-hour clock and its suffix's text.
int ShutdownTwelveHour(int hour, std::string* suffix) {
    *suffix = LoadResString(hour >= 12 ? ids::kShutdownPmSuffix : ids::kShutdownAmSuffix);
    // Hour 0 shows as 12 with the AM suffix, hour 12 stays 12 with the PM suffix, and hour 13
    // becomes 1 PM.
    if (hour == 0) return 12;
    return hour > 12 ? hour - 12 : hour;
}

std::string ShutdownTwoDigits(int value) {
    char text[16];
    // Pads to two digits, so 5 becomes "05". Larger values still fit in the 16-byte buffer.
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

std::string ShutdownRestartDayWord(bool sameDay) {
    return LoadResString(sameDay ? ids::kRestartSameDay : ids::kRestartNextDay);
}

}  // namespace

bool ShutdownTextsTwentyFourHour(const core::QVPreferences& preferences) {
    // The stored time picture decides the clock form, and "0" is the fallback value passed to Get.
    return IsTwentyFourHour(preferences.Get(kTimePictureKey, "0"));
}

std::string TimeOfDayText(int hour, int minute, bool twentyFourHour) {
    if (twentyFourHour) return ShutdownTwoDigits(hour) + ":" + ShutdownTwoDigits(minute);
    std::string suffix;
    const int shown = ShutdownTwelveHour(hour, &suffix);
    // The 12-hour form has a leading space and an unpadded hour. For example, 21 and 5 give "
    // 9:05" followed by the PM suffix.
    return " " + std::to_string(shown) + ":" + ShutdownTwoDigits(minute) + " " + suffix;
}

std::string DateTimeText(const std::tm& local, bool twentyFourHour) {
    char day[16];
    // Right-aligns the day in three characters, which gives "Jun  5" for the 5th.
    std::snprintf(day, sizeof day, "%3d", local.tm_mday);
    const std::string date = ShutdownNameOf(kShutdownDayNames, 7, local.tm_wday) + " " +
                             ShutdownNameOf(kShutdownMonthNames, 12, local.tm_mon) + day + " ";
    // tm_year counts from 1900.
    const std::string year = std::to_string(local.tm_year + 1900);
    if (twentyFourHour) return date + ShutdownTwoDigits(local.tm_hour) + ":" + ShutdownTwoDigits(local.tm_min) + " " + year;
    std::string suffix;
    const int shown = ShutdownTwelveHour(local.tm_hour, &suffix);
    // The 12-hour form puts two spaces before the year, after the suffix.
    return date + std::to_string(shown) + ":" + ShutdownTwoDigits(local.tm_min) + " " + suffix + "  " + year;
}

DurationParts SplitDuration(uint16_t minutes) {
    // For example, 1565 minutes gives 1 day (1440), and the remaining 125 gives 2 hours and 5
    // minutes.
    return DurationParts{minutes / 1440u, (minutes % 1440u) / 60u, minutes % 60u};
}

std::string DurationText(uint16_t minutes) {
    const DurationParts parts = SplitDuration(minutes);
    return LoadResString(ids::kDurationLead) + " " + std::to_string(parts.days) + " " +
           LoadResString(ids::kDurationDays) + " " + std::to_string(parts.hours) + " " +
           LoadResString(ids::kDurationHours) + " " + std::to_string(parts.minutes) + " " +
           LoadResString(ids::kDurationMinutes);
}

std::string RestartTimeText(uint16_t minutes, std::time_t start, bool twentyFourHour) {
    const std::tm begin = ShutdownLocalTime(start);
    // The duration is converted to seconds before it is added to the start instant.
    const std::tm restart = ShutdownLocalTime(start + static_cast<std::time_t>(minutes) * 60);
    // Compares local calendar days by year and day of year. For example, a start at 23:30 plus 45
    // minutes gives 00:15 and the next-day word.
    const bool sameDay = begin.tm_year == restart.tm_year && begin.tm_yday == restart.tm_yday;
    return ShutdownRestartDayWord(sameDay) + " " + TimeOfDayText(restart.tm_hour, restart.tm_min, twentyFourHour);
}

std::string RecurringRestartText(uint16_t minutes, int hour, int minute, bool twentyFourHour) {
    // Counts minutes from midnight. For example, 22:00 plus 180 gives 1500, which is 1440 or more
    // and so takes the next-day word, and 1500 % 1440 = 60 shows as 01:00.
    const int after = hour * 60 + minute + minutes;
    const int inDay = after % 1440;
    return ShutdownRestartDayWord(after < 1440) + " " + TimeOfDayText(inDay / 60, inDay % 60, twentyFourHour);
}

std::string RestartDateTimeText(uint16_t minutes, std::time_t start, bool twentyFourHour) {
    return DateTimeText(ShutdownLocalTime(start + static_cast<std::time_t>(minutes) * 60), twentyFourHour);
}

std::string DailyText(const core::QVRecurringShutdownEvent& event, bool twentyFourHour) {
    return LoadResString(ids::kDailyLead) + " " + TimeOfDayText(event.getHour(), event.getMinute(), twentyFourHour);
}

std::string WeeklyText(const core::QVRecurringShutdownEvent& event, bool twentyFourHour) {
    return LoadResString(ids::kWeeklyLead) + " " + ShutdownNameOf(kShutdownDayNames, 7, event.getDay()) + " " +
           LoadResString(ids::kEventAtWord) + " " + TimeOfDayText(event.getHour(), event.getMinute(), twentyFourHour);
}

std::string MonthlyText(const core::QVRecurringShutdownEvent& event, bool twentyFourHour) {
    // The monthly day is stored zero-based and shown plus one, so a stored 0 shows as "1".
    return LoadResString(ids::kMonthlyLead) + " " + std::to_string(event.getDay() + 1) + " " +
           LoadResString(ids::kEventAtWord) + " " + TimeOfDayText(event.getHour(), event.getMinute(), twentyFourHour);
}

std::string RecurringWhenText(const core::QVRecurringShutdownEvent& event, bool twentyFourHour) {
    switch (event.getRecurringType()) {
        case core::RECURRING_MONTHLY:
            return MonthlyText(event, twentyFourHour);
        case core::RECURRING_WEEKLY:
            return WeeklyText(event, twentyFourHour);
        case core::RECURRING_DAILY:
            return DailyText(event, twentyFourHour);
    }
    // A recurring type the switch does not name falls through and is shown as its number.
    return std::to_string(static_cast<int>(event.getRecurringType()));
}

std::string OneTimeWhenText(const core::QVNonRecurringShutdownEvent& event, bool twentyFourHour) {
    return DateTimeText(ShutdownLocalTime(event.getScheduledOffDateTime()), twentyFourHour);
}

std::string RecurringDurationText(const core::QVRecurringShutdownEvent& event, bool twentyFourHour) {
    // A recurring event has no restart date: a date format shows the duration.
    if (event.getDisplayFormat() == core::DISPLAY_FORMAT_TIME_OF_DAY)
        return RecurringRestartText(event.getDuration(), event.getHour(), event.getMinute(), twentyFourHour);
    return DurationText(event.getDuration());
}

std::string OneTimeDurationText(const core::QVNonRecurringShutdownEvent& event, bool twentyFourHour) {
    const std::time_t start = event.getScheduledOffDateTime();
    // The date-time format shows the length, the time-of-day format shows the restart's clock with
    // its day word, and the one-time format shows the restart's full date and time.
    switch (event.getDisplayFormat()) {
        case core::DISPLAY_FORMAT_DATE_TIME:
            return DurationText(event.getDuration());
        case core::DISPLAY_FORMAT_TIME_OF_DAY:
            return RestartTimeText(event.getDuration(), start, twentyFourHour);
        case core::DISPLAY_FORMAT_ONE_TIME:
            return RestartDateTimeText(event.getDuration(), start, twentyFourHour);
    }
    // A format outside the three cases gives an empty text.
    return std::string();
}

std::string SegmentText(uint16_t segment) {
    // Segment 0 is the entry for all segments, and any other number is shown after the segment
    // word.
    if (segment == 0) return LoadResString(ids::kAllSegments);
    return LoadResString(ids::kSegmentName) + " " + std::to_string(segment);
}

}  // namespace console
