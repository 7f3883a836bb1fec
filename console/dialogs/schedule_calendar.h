#pragma once
// The marks of the scheduled shutdown calendar: which days of a shown month
// a shutdown is in force on, coloured by the kind of event. Only today and
// later days are marked, except days an event of the month before reaches.

#include <cstdint>
#include <ctime>
#include <ostream>
#include <vector>

namespace core {
class QVShutdownEvent;
}  // namespace core

namespace console {

// Colours as 0x00BBGGRR.
inline constexpr uint32_t kRecurringMarkColour = 0;
inline constexpr uint32_t kOneTimeMarkColour = 16740864;  // red 0, green 114, blue 255

struct CalendarMark {
    int day = 0;
    uint32_t colour = 0;
    bool operator==(const CalendarMark& other) const { return day == other.day && colour == other.colour; }
};
// For test messages: "day/colour".
inline void PrintTo(const CalendarMark& mark, std::ostream* out) { *out << mark.day << "/" << mark.colour; }

int DaysInCalendarMonth(int year, int month);

// The marked days of month (1 to 12) of year, in order of day, one mark a
// day (a recurring event's colour over a one-time one's). today is the
// local date and time the page is drawn at; one-time events' start times
// are read as local times.
std::vector<CalendarMark> ScheduleMonthMarks(const std::vector<core::QVShutdownEvent*>& oneTime,
                                             const std::vector<core::QVShutdownEvent*>& recurring, int year,
                                             int month, const std::tm& today);

}  // namespace console
