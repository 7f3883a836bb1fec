// The console's date and time texts: display texts from the stored pictures,
// the log's date texts, the pickers' display formats and what the clocks
// read from a picture.

#include <gtest/gtest.h>

#include <clocale>
#include <map>

#include <QDateTime>
#include <QString>

#include "console/app/date_time_text.h"
#include "console_test_helpers.h"

namespace {

using namespace console;
using console_test::kEasternZone;
using console_test::ScopedTimeZone;

// Seconds since 1970 of a UTC time.
std::time_t Utc(int year, int month, int day, int hour, int minute, int second) {
    // The fields are zeroed first so that tm_isdst and the others start unset. timegm reads the
    // parts as UTC, which is why the year is offset by 1900 and the month made 0-based.
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return timegm(&parts);
}

class DateTimeTextTest : public ::testing::Test {
protected:
    // The "C" locale fixes what %p and the locale's own pictures give, such as AM and the 07/04/26
    // date that the "not set" entries expect.
    void SetUp() override { std::setlocale(LC_TIME, "C"); }
    // The local times expected below, such as 13:05:07 UTC showing as 09:05:07, hold only in the
    // eastern zone this member sets for each test.
    ScopedTimeZone zone_{kEasternZone};
};

TEST_F(DateTimeTextTest, EveryCatalogueEntryFormatsItsDate) {
    // 4 July 2026, 09:05:07 in the afternoon's summer time (UTC-4).
    const std::time_t when = Utc(2026, 7, 4, 13, 5, 7);
    const std::map<std::string, std::string> dates = {
        {"%m/%d/%Y", "07/04/2026"}, {"%d/%m/%Y", "04/07/2026"}, {"%Y-%m-%d", "2026-07-04"},
        {"%d.%m.%Y", "04.07.2026"}, {"%m/%d/%y", "07/04/26"},   {"not set", "07/04/26"},
    };
    const std::map<std::string, std::string> times = {
        {"%H:%M:%S", "09:05:07"}, {"%I:%M:%S %p", "09:05:07 AM"}, {"%H:%M", "09:05"},
        {"%I:%M %p", "09:05 AM"}, {"not set", "09:05:07"},
    };
    // The map sizes must match the catalogues, so a catalogue entry added without an expected text
    // fails here instead of being skipped.
    EXPECT_EQ(DatePictureCatalogue().size(), dates.size());
    EXPECT_EQ(TimePictureCatalogue().size(), times.size());
    EXPECT_EQ(DatePictureCatalogue().front(), "%m/%d/%Y");
    EXPECT_EQ(TimePictureCatalogue().front(), "%H:%M:%S");
    for (const std::string& date : DatePictureCatalogue()) {
        ASSERT_TRUE(dates.count(date)) << date;
        // With the time flag false only the date picture is used. With it true, the date and time
        // texts are joined by one space.
        EXPECT_EQ(FormatDateTime(when, false, {date, "%H:%M:%S"}), dates.at(date)) << date;
        for (const std::string& time : TimePictureCatalogue()) {
            ASSERT_TRUE(times.count(time)) << time;
            EXPECT_EQ(FormatDateTime(when, true, {date, time}), dates.at(date) + " " + times.at(time))
                << date << " " << time;
        }
    }
}

TEST_F(DateTimeTextTest, UnsetPicturesAndLongOnesAndTheDaylightSavingDay) {
    // 8 March 2026: the clocks go from 02:00 to 03:00.
    EXPECT_EQ(FormatDateTime(Utc(2026, 3, 8, 6, 30, 0), true, {"%m/%d/%Y", "%H:%M:%S"}), "03/08/2026 01:30:00");
    // 06:30 UTC is 01:30 in standard time (UTC-5), while 07:30 UTC is already 03:30 in summer time
    // (UTC-4), so no 02:xx text is produced.
    EXPECT_EQ(FormatDateTime(Utc(2026, 3, 8, 7, 30, 0), true, {"%m/%d/%Y", "%H:%M:%S"}), "03/08/2026 03:30:00");
    // Empty and "not set" are the locale's own pictures.
    EXPECT_EQ(FormatDateTime(Utc(2026, 3, 8, 7, 30, 0), true, {"", ""}), "03/08/26 03:30:00");
    // With the time flag false the time picture "x" is never used, and "not set" falls back to the
    // locale's short date.
    EXPECT_EQ(FormatDateTime(Utc(2026, 3, 8, 7, 30, 0), false, {"not set", "x"}), "03/08/26");
    // A picture whose text would not fit is left out, not cut or overrun.
    EXPECT_EQ(FormatDateTime(Utc(2026, 3, 8, 7, 30, 0), true, {std::string(300, 'y'), "%H"}), " 03");
    // The midnight of that day lies before the change, in standard time.
    EXPECT_EQ(LocalTimeOf(LogDateTime{2026, 3, 8, 0, 0, 0}), Utc(2026, 3, 8, 5, 0, 0));
    // Midnight of 8 March is 05:00 UTC (UTC-5) and midnight of 9 March is 04:00 UTC (UTC-4), so
    // each local time takes the offset in force at that moment.
    EXPECT_EQ(LocalTimeOf(LogDateTime{2026, 3, 9, 0, 0, 0}), Utc(2026, 3, 9, 4, 0, 0));
}

TEST(LogDateTimeTest, ParsesTheLogsTextAndRefusesImpossibleDates) {
    struct Case {
        const char* text;
        LogDateTime expected;
    };
    // Two-digit years of 79 and below are read as 20xx, and 80 and above as 19xx. Four-digit years
    // stand as given, and a leading space is accepted.
    const Case cases[] = {
        {"01/02/79 10:00:00", {2079, 1, 2, 10, 0, 0}},   {" 01/02/1979 10:00:00", {1979, 1, 2, 10, 0, 0}},
        {"12/31/80 23:59:59", {1980, 12, 31, 23, 59, 59}}, {"03/05/24 10:00:07", {2024, 3, 5, 10, 0, 7}},
        {" 12/31/99 23:59:59", {1999, 12, 31, 23, 59, 59}}, {"01/01/2031 00:00:00", {2031, 1, 1, 0, 0, 0}},
        {"02/29/24 12:00:00", {2024, 2, 29, 12, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto t = ParseLogDateTime(c.text);
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(t->Seconds(), c.expected.Seconds()) << c.text;
        EXPECT_EQ(t->year, c.expected.year) << c.text;
    }
    // These are refused: empty and unreadable text, 30 February, 29 February in a year that is not
    // leap, month 13 or 00, hour 24, a time without seconds and a negative year. The dates are
    // read month first.
    for (const char* bad : {"", "garbage", "02/30/24 10:00:00", "02/29/23 10:00:00", "13/01/24 10:00:00",
                            "01/01/24 24:00:00", "00/10/24 10:00:00", "01/01/24 10:00", "01/01/-5 10:00:00"}) {
        EXPECT_FALSE(ParseLogDateTime(bad)) << bad;
    }
}

TEST_F(DateTimeTextTest, PickersShowWhatThePictureShows) {
    // Pickers get a Qt format. Text outside conversions is quoted, %% becomes a plain %, and %D
    // and %F expand to their parts. An unsupported conversion such as %j, a trailing lone %, "not
    // set" and an empty picture give an empty format.
    const std::map<std::string, std::string> formats = {
        {"%m/%d/%Y", "MM/dd/yyyy"},   {"%d.%m.%Y", "dd.MM.yyyy"},   {"%D", "MM/dd/yy"},
        {"%e %B %Y", "d MMMM yyyy"},  {"Day %d", "'Day' dd"},       {"%I:%M %p", "hh:mm AP"},
        {"%F 100%%", "yyyy-MM-dd 100%"}, {"not set", ""},           {"", ""},
        {"%j", ""},                    {"%d/%m/%", ""},
    };
    for (const auto& [picture, expected] : formats) EXPECT_EQ(QtDisplayFormat(picture), expected) << picture;

    // Every entry the console offers looks the same in a picker as in the
    // texts beside it.
    std::tm local{};
    // 19:04:05 UTC on 23 November is 14:04:05 in standard time (UTC-5), the moment the QDateTime
    // below holds, so both renderings start from one time.
    const std::time_t when = Utc(2026, 11, 23, 19, 4, 5);
    localtime_r(&when, &local);
    const QDateTime shown(QDate(2026, 11, 23), QTime(14, 4, 5));
    for (const std::string& date : DatePictureCatalogue()) {
        // "not set" has no Qt format, so there is nothing to compare.
        if (date == kPictureNotSet) continue;
        EXPECT_EQ(shown.toString(QString::fromStdString(QtDisplayFormat(date))).toStdString(),
                  FormatPicture(local, date, false));
    }
    for (const std::string& time : TimePictureCatalogue()) {
        if (time == kPictureNotSet) continue;
        EXPECT_EQ(shown.toString(QString::fromStdString(QtDisplayFormat(time))).toStdString(),
                  FormatPicture(local, time, true));
    }
}

TEST_F(DateTimeTextTest, ClocksAndScalesReadTheirFormFromThePicture) {
    struct Case {
        const char* picture;
        bool twentyFourHour;
    };
    // %I, %r and the hh form make a picture twelve-hour, and so does a lone 0. %H, %R, %T, %k, HH,
    // the digits 1 and 2, "not set" and an empty picture give twenty-four hours. In "%%H %I" the
    // %% makes H plain text.
    const Case times[] = {
        {"%H:%M:%S", true}, {"%I:%M:%S %p", false}, {"%R", true},       {"%T", true},  {"%r", false},
        {"%k.%M", true},    {"HH:mm", true},        {"hh:mm tt", false}, {"1", true},   {" 2", true},
        {"0", false},       {"%%H %I", false},      {"not set", true},   {"", true},
    };
    for (const Case& c : times) EXPECT_EQ(IsTwentyFourHour(c.picture), c.twentyFourHour) << c.picture;
    struct DateCase {
        const char* picture;
        bool dayFirst;
    };
    // A picture is day first when its day conversion or dd comes before the month. "not set", %D
    // and %F put the month or the year first.
    const DateCase dates[] = {
        {"%d/%m/%Y", true},   {"%m/%d/%Y", false}, {"%Y-%m-%d", false},   {"%d.%m.%Y", true},
        {"%e %B %Y", true},   {"%D", false},       {"dd/MM/yyyy", true},  {"MM/dd/yyyy", false},
        {"not set", false},   {"%F", false},       {kDayFirstDatePicture, true},
    };
    for (const DateCase& c : dates) EXPECT_EQ(IsDayFirst(c.picture), c.dayFirst) << c.picture;
}

}  // namespace
