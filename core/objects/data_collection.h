#pragma once
// The service's data collection (the meter values it records to its daily
// data logs, at an interval, kept for some days) and two further log
// retention periods.

#include <cstdint>

#include "core/client/nidi_records.h"
#include "core/objects/setting_component.h"

namespace core {

class QVDumpLog : public QVSettingComponent {
public:
    explicit QVDumpLog(SafeCommunication* channel);
    ~QVDumpLog() override;

    void refresh() override { loadDumpLogCfg(); }
    // Sends the held settings (message 90) in a transaction of its own:
    // ExceptionInvalidOperation (nothing sent) when one is open; a refusal
    // (an interval above 60 minutes, more than 10000 days) throws
    // ExceptionRefused and the service keeps its settings.
    void commit() override;

    void loadDumpLogCfg();
    NIDIDumpLogCfgDataType GetCfg() const { return cfgRecord_.GetData(); }
    void SetCfg(const NIDIDumpLogCfgDataType& cfg) { cfgRecord_.SetData(cfg); }
    // Expected size of the data logs: (days + 1) x the service's size factor
    // / interval, in 32-bit unsigned arithmetic as the service's figure is
    // meant; 0 for an interval of 0.
    long FileSize(int interval, int days) const;

private:
    NIDIDumpLogCfg cfgRecord_;
};

class QVTimeToRetainLogs : public QVSettingComponent {
public:
    explicit QVTimeToRetainLogs(SafeCommunication* channel);
    ~QVTimeToRetainLogs() override;

    // Reads both periods (message 130).
    void refresh() override;
    // Re-reads, then opens the transaction; a failed read opens none.
    void beginTransaction() override;
    // Sends both periods (message 131) and ends the transaction; with none
    // open, ExceptionInvalidOperation and nothing is sent.
    void commit() override;

    // Days; read and written by the console directly.
    uint16_t firstRetainDays = 0;
    uint16_t secondRetainDays = 0;

private:
    NIDITimeToRetainLogs retainRecord_;
};

}  // namespace core
