/*
 * Connects the data-collection presenter to the controller. CoreSource copies the retention
 * periods and the dump-log configuration into one settings record on Read, and writes each
 * component back through its own commit. The presenter keeps each period as year, month and day
 * parts. It holds the interval and days kept to their ranges. Any edit marks it changed, so
 * ToWrite returns nothing until the user edits something.
 */
#include "console/dialogs/data_collection.h"

#include <algorithm>

#include "core/objects/controller.h"
#include "core/objects/data_collection.h"
#include "core/objects/ups.h"

namespace console {

namespace {

// With fixed 365-day years and 30-day months, JoinPeriod gives back every stored period exactly:
// 400 days splits to 1 year, 1 month and 5 days, and joins as 365 + 30 + 5.
constexpr long long kDaysPerYear = 365;
constexpr long long kDaysPerMonth = 30;
constexpr long long kMaxPeriodDays = 65535;
// The capability of keeping data logs and a second retention period.
constexpr int16_t kCapabilityDataLogs = 20;

// A typed part, held where its product cannot overflow 64 bits.
long long Part(long long value) { return std::clamp(value, 0LL, kMaxPeriodDays); }

class CoreSource : public DataCollectionSource {
public:
    CoreSource(core::QVTimeToRetainLogs& retain, core::QVDumpLog& dump, std::function<bool()> capable)
        : retain_(retain), dump_(dump), capable_(std::move(capable)) {}

    DataCollectionSettings Read() override {
        DataCollectionSettings settings;
        retain_.refresh();
        settings.firstRetainDays = retain_.firstRetainDays;
        settings.secondRetainDays = retain_.secondRetainDays;
        dump_.loadDumpLogCfg();
        const auto cfg = dump_.GetCfg();
        settings.interval = cfg.intervalMinutes;
        settings.daysKept = cfg.secondSetting;
        settings.bytesPerDay = cfg.replyConstant;
        // An empty capability function counts as not capable and is never called.
        settings.collectionCapable = capable_ && capable_();
        return settings;
    }

    void WriteRetention(uint16_t first, uint16_t second) override {
        retain_.beginTransaction();
        retain_.firstRetainDays = first;
        retain_.secondRetainDays = second;
        retain_.commit();
    }

    void WriteCollection(uint32_t interval, uint32_t daysKept) override {
        // Starts from what GetCfg returns, so fields the dialog does not edit, such as
        // replyConstant, are passed back as they were.
        auto cfg = dump_.GetCfg();
        cfg.intervalMinutes = interval;
        cfg.secondSetting = daysKept;
        dump_.SetCfg(cfg);
        dump_.commit();
    }

private:
    core::QVTimeToRetainLogs& retain_;
    core::QVDumpLog& dump_;
    std::function<bool()> capable_;
};

}  // namespace

DataCollectionSource::~DataCollectionSource() = default;

std::shared_ptr<DataCollectionSource> CoreDataCollectionSource(core::QVController& controller) {
    core::QVUPS* ups = controller.getUps();
    // Null when the UPS or either component is missing; the dialog factory then opens nothing.
    if (ups == nullptr || ups->getTimeToRetainLogs() == nullptr || controller.getDumpLog() == nullptr) return nullptr;
    // The lambda holds the controller by reference, so the controller must outlive the returned
    // source.
    return CoreDataCollectionSource(*ups->getTimeToRetainLogs(), *controller.getDumpLog(),
                                    [&controller] { return controller.isCapable(kCapabilityDataLogs) != 0; });
}

std::shared_ptr<DataCollectionSource> CoreDataCollectionSource(core::QVTimeToRetainLogs& retain,
                                                               core::QVDumpLog& dump, std::function<bool()> capable) {
    return std::make_shared<CoreSource>(retain, dump, std::move(capable));
}

PeriodParts SplitPeriod(uint16_t days) {
    const long long rest = days % kDaysPerYear;
    return {days / kDaysPerYear, rest / kDaysPerMonth, rest % kDaysPerMonth};
}

uint16_t JoinPeriod(const PeriodParts& parts) {
    // Each part is clamped to 0 to 65535 first, so the largest sum (65535 × 396) stays far inside
    // 64 bits, and a negative part counts as 0.
    const long long days =
        Part(parts.years) * kDaysPerYear + Part(parts.months) * kDaysPerMonth + Part(parts.days);
    // Example: 200 years gives 73000 days, stored as 65535.
    return static_cast<uint16_t>(std::min(days, kMaxPeriodDays));
}

void DataCollectionPresenter::Loaded(const DataCollectionSettings& settings) {
    capable_ = settings.collectionCapable;
    first_ = SplitPeriod(settings.firstRetainDays);
    second_ = SplitPeriod(settings.secondRetainDays);
    // The clamp runs before the int cast: a stored 0 shows as 1, and 5000 shows as 999.
    daysKept_ = static_cast<int>(std::clamp<uint32_t>(settings.daysKept, kMinDaysKept, kMaxDaysKept));
    interval_ = static_cast<int>(std::clamp<uint32_t>(settings.interval, kMinInterval, kMaxInterval));
    // A stored interval of 0 means collection off. The box still shows 1, and a controller without
    // the capability never shows collection on.
    collecting_ = settings.interval != 0 && capable_;
    bytesPerDay_ = settings.bytesPerDay;
    changed_ = false;
}

void DataCollectionPresenter::SetPeriod(int which, const PeriodParts& parts) {
    (which == 0 ? first_ : second_) = parts;
    changed_ = true;
}

void DataCollectionPresenter::SetCollecting(bool on) {
    collecting_ = on && capable_;
    changed_ = true;
}

int DataCollectionPresenter::SetInterval(long long typed) {
    interval_ = static_cast<int>(std::clamp<long long>(typed, kMinInterval, kMaxInterval));
    changed_ = true;
    return interval_;
}

int DataCollectionPresenter::SetDaysKept(long long typed) {
    daysKept_ = static_cast<int>(std::clamp<long long>(typed, kMinDaysKept, kMaxDaysKept));
    changed_ = true;
    return daysKept_;
}

// interval_ is at least 1, so the division is defined. Example: 9 days kept, 10240 bytes a day and
// interval 5 give 10 × 10240 / 5 = 20480 bytes, or 20 Kb.
long long DataCollectionPresenter::EstimateKb() const {
    // In 64 bits: the service's own 32-bit figure wraps at a few thousand days.
    const long long bytes = (static_cast<long long>(daysKept_) + 1) * bytesPerDay_ / interval_;
    return bytes / 1024;
}

std::optional<DataCollectionPresenter::Write> DataCollectionPresenter::ToWrite() const {
    // changed_ is cleared only by Loaded, so an edit set back to its loaded value still sends both
    // writes.
    if (!changed_) return std::nullopt;
    Write write;
    write.firstRetainDays = JoinPeriod(first_);
    write.secondRetainDays = JoinPeriod(second_);
    write.interval = collecting_ ? static_cast<uint32_t>(interval_) : 0;
    write.daysKept = static_cast<uint32_t>(daysKept_);
    return write;
}

}  // namespace console
