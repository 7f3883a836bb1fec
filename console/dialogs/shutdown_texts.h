#pragma once
// The short texts of scheduled shutdown events: when an event starts, how
// long it lasts or when its load segment comes back, and the segment's name.
// The clock and date forms are built on a broken-down local time and use
// English day and month names whatever the locale, as the event list always
// has. The words come from the string table.

#include <cstdint>
#include <ctime>
#include <string>

namespace core {
class QVNonRecurringShutdownEvent;
class QVPreferences;
class QVRecurringShutdownEvent;
}  // namespace core

namespace console {

// Whether the event texts use the 24-hour clock: the stored time picture's.
bool ShutdownTextsTwentyFourHour(const core::QVPreferences& preferences);

// "09:05" in the 24-hour form; " 9:05 AM" (the suffix's text) in the 12-hour form.
std::string TimeOfDayText(int hour, int minute, bool twentyFourHour);
// "Tue Jun  5 09:05 2026", or "Tue Jun  5 9:05 AM  2026" in the 12-hour form.
std::string DateTimeText(const std::tm& local, bool twentyFourHour);

// The days, hours and minutes of a duration.
struct DurationParts {
    unsigned days = 0;
    unsigned hours = 0;
    unsigned minutes = 0;
};
DurationParts SplitDuration(uint16_t minutes);
std::string DurationText(uint16_t minutes);

// The restart of a one-time event: the same-day or next-day word and the
// restart's time of day.
std::string RestartTimeText(uint16_t minutes, std::time_t start, bool twentyFourHour);
// The same for a recurring event starting at hour:minute.
std::string RecurringRestartText(uint16_t minutes, int hour, int minute, bool twentyFourHour);
// The restart's date and time.
std::string RestartDateTimeText(uint16_t minutes, std::time_t start, bool twentyFourHour);

std::string DailyText(const core::QVRecurringShutdownEvent& event, bool twentyFourHour);
std::string WeeklyText(const core::QVRecurringShutdownEvent& event, bool twentyFourHour);
std::string MonthlyText(const core::QVRecurringShutdownEvent& event, bool twentyFourHour);

// When-texts and duration texts of the two kinds of event by their type and
// display format; a type or format outside the model gives its number.
std::string RecurringWhenText(const core::QVRecurringShutdownEvent& event, bool twentyFourHour);
std::string OneTimeWhenText(const core::QVNonRecurringShutdownEvent& event, bool twentyFourHour);
std::string RecurringDurationText(const core::QVRecurringShutdownEvent& event, bool twentyFourHour);
std::string OneTimeDurationText(const core::QVNonRecurringShutdownEvent& event, bool twentyFourHour);

// "Load segment 2", or the text of segment 0 (all segments).
std::string SegmentText(uint16_t segment);

}  // namespace console
