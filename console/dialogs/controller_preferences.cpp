/*
 * Backs the controller preference presenters with concrete sources and holds their conversion
 * rules. Battery dates travel from core's replace-date object through CoreDates into
 * BatteryPagePresenter, which turns seconds into local calendar dates held to the picker bounds,
 * and back into local midnights only when a date changed. The tray flag is read once, when
 * TrayPagePresenter is built, from a file store under the install root. Save writes it back only
 * when the box differs from what would be shown.
 */
#include "console/dialogs/controller_preferences.h"

#include "common/tray_values.h"
#include "console/app/date_time_text.h"
#include "core/objects/counters.h"
#include "platform/file_store.h"
#include "platform/shared_folder.h"

namespace console {

namespace {

namespace tv = common::tray_values;

// Compares field by field, year first, then month, then day; equal dates are not before each
// other.
bool Before(const CalendarDate& a, const CalendarDate& b) {
    if (a.year != b.year) return a.year < b.year;
    if (a.month != b.month) return a.month < b.month;
    return a.day < b.day;
}

// Holds a date inside [kFirstDate, kLastDate]; for example, 1969-12-31 becomes 1970-01-02 and
// 2040-05-01 becomes 2038-01-18.
CalendarDate Bounded(const CalendarDate& date) {
    if (Before(date, BatteryPagePresenter::kFirstDate)) return BatteryPagePresenter::kFirstDate;
    if (Before(BatteryPagePresenter::kLastDate, date)) return BatteryPagePresenter::kLastDate;
    return date;
}

class CoreDates : public BatteryDatesSource {
public:
    explicit CoreDates(core::QVBatteryReplaceDate& dates) : dates_(dates) {}
    BatteryDates Read() override {
        // loadDate runs before the getters, so each Read returns the service's current values
        // rather than ones loaded earlier.
        dates_.loadDate();
        return {dates_.GetBatteryReplaceDate(), dates_.GetBatteryReplaceWarningDate()};
    }
    void Write(const BatteryDates& dates) override {
        // Both dates are set inside one transaction and committed together.
        dates_.beginTransaction();
        dates_.SetBatteryReplaceDate(dates.replaceDate);
        dates_.SetBatteryReplaceWarningDate(dates.warningDate);
        dates_.commit();
    }

private:
    core::QVBatteryReplaceDate& dates_;
};

class FileTrayStore : public TrayIconStore {
public:
    explicit FileTrayStore(const std::string& folder) : store_(folder, platform::kSharedFileMode) {}
    std::optional<bool> Read() override {
        uint32_t value = 0;
        // A failed read yields none rather than false, so the presenter can tell an unset value
        // from a hidden icon.
        if (!store_.getUint32(tv::kKey, tv::kShowIcon, value)) return std::nullopt;
        return value != 0;
    }
    bool Write(bool show, std::string* error) override {
        return store_.setUint32(tv::kKey, tv::kShowIcon, show ? 1 : 0, error);
    }

private:
    platform::FileStore store_;
};

}  // namespace

BatteryDatesSource::~BatteryDatesSource() = default;
TrayIconStore::~TrayIconStore() = default;

std::shared_ptr<BatteryDatesSource> CoreBatteryDatesSource(core::QVBatteryReplaceDate& dates) {
    return std::make_shared<CoreDates>(dates);
}

CalendarDate LocalDateOf(long seconds) {
    const LogDateTime t = LocalDateTime(seconds);
    return {t.year, t.month, t.day};
}

long LocalMidnight(const CalendarDate& date) {
    const CalendarDate d = Bounded(date);
    // Takes midnight of the bounded date; when the local-time conversion fails the result is 0,
    // which as a warning date means none.
    const std::optional<std::time_t> when = LocalTimeOf(LogDateTime{d.year, d.month, d.day, 0, 0, 0});
    return when ? static_cast<long>(*when) : 0;
}

void BatteryPagePresenter::Loaded(const BatteryDates& dates) {
    replace_ = Bounded(LocalDateOf(dates.replaceDate));
    hasWarning_ = dates.warningDate != 0;
    // With no warning date stored, the warning takes the replacement date, so the disabled picker
    // still shows something.
    warning_ = hasWarning_ ? Bounded(LocalDateOf(dates.warningDate)) : replace_;
}

std::optional<BatteryDates> BatteryPagePresenter::ToWrite(const CalendarDate& replace,
                                                          const CalendarDate& warning) const {
    // The warning picker counts only when a warning date was loaded; otherwise its value is
    // ignored and 0 is written again.
    const bool changed = replace != replace_ || (hasWarning_ && warning != warning_);
    if (!changed) return std::nullopt;
    return BatteryDates{LocalMidnight(replace), hasWarning_ ? LocalMidnight(warning) : 0};
}

std::shared_ptr<TrayIconStore> InstalledTrayIconStore(const std::string& installRoot) {
    return std::make_shared<FileTrayStore>(installRoot + "/" + tv::kFolder);
}

TrayPagePresenter::TrayPagePresenter(std::shared_ptr<TrayIconStore> store, bool local)
    : store_(std::move(store)), local_(local) {
    // Without a store, stored_ stays none and the box starts unchecked.
    stored_ = store_ ? store_->Read() : std::nullopt;
    checked_ = stored_.value_or(false);
}

bool TrayPagePresenter::Save(bool checked, std::string* error) {
    // When the controller is not local, or there is no store, the box could not be changed, so
    // this counts as saved.
    if (!local_ || !store_) return true;
    // A missing value shows the icon: the tray agent makes it 1.
    const bool shown = stored_.value_or(true);
    // checked_ starts from value_or(false), but the comparison uses true. With nothing stored, a
    // checked box writes nothing and an unchecked one writes 0.
    if (checked == shown) return true;
    if (!store_->Write(checked, error)) return false;
    stored_ = checked;
    checked_ = checked;
    return true;
}

}  // namespace console
