/*
 * Works out which days of a shown month get a scheduled-shutdown mark. ScheduleMonthMarks first
 * settles the first markable day: today in today's month, day 1 in a later month, and no marks at
 * all for an earlier month. It then lays one-time events, and after them recurring ones, onto a
 * CalendarMonthMarks grid as runs of whole days. These runs include the days that an occurrence in
 * the month before carries into this one. A later mark on a day replaces the earlier colour, which
 * is how recurring colours win, and Result lists the marked days in ascending order.
 */
#include "console/dialogs/schedule_calendar.h"

#include <array>

#include "core/objects/shutdown_events.h"

namespace console {

namespace {

// The colour of each day of the shown month, by day - 1; 0 days unmarked.
class CalendarMonthMarks {
public:
    explicit CalendarMonthMarks(int days) : days_(days) {}

    // count days from day first, those that lie in the month.
    void Mark(int first, int count, uint32_t colour) {
        // A run may start before day 1 or end past the month's end; only days inside 1..days_ are
        // written.
        for (int day = first; day < first + count; ++day) {
            if (day < 1 || day > days_) continue;
            marked_[static_cast<size_t>(day - 1)] = true;
            colours_[static_cast<size_t>(day - 1)] = colour;
        }
    }

    std::vector<CalendarMark> Result() const {
        std::vector<CalendarMark> marks;
        for (int day = 1; day <= days_; ++day) {
            if (marked_[static_cast<size_t>(day - 1)]) marks.push_back({day, colours_[static_cast<size_t>(day - 1)]});
        }
        return marks;
    }

private:
    int days_;
    std::array<bool, 31> marked_{};
    std::array<uint32_t, 31> colours_{};
};

// Days an event is in force on: a part day counts whole.
int CalendarEventDays(const core::QVShutdownEvent& event) { return (event.getDuration() + 1439) / 1440; }

bool CalendarIsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Weekday of a date, 0 = Sunday.
int CalendarWeekday(int year, int month, int day) {
    // mktime normalises the date and fills tm_wday. Noon with tm_isdst = -1 keeps a
    // daylight-saving adjustment from moving the date to a neighbouring day.
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = 12;
    date.tm_isdst = -1;
    std::mktime(&date);
    return date.tm_wday;
}

}  // namespace

int DaysInCalendarMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && CalendarIsLeapYear(year) ? 29 : kDays[month - 1];
}

std::vector<CalendarMark> ScheduleMonthMarks(const std::vector<core::QVShutdownEvent*>& oneTime,
                                             const std::vector<core::QVShutdownEvent*>& recurring, int year,
                                             int month, const std::tm& today) {
    const int todayYear = today.tm_year + 1900;
    const int todayMonth = today.tm_mon + 1;
    const int monthDays = DaysInCalendarMonth(year, month);
    // A month before today's month, or a month number outside 1..12, gives no marks.
    if (monthDays == 0 || year < todayYear || (year == todayYear && month < todayMonth)) return {};

    int firstMarkDay = today.tm_mday;
    int firstMarkWeekday = today.tm_wday;
    if (year > todayYear || month > todayMonth) {
        firstMarkDay = 1;
        firstMarkWeekday = CalendarWeekday(year, month, 1);
    }
    const int prevYear = month == 1 ? year - 1 : year;
    const int prevMonth = month == 1 ? 12 : month - 1;
    const int prevMonthDays = DaysInCalendarMonth(prevYear, prevMonth);

    CalendarMonthMarks marks(monthDays);
    // The days an occurrence on day start of the month before reaches into this one.
    auto markSpill = [&](int start, int days, uint32_t colour) {
        // Example: an occurrence from day 30 of a 31-day month lasting 4 days ends on day 33, so
        // days 1 and 2 are marked, even when they fall before today.
        const int last = start + days - 1;
        if (last > prevMonthDays) marks.Mark(1, last - prevMonthDays, colour);
    };

    for (const core::QVShutdownEvent* event : oneTime) {
        if (event == nullptr || event->isRecurring()) continue;
        const std::time_t start = static_cast<const core::QVNonRecurringShutdownEvent*>(event)->getScheduledOffDateTime();
        std::tm local{};
        if (localtime_r(&start, &local) == nullptr) continue;
        const int days = CalendarEventDays(*event);
        const int eventYear = local.tm_year + 1900;
        const int eventMonth = local.tm_mon + 1;
        if (eventYear == year && eventMonth == month) {
            // Only one-time events starting on or after the first markable day are marked. An
            // event that began earlier in this month is skipped whole.
            if (local.tm_mday >= firstMarkDay) marks.Mark(local.tm_mday, days, kOneTimeMarkColour);
        } else if (eventYear == prevYear && eventMonth == prevMonth) {
            markSpill(local.tm_mday, days, kOneTimeMarkColour);
        }
    }

    for (const core::QVShutdownEvent* event : recurring) {
        if (event == nullptr || !event->isRecurring()) continue;
        const auto& periodic = *static_cast<const core::QVRecurringShutdownEvent*>(event);
        const int days = CalendarEventDays(periodic);
        switch (periodic.getRecurringType()) {
            case core::RECURRING_MONTHLY: {
                const int day = periodic.getDay() + 1;
                if (day <= monthDays) {
                    if (day >= firstMarkDay) {
                        marks.Mark(day, days, kRecurringMarkColour);
                    } else if (day + days - firstMarkDay > 0) {
                        marks.Mark(firstMarkDay, day + days - firstMarkDay, kRecurringMarkColour);
                    }
                }
                // A month too short for the day has no occurrence to reach on from.
                if (day <= prevMonthDays) markSpill(day, days, kRecurringMarkColour);
                break;
            }
            case core::RECURRING_WEEKLY: {
                const int weekday = periodic.getDay();
                if (weekday > 6) break;  // not a weekday: nothing to mark
                // first is the first day from firstMarkDay on that falls on this weekday. Example:
                // firstMarkDay 10 on weekday 2 with event weekday 5 gives 10 + 3 = 13. before is
                // the occurrence one week earlier.
                const int first = firstMarkDay + (weekday - firstMarkWeekday + 7) % 7;
                const int before = first - 7;
                // A before below 1 lies in the month before, and its run is counted from day 1.
                // Example: before -4 lasting 6 days reaches day 1, so day 1 is marked. Otherwise
                // only the part of that occurrence from firstMarkDay on is marked.
                if (before < 1) {
                    if (before + days - 1 > 0) marks.Mark(1, before + days - 1, kRecurringMarkColour);
                } else if (before + days - firstMarkDay > 0) {
                    marks.Mark(firstMarkDay, before + days - firstMarkDay, kRecurringMarkColour);
                }
                for (int day = first; day <= monthDays; day += 7) marks.Mark(day, days, kRecurringMarkColour);
                break;
            }
            case core::RECURRING_DAILY:
                // Every day from the first markable day starts an occurrence. Recurring types
                // other than these three mark nothing.
                for (int day = firstMarkDay; day <= monthDays; ++day) marks.Mark(day, days, kRecurringMarkColour);
                break;
        }
    }
    return marks.Result();
}

}  // namespace console
