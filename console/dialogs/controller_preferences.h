#pragma once
// The controller preference pages' presenters: the battery page (the date
// the battery was last replaced and the date a replacement is due, both
// kept by the service as local midnights in 32-bit seconds) and the tray
// page (whether the service's notification-area icon shows, a value of this
// computer's tray store).

#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace core {
class QVBatteryReplaceDate;
}

namespace console {

// Seconds since 1970; a warning date of 0 means none.
struct BatteryDates {
    long replaceDate = 0;
    long warningDate = 0;
};

// Errors of the service come as core's exceptions.
class BatteryDatesSource {
public:
    virtual ~BatteryDatesSource();
    virtual BatteryDates Read() = 0;
    virtual void Write(const BatteryDates& dates) = 0;
};
std::shared_ptr<BatteryDatesSource> CoreBatteryDatesSource(core::QVBatteryReplaceDate& dates);

struct CalendarDate {
    int year = 1970;
    int month = 1;
    int day = 1;
    bool operator==(const CalendarDate& other) const {
        return year == other.year && month == other.month && day == other.day;
    }
    bool operator!=(const CalendarDate& other) const { return !(*this == other); }
};

class BatteryPagePresenter {
public:
    // The pickers' bounds: every local midnight between them is a positive
    // 32-bit number of seconds in any time zone, so no date wraps.
    static constexpr CalendarDate kFirstDate{1970, 1, 2};
    static constexpr CalendarDate kLastDate{2038, 1, 18};

    void Loaded(const BatteryDates& dates);
    const CalendarDate& replaceDate() const { return replace_; }
    const CalendarDate& warningDate() const { return warning_; }
    // Without a stored warning date the warning picker shows the
    // replacement date and stays disabled; a warning date is kept as none.
    bool hasWarning() const { return hasWarning_; }

    // What OK sends for the pickers' dates; none when nothing changed (and
    // then nothing is asked).
    std::optional<BatteryDates> ToWrite(const CalendarDate& replace, const CalendarDate& warning) const;

private:
    CalendarDate replace_;
    CalendarDate warning_;
    bool hasWarning_ = false;
};

// A time as a local calendar date, and a date's local midnight held to the
// pickers' bounds.
CalendarDate LocalDateOf(long seconds);
long LocalMidnight(const CalendarDate& date);

// The tray store's "ShowTrayIcon" value for this computer.
class TrayIconStore {
public:
    virtual ~TrayIconStore();
    // None when the value cannot be read.
    virtual std::optional<bool> Read() = 0;
    // False with the reason when it cannot be written.
    virtual bool Write(bool show, std::string* error) = 0;
};
// The store the tray agent reads, under the install root.
std::shared_ptr<TrayIconStore> InstalledTrayIconStore(const std::string& installRoot);

class TrayPagePresenter {
public:
    // local: the open controller runs on this computer, whose store it is.
    TrayPagePresenter(std::shared_ptr<TrayIconStore> store, bool local);
    bool checked() const { return checked_; }
    bool enabled() const { return local_; }
    // Writes the box's state when it is enabled and differs from the
    // stored value; false with the reason when the store refused it.
    bool Save(bool checked, std::string* error);

private:
    std::shared_ptr<TrayIconStore> store_;
    bool local_;
    bool checked_ = false;
    std::optional<bool> stored_;
};

}  // namespace console
