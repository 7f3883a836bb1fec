/*
 * Formats and interprets the date and time pictures chosen in the preferences. Pictures are
 * strftime patterns, and an empty or kPictureNotSet picture stands for the locale's %x or %X.
 * Expand spells out compound conversions, so FirstField, IsDayFirst, IsTwentyFourHour and
 * QtDisplayFormat see only single fields; QtDisplayFormat turns a picture into a Qt display
 * format. LogDateTime, ParseLogDateTime and the day helpers treat event-log time stamps as plain
 * civil dates, converting to and from time_t through the local time zone.
 */
#include "console/app/date_time_text.h"

#include <langinfo.h>

#include <cctype>
#include <cstring>
#include <cstdio>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "core/objects/controller.h"
#include "core/objects/event_log.h"
#include "core/objects/preferences.h"
#include "core/objects/ups.h"

namespace console {

namespace {

// strftime's room for one picture; a longer text is not shown.
constexpr size_t kPictureTextSize = 256;

// Days since 1 January 1970 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Counting years from March puts the leap day at the end of the year. Example: 1 January 1970
    // counts as month 1 of 1969, giving era 4, yoe 369, doy 306 and doe 135080; then 4 x 146097 +
    // 135080 - 719468 gives 0.
    y -= m <= 2 ? 1 : 0;
    // Floor division, so a negative year falls into the era before.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int DaysOfMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February gives 29 for 2024 and 2000 but 28 for 1900; a month outside 1 to 12 gives 0, so any
    // day in it is rejected.
    return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The picture with its compound conversions spelled out (%D, %F, %R, %T,
// %r, and the locale's %x, %X), so that the readers below see only the
// single fields. Bounded: a locale picture naming itself stops expanding.
std::string Expand(const std::string& picture, int depth = 0) {
    std::string out;
    for (size_t i = 0; i < picture.size(); ++i) {
        // A lone '%' at the very end is copied as it is.
        if (picture[i] != '%' || i + 1 >= picture.size()) {
            out += picture[i];
            continue;
        }
        const char c = picture[++i];
        const char* inner = nullptr;
        switch (c) {
            case 'D': inner = "%m/%d/%y"; break;
            case 'F': inner = "%Y-%m-%d"; break;
            case 'R': inner = "%H:%M"; break;
            case 'T': inner = "%H:%M:%S"; break;
            case 'r': inner = "%I:%M:%S %p"; break;
            case 'x': inner = nl_langinfo(D_FMT); break;
            case 'X': inner = nl_langinfo(T_FMT); break;
            default: break;
        }
        // "%D" becomes "%m/%d/%y". After three nested levels a conversion is kept as written
        // instead of expanding further.
        if (inner != nullptr && depth < 3) {
            out += Expand(inner, depth + 1);
        } else {
            out += '%';
            out += c;
        }
    }
    return out;
}

// The picture as the reader sees it: the locale's own for an unset one.
std::string Effective(const std::string& picture, bool isTime) {
    return Expand(IsPictureUnset(picture) ? (isTime ? "%X" : "%x") : picture);
}

bool HasConversions(const std::string& picture) { return picture.find('%') != std::string::npos; }

// Position of the first of the given strftime conversions, or of the first
// of the given letters in a picture without conversions; npos when none.
size_t FirstField(const std::string& picture, const char* conversions, const char* letters) {
    // A picture without '%' is read as a pattern of plain letters and matched against letters, not
    // conversions.
    if (!HasConversions(picture)) return picture.find_first_of(letters);
    for (size_t i = 0; i + 1 < picture.size(); ++i) {
        if (picture[i] != '%') continue;
        if (std::strchr(conversions, picture[i + 1]) != nullptr) return i;
        // Skipping the conversion's letter keeps "%%d" from counting as a day field.
        ++i;  // "%%" and other conversions are skipped whole
    }
    return std::string::npos;
}

// A whole number at the start (blanks skipped, optional sign).
bool StartsWithNumber(const std::string& text) {
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    if (text[i] == '+' || text[i] == '-') ++i;
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0;
}

}  // namespace

DateTimePictures DateTimePictures::From(const core::QVPreferences& preferences) {
    return {preferences.Get(kDatePictureKey), preferences.Get(kTimePictureKey)};
}

bool IsPictureUnset(const std::string& picture) { return picture.empty() || picture == kPictureNotSet; }

std::string FormatPicture(const std::tm& local, const std::string& picture, bool isTime) {
    const std::string used = IsPictureUnset(picture) ? (isTime ? "%X" : "%x") : picture;
    char text[kPictureTextSize] = {};
    // strftime returns 0 when the result does not fit in kPictureTextSize bytes or is empty;
    // either way the text is empty.
    if (std::strftime(text, sizeof text, used.c_str(), &local) == 0) return {};
    return text;
}

std::string FormatDateTime(std::time_t when, bool withTime, const DateTimePictures& pictures) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return {};
    std::string text = FormatPicture(local, pictures.date, false);
    if (withTime) text += " " + FormatPicture(local, pictures.time, true);
    return text;
}

std::string FormatDateTime(std::time_t when, bool withTime) {
    // The preferences are read again on every call.
    return FormatDateTime(when, withTime, DateTimePictures::From(core::AccessCorePreferences()));
}

std::vector<std::string> DatePictureCatalogue() {
    return {"%m/%d/%Y", kDayFirstDatePicture, "%Y-%m-%d", "%d.%m.%Y", "%m/%d/%y", kPictureNotSet};
}

std::vector<std::string> TimePictureCatalogue() {
    return {"%H:%M:%S", kTwelveHourTimePicture, "%H:%M", "%I:%M %p", kPictureNotSet};
}

std::string QtDisplayFormat(const std::string& picture) {
    // An unset picture gives an empty format.
    if (IsPictureUnset(picture)) return {};
    const std::string expanded = Expand(picture);
    std::string out;
    std::string quoted;  // literal letters wait here for their quotes
    // Qt reads letters as fields, so runs of literal letters are quoted, and an apostrophe is
    // written doubled.
    const auto flushQuoted = [&] {
        if (quoted.empty()) return;
        out += "'" + quoted + "'";
        quoted.clear();
    };
    const auto literal = [&](char c) {
        if (c == '\'') {
            flushQuoted();
            out += "''";
        } else if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
            quoted += c;
        } else {
            flushQuoted();
            out += c;
        }
    };
    for (size_t i = 0; i < expanded.size(); ++i) {
        if (expanded[i] != '%') {
            literal(expanded[i]);
            continue;
        }
        // A trailing '%' or an unsupported conversion makes the whole picture unrepresentable, and
        // the result empty. Example: "%d.%m.%Y at %H" gives "dd.MM.yyyy 'at' HH".
        if (i + 1 >= expanded.size()) return {};
        const char c = expanded[++i];
        const char* field = nullptr;
        switch (c) {
            case 'd': field = "dd"; break;
            case 'e': field = "d"; break;
            case 'm': field = "MM"; break;
            case 'y': field = "yy"; break;
            case 'Y': field = "yyyy"; break;
            case 'b':
            case 'h': field = "MMM"; break;
            case 'B': field = "MMMM"; break;
            case 'a': field = "ddd"; break;
            case 'A': field = "dddd"; break;
            case 'H': field = "HH"; break;
            case 'k': field = "H"; break;
            case 'I': field = "hh"; break;
            case 'l': field = "h"; break;
            case 'M': field = "mm"; break;
            case 'S': field = "ss"; break;
            case 'p': field = "AP"; break;
            case 'P': field = "ap"; break;
            case '%': literal('%'); continue;
            case 'n':
            case 't': literal(' '); continue;
            default: return {};
        }
        flushQuoted();
        out += field;
    }
    flushQuoted();
    return out;
}

