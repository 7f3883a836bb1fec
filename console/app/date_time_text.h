#pragma once
// The console's date and time texts: the display text of a date from the
// stored date and time pictures, the date of a log record's text, the
// pictures the console page offers, and what the date pickers and clocks
// read from a picture.
//
// Pictures are strftime pictures ("%m/%d/%Y", "%H:%M:%S"). An empty picture
// or "not set" means the locale's own (%x and %X).

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace core {
class QVController;
class QVEventLog;
class QVPreferences;
}  // namespace core

namespace console {

// Preference keys of the pictures, and what the settings hold for "the
// locale's own".
inline constexpr char kDatePictureKey[] = "UI_DateFormat";
inline constexpr char kTimePictureKey[] = "UI_TimeFormat";
inline constexpr char kPictureNotSet[] = "not set";
// The catalogue's day-first date and 12-hour time entries, with which the
// power graph's scales compare the stored pictures.
inline constexpr char kDayFirstDatePicture[] = "%d/%m/%Y";
inline constexpr char kTwelveHourTimePicture[] = "%I:%M:%S %p";

struct DateTimePictures {
    std::string date;
    std::string time;
    // The stored pictures (empty when missing).
    static DateTimePictures From(const core::QVPreferences& preferences);
};

// Display text of a local date, and of its time after a blank when withTime,
// from the console's stored date and time pictures (locale default when unset).
std::string FormatDateTime(std::time_t when, bool withTime);
// The same from the given pictures.
std::string FormatDateTime(std::time_t when, bool withTime, const DateTimePictures& pictures);
// One picture applied to a local time, bounded; the locale's own date or time
// picture when it is unset. Empty when the text would not fit.
std::string FormatPicture(const std::tm& local, const std::string& picture, bool isTime);

bool IsPictureUnset(const std::string& picture);

// The pictures the console page offers, the console's default first and the
// locale's own ("not set") last.
std::vector<std::string> DatePictureCatalogue();
std::vector<std::string> TimePictureCatalogue();

// A picture as a Qt date-time display format, for the date pickers: the
// locale's own (empty) when it is unset or uses a conversion Qt cannot show.
std::string QtDisplayFormat(const std::string& picture);

// Whether a time picture shows the hours 0 to 23 (%H, %k, %R, %T; H in a
// picture without conversions, like Qt's). A stored whole number is an older
// setting: any value other than 0 means 24-hour.
bool IsTwentyFourHour(const std::string& picture);
// Whether a date picture shows the day before the month.
bool IsDayFirst(const std::string& picture);

// A date and time as the log writes it, without a time zone.
struct LogDateTime {
    int year = 0;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    // Days since 1 January 1970, and seconds since its midnight.
    int64_t DayNumber() const;
    int64_t Seconds() const;
    LogDateTime NextDay() const;
    LogDateTime PreviousDay() const;
};

// " MM/DD/YY hh:mm:ss" (blanks first allowed; a two-digit year of 80 to 99
// is 1980 to 1999, of 0 to 79 2000 to 2079). Nothing for a text that is
// not a possible date.
std::optional<LogDateTime> ParseLogDateTime(const std::string& text);
// A time of the service (seconds since 1970) in this computer's local time.
LogDateTime LocalDateTime(long seconds);
// The time a log date stands for, read as this computer's local clock
// (mktime's rules for an hour a daylight-saving change skips or repeats);
// nothing when it is out of range.
std::optional<std::time_t> LocalTimeOf(const LogDateTime& date);

// Readies a controller's event log for a window's first reading: the
// console's text for the entry that records a user's clearing of the log,
// and the controller's host name. Calls into core: run it on a worker.
void PrepareEventLog(core::QVEventLog& log, const std::string& userClearText, const std::string& machineName);
void PrepareEventLog(core::QVController& controller);

}  // namespace console
