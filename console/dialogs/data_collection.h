#pragma once
// The data-collection dialog's presenter: how long the controller keeps its
// logs (two periods, each entered as years of 365 days, months of 30 days
// and days) and its data collection (on or off, minutes between records,
// days of data logs kept), with the disk space the data logs take.
//
// What it reads and writes of the controller goes through a
// DataCollectionSource, so that its rules run without a service in tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace core {
class QVController;
class QVDumpLog;
class QVTimeToRetainLogs;
}

namespace console {

// A period in days as the dialog shows it.
struct PeriodParts {
    long long years = 0;
    long long months = 0;
    long long days = 0;
};
PeriodParts SplitPeriod(uint16_t days);
// The days of a period, computed in 64 bits and held to 0 to 65535 (what
// the controller's 16-bit field holds), whatever was typed.
uint16_t JoinPeriod(const PeriodParts& parts);

struct DataCollectionSettings {
    uint16_t firstRetainDays = 0;
    uint16_t secondRetainDays = 0;
    uint32_t interval = 0;  // minutes; 0: collection off
    uint32_t daysKept = 0;
    uint32_t bytesPerDay = 0;  // one day of data logs at one record a minute
    // The controller keeps data logs and a second period.
    bool collectionCapable = false;
};

// Errors of the service come as core's exceptions.
class DataCollectionSource {
public:
    virtual ~DataCollectionSource();
    virtual DataCollectionSettings Read() = 0;
    virtual void WriteRetention(uint16_t first, uint16_t second) = 0;
    virtual void WriteCollection(uint32_t interval, uint32_t daysKept) = 0;
};

// The source over the controller's retention and data-collection components.
std::shared_ptr<DataCollectionSource> CoreDataCollectionSource(core::QVController& controller);
// The same over the components themselves (none owned); capable tells
// whether the controller keeps data logs.
std::shared_ptr<DataCollectionSource> CoreDataCollectionSource(core::QVTimeToRetainLogs& retain,
                                                               core::QVDumpLog& dump, std::function<bool()> capable);

class DataCollectionPresenter {
public:
    static constexpr int kMinInterval = 1;
    static constexpr int kMaxInterval = 60;
    static constexpr int kMinDaysKept = 1;
    static constexpr int kMaxDaysKept = 999;
    static constexpr int kMaxFirstDays = 1000;  // the first period's days part

    // What was read; the dialog starts unchanged.
    void Loaded(const DataCollectionSettings& settings);

    // Edits. The interval and the days kept come back corrected to their
    // ranges, as the boxes then show them.
    void SetPeriod(int which, const PeriodParts& parts);
    void SetCollecting(bool on);
    int SetInterval(long long typed);
    int SetDaysKept(long long typed);

    const PeriodParts& period(int which) const { return which == 0 ? first_ : second_; }
    bool collecting() const { return collecting_; }
    int interval() const { return interval_; }
    int daysKept() const { return daysKept_; }
    bool changed() const { return changed_; }
    bool secondPeriodEnabled() const { return capable_; }
    bool collectionBoxEnabled() const { return capable_; }
    bool collectionFieldsEnabled() const { return capable_ && collecting_; }
    // The data logs' size at the shown interval and days kept, in Kb.
    long long EstimateKb() const;

    // What OK sends; nothing when nothing changed.
    struct Write {
        uint16_t firstRetainDays = 0;
        uint16_t secondRetainDays = 0;
        uint32_t interval = 0;
        uint32_t daysKept = 0;
    };
    std::optional<Write> ToWrite() const;

private:
    bool capable_ = false;
    PeriodParts first_;
    PeriodParts second_;
    bool collecting_ = false;
    int interval_ = kMinInterval;
    int daysKept_ = kMinDaysKept;
    uint32_t bytesPerDay_ = 0;
    bool changed_ = false;
};

}  // namespace console