bool IsTwentyFourHour(const std::string& picture) {
    // A picture that starts with a number is read through QVPreferences::ToInt, and nonzero means
    // 24-hour.
    if (StartsWithNumber(picture)) return core::QVPreferences::ToInt(picture) != 0;
    // Otherwise it is 24-hour when an %H or %k field, or a plain H, appears: "%I:%M %p" gives
    // false.
    return FirstField(Effective(picture, true), "Hk", "H") != std::string::npos;
}

bool IsDayFirst(const std::string& picture) {
    const std::string used = Effective(picture, false);
    const size_t day = FirstField(used, "de", "d");
    const size_t month = FirstField(used, "mbBh", "M");
    // "%d.%m.%Y" puts the day at 0 and the month at 3, so true; "%m/%d/%Y" gives false; a day with
    // no month field counts as day first.
    return day != std::string::npos && (month == std::string::npos || day < month);
}

int64_t LogDateTime::DayNumber() const { return DaysFromCivil(year, month, day); }

// Every day counts 86400 seconds with no time zone, so differences ignore daylight-saving shifts.
int64_t LogDateTime::Seconds() const { return DayNumber() * 86400 + hour * 3600 + minute * 60 + second; }

LogDateTime LogDateTime::NextDay() const {
    LogDateTime next = *this;
    // 31 December 2023 becomes 1 January 2024, and 28 February 2024 becomes 29 February.
    if (++next.day > DaysOfMonth(next.year, next.month)) {
        next.day = 1;
        if (++next.month > 12) {
            next.month = 1;
            ++next.year;
        }
    }
    return next;
}

