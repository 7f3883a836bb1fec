#pragma once
// What the service counts (power failures, time on battery, lost
// communication, tests, ...), its power-anomaly counters, and the two
// battery dates. A commit of the counters asks the service to reset its
// since-reset counts; the battery dates are edited in a transaction.

#include <cstdint>

#include "core/client/nidi_records.h"
#include "core/objects/setting_component.h"

namespace core {

// Reads a counter block with or without the console's idle callback: the
// variant without neither pumps the console's messages nor can be cancelled
// by it.
template <class Record>
class QVCounterBlock : public QVSettingComponent {
public:
    using QVSettingComponent::QVSettingComponent;

    // A reset of the since-reset counts in a transaction of its own:
    // ExceptionInvalidOperation (nothing sent) when one is open.
    void commit() override {
        CommitOwnTransaction([this] { SendSet(record_); });
    }

protected:
    void Load(bool useClientIdle);
    typename Record::DataType Data() const { return record_.GetData(); }

private:
    Record record_;
};

class QVAccumulators : public QVCounterBlock<NIDISMBAccumulators> {
public:
    using QVCounterBlock::QVCounterBlock;
    ~QVAccumulators() override;

    void refresh() override { loadAccumulators(true); }
    void loadAccumulators(bool useClientIdle) { Load(useClientIdle); }

    long GetDateTimeInstalled() const { return static_cast<int32_t>(Data().DateTimeInstalled); }
    uint16_t GetPFShutdown() const { return Data().PFShutdown; }
    uint16_t GetPFShutdownSinceReset() const { return Data().PFShutdownSinceReset; }
    uint32_t GetTimeOnBatterySinceInstall() const { return Data().TimeOnBatterySinceInstall; }
    uint16_t GetMinorBatt() const { return Data().MinorBatt; }
    uint16_t GetOnBatt() const { return Data().OnBatt; }
    uint16_t GetCommLoss() const { return Data().CommLoss; }
    uint16_t GetSchedShutdown() const { return Data().SchedShutdown; }
    uint16_t GetBattReplace() const { return Data().BattReplace; }
    uint16_t GetDiagTest() const { return Data().DiagTest; }
    uint16_t GetQVNotRunning() const { return Data().QVNotRunning; }
    uint16_t GetGeneralEvent() const { return Data().GeneralEvent; }
    long GetDateTimeLastReset() const { return static_cast<int32_t>(Data().DateTimeLastReset); }
    uint32_t GetTimeOnBatterySinceReset() const { return Data().TimeOnBatterySinceReset; }
    uint16_t GetNumPFMinorSinceLastCleared() const { return Data().NumPFMinorSinceLastCleared; }
};

class QVPowerAnomalies : public QVCounterBlock<NIDIPowerAnomaliesData> {
public:
    using QVCounterBlock::QVCounterBlock;
    ~QVPowerAnomalies() override;

    void refresh() override { loadPowerAnomalies(true); }
    void loadPowerAnomalies(bool useClientIdle) { Load(useClientIdle); }

    uint32_t GetCurrentAnomalies() const { return Data().CurrentAnomalies; }
    uint32_t GetTotalAnomalies() const { return Data().TotalAnomalies; }
    uint16_t GetRecentAnomalies() const { return Data().RecentAnomalies; }
    long GetTimeOfLastUpdate() const { return static_cast<int32_t>(Data().TimeOfLastUpdate); }
    uint32_t GetTotalAnomaliesSinceLastReset() const { return Data().TotalAnomaliesSinceLastReset; }
    long GetTimeOfLastReset() const { return static_cast<int32_t>(Data().TimeOfLastReset); }
};

class QVBatteryReplaceDate : public QVSettingComponent {
public:
    explicit QVBatteryReplaceDate(SafeCommunication* channel);
    ~QVBatteryReplaceDate() override;

    void refresh() override { loadDate(); }
    // Re-reads the dates, then opens the transaction; a failed read opens none.
    void beginTransaction() override;
    // Sends both dates (message 129) and ends the transaction; with none
    // open, ExceptionInvalidOperation and nothing is sent.
    void commit() override;

    void loadDate();
    long GetBatteryReplaceDate() const { return replaceDate_; }
    long GetBatteryReplaceWarningDate() const { return replaceWarningDate_; }
    void SetBatteryReplaceDate(long date) { replaceDate_ = static_cast<int32_t>(date); }
    void SetBatteryReplaceWarningDate(long date) { replaceWarningDate_ = static_cast<int32_t>(date); }

private:
    int32_t replaceDate_ = 0;
    int32_t replaceWarningDate_ = 0;
    NIDIBatteryReplaceDate replaceDateRecord_;
};

extern template class QVCounterBlock<NIDISMBAccumulators>;
extern template class QVCounterBlock<NIDIPowerAnomaliesData>;

}  // namespace core
