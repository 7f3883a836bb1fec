#pragma once
// The meter values the service recorded to its data logs, for a time range,
// 170 entries to a request, with the spans of power failures and the
// places where the log was turned off flagged. The console's power graph
// runs the fetch on a worker thread and may cancel it from another.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "core/client/nidi_records.h"
#include "core/client/safe_communication.h"
#include "core/objects/ups_log.h"

namespace core {

class QVMeterLogRecord {
public:
    // The values in the order the log's producers give them.
    QVMeterLogRecord(long time, long inputVoltage1, long outputVoltage1, long batteryVoltage, long outputFrequency,
                     long outputLoad1, long inputVoltage2, long outputVoltage2, long outputLoad2, long inputVoltage3,
                     long outputVoltage3, long outputLoad3);

    long getTime() const { return time_; }
    void setTime(long time) { time_ = static_cast<int32_t>(time); }
    // Phases 1 to 3; -1 for another phase number.
    long getInputVoltage(int phase) const { return Phase(inputVoltage_, phase); }
    long getOutputVoltage(int phase) const { return Phase(outputVoltage_, phase); }
    long getOutputLoad(int phase) const { return Phase(outputLoad_, phase); }
    // Another phase number changes nothing.
    void setInputVoltage(long value, int phase) { SetPhase(inputVoltage_, value, phase); }
    void setOutputVoltage(long value, int phase) { SetPhase(outputVoltage_, value, phase); }
    void setOutputLoad(long value, int phase) { SetPhase(outputLoad_, value, phase); }
    long getBatteryVoltage() const { return batteryVoltage_; }
    void setBatteryVoltage(long value) { batteryVoltage_ = static_cast<int32_t>(value); }
    long getOutputFrequency() const { return outputFrequency_; }
    void setOutputFrequency(long value) { outputFrequency_ = static_cast<int32_t>(value); }

    QVUPSLogRecord record;    // texts stay empty
    uint8_t logTurnedOff = 0;  // the service's "Log turned off" marker
    uint8_t inPowerFailure = 0;

private:
    static long Phase(const int32_t (&values)[3], int phase) {
        return phase >= 1 && phase <= 3 ? values[phase - 1] : -1;
    }
    static void SetPhase(int32_t (&values)[3], long value, int phase) {
        if (phase >= 1 && phase <= 3) values[phase - 1] = static_cast<int32_t>(value);
    }

    int32_t time_ = 0;
    int32_t inputVoltage_[3] = {};
    int32_t outputVoltage_[3] = {};
    int32_t batteryVoltage_ = 0;
    int32_t outputFrequency_ = 0;
    int32_t outputLoad_[3] = {};
};

class QVMeterLog {
public:
    // Marker codes in the value fields of an entry.
    static constexpr int32_t kLogStarted = -1;
    static constexpr int32_t kPowerFailure = -3;
    static constexpr int32_t kPowerRestored = -4;
    static constexpr int32_t kLogTurnedOff = -5;
    static constexpr uint32_t kEntriesPerBlock = NIDIDumpLogRecExtendedData::kMaxEntries;

    explicit QVMeterLog(SafeCommunication* communication);
    QVMeterLog(const QVMeterLog&) = delete;
    QVMeterLog& operator=(const QVMeterLog&) = delete;

    void clearList() { records_.clear(); }
    // The entries after from up to to (the last block may reach past it),
    // in place of the last fetch's; the entry count of the last block.
    int getCurrentGraphicalData(long from, long to);
    const std::list<std::unique_ptr<QVMeterLogRecord>>& getData() const { return records_; }
    // Asks the service to clear its data logs (message 91), then the list.
    void ClearGraphicalLogData();
    // Takes effect before the next block; a new fetch forgets it.
    void CancelGettingGraphicalLogData(bool cancel) { cancelRequested_.store(cancel); }

protected:
    // Appends without clearing; the last block reply.
    NIDIDumpLogRecExtendedDataType GetGraphicalLogData(long from, long to);
    NIDIDumpLogRecExtendedDataType GetGraphicalLogData();

private:
    SafeCommunication* communication_;
    std::list<std::unique_ptr<QVMeterLogRecord>> records_;
    std::atomic<bool> cancelRequested_{false};
};

}  // namespace core