LogDateTime LogDateTime::PreviousDay() const {
    LogDateTime previous = *this;
    if (--previous.day < 1) {
        if (--previous.month < 1) {
            previous.month = 12;
            --previous.year;
        }
        // 1 March 2023 becomes 28 February 2023, and 1 January becomes 31 December of the year
        // before.
        previous.day = DaysOfMonth(previous.year, previous.month);
    }
    return previous;
}

std::optional<LogDateTime> ParseLogDateTime(const std::string& text) {
    LogDateTime t;
    // The order is month/day/year; the leading space skips blanks, and text after the seconds is
    // ignored.
    if (std::sscanf(text.c_str(), " %d/%d/%d %d:%d:%d", &t.month, &t.day, &t.year, &t.hour, &t.minute, &t.second) != 6) {
        return std::nullopt;
    }
    if (t.year < 0) return std::nullopt;
    // Two-digit years 80 to 99 become 1980 to 1999, and 0 to 79 become 2000 to 2079: "03/07/24" is
    // 7 March 2024.
    if (t.year < 100) t.year += t.year >= 80 ? 1900 : 2000;
    // Checked against the real month length, so "02/30/2024" is rejected.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysOfMonth(t.year, t.month)) return std::nullopt;
    if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) {
        return std::nullopt;
    }
    return t;
}

LogDateTime LocalDateTime(long seconds) {
    const time_t value = static_cast<time_t>(seconds);
    struct tm parts {};
    localtime_r(&value, &parts);
    LogDateTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    return t;
}

std::optional<std::time_t> LocalTimeOf(const LogDateTime& date) {
    std::tm parts{};
    parts.tm_year = date.year - 1900;
    parts.tm_mon = date.month - 1;
    parts.tm_mday = date.day;
    parts.tm_hour = date.hour;
    parts.tm_min = date.minute;
    parts.tm_sec = date.second;
    // -1 leaves it to mktime to decide whether daylight saving applies at that local time.
    parts.tm_isdst = -1;
    const std::time_t when = std::mktime(&parts);
    if (when == static_cast<std::time_t>(-1)) return std::nullopt;
    return when;
}

void PrepareEventLog(core::QVEventLog& log, const std::string& userClearText, const std::string& machineName) {
    log.SetUserClearMessage(userClearText);
    log.SetMachineName(machineName);
}

void PrepareEventLog(core::QVController& controller) {
    core::QVUPS* ups = controller.getUps();
    // Nothing happens when the controller has no UPS, or the UPS has no log.
    core::QVEventLog* log = ups != nullptr ? ups->getEventLog() : nullptr;
    if (log != nullptr) {
        PrepareEventLog(*log, LoadResString(ids::kEventLogUserCleared), controller.getControllerHostName());
    }
}

}  // namespace console
