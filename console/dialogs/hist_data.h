#pragma once
// The historical data sheet's rules, without any widget: the controller's
// counters read once per sheet, the summary's three tables, and the daily
// page that lists the event log entries of one chosen day.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/app/date_time_text.h"
#include "console/controls/list_rows.h"
#include "console/dialogs/log_pages.h"
#include "console/dialogs/request_runner.h"

namespace core {
class QVAccumulators;
class QVController;
class QVPowerAnomalies;
}  // namespace core

namespace console {

// What the sheet's pages read of the service's counters.
struct HistCounters {
    long installed = 0;  // seconds since 1970
    long lastReset = 0;
    uint16_t pfShutdown = 0;
    uint16_t onBattery = 0;
    uint16_t minorBattery = 0;
    uint16_t generalEvent = 0;
    uint16_t commLoss = 0;
    uint16_t scheduledShutdown = 0;
    uint16_t batteryReplaced = 0;
    uint16_t diagnosticTest = 0;
    uint16_t notRunning = 0;
    uint16_t pfShutdownSinceReset = 0;
    uint16_t minorSinceReset = 0;
    uint32_t minutesSinceInstall = 0;
    uint32_t minutesSinceReset = 0;
    uint32_t totalAnomalies = 0;
    uint32_t anomaliesSinceReset = 0;
    long anomaliesUpdated = 0;  // below 1: the anomaly counters were never updated
};
HistCounters CountersOf(const core::QVAccumulators& accumulators, const core::QVPowerAnomalies& anomalies);

// What the sheet asks of core; each may wait for the service and throw.
struct HistCalls {
    std::function<HistCounters()> load;
    // The service restarts its since-reset counts: the accumulators' and the
    // anomalies' are separate requests.
    std::function<void()> resetAccumulators;
    std::function<void()> resetAnomalies;
};
HistCalls CoreHistCalls(core::QVController* controller);

// The counters of one sheet: read at the first request of any page and
// kept for the sheet's life, so every page shows the same snapshot; a
// failed read is tried again by the next request.
class HistCounterStore {
public:
    HistCounterStore(HistCalls calls, RequestRunner& runner);
    // done gets the counters, or null when they could not be read (failure
    // then holds why).
    void Get(std::function<void(const HistCounters* counters, std::exception_ptr failure)> done);
    const std::optional<HistCounters>& held() const { return held_; }
    const HistCalls& calls() const { return calls_; }

private:
    HistCalls calls_;
    RequestRunner& runner_;
    std::optional<HistCounters> held_;
};

// One row of a summary table; the last row of each table is its total.
inline constexpr long kNotAvailable = -1;
struct SummaryRow {
    unsigned label = 0;
    long value = 0;
    unsigned description = 0;  // 0 on the total row
};
using SummaryTable = std::vector<SummaryRow>;
// The three tables; a total sums the values above it that are over 0, so
// an unavailable counter does not count.
std::array<SummaryTable, 3> SummaryTables(const HistCounters& counters);
// "N/A" for an unavailable counter.
std::string SummaryValueText(long value);

// Whether a log record is of the day (its own date, as the log wrote it).
bool IsOnDay(const LogRecord& record, const LogDateTime& day);

// The daily page: the event log loaded in passes on a 500 ms timer, the
// rows of the chosen day in the order loaded. Records stay held between
// days; a new day lists them again and asks only for newer ones.
class DailyLogPage {
public:
    static constexpr int kTimerMs = 500;

    DailyLogPage(LogCalls calls, RequestRunner& runner, ListRows& rows);

    // The log's open call, then the day's listing.
    void Start();
    // Lists the day: the loading row, then the passes.
    void ShowDay(const LogDateTime& day);
    void NextDay() { ShowDay(day_.NextDay()); }
    void PreviousDay() { ShowDay(day_.PreviousDay()); }
    void OnTimer();

    const LogDateTime& day() const { return day_; }
    bool timerArmed() const { return timerArmed_; }
    DateTimePictures pictures;

    // Hooks of the view.
    std::function<void(bool arm)> setTimer;
    std::function<void(const LogDateTime& day)> dayShown;
    std::function<void(const std::string& text)> showWarning;
    std::function<void()> closeSheet;
    std::function<void()> changed;

private:
    void Arm(bool arm);
    void ListDay();

    LogCalls calls_;
    RequestRunner& runner_;
    ListRows& rows_;
    std::vector<LogRecord> records_;
    LogDateTime day_;
    bool opened_ = false;
    bool opening_ = false;
    bool filling_ = false;
    bool timerArmed_ = false;
};

}  // namespace console
