/*
 * Reads the controller's counters into a plain struct, keeps one snapshot per sheet, builds the
 * summary tables and runs the daily log page. CoreHistCalls wraps the controller in calls that may
 * block. HistCounterStore runs the load once on the request runner and caches it. DailyLogPage
 * opens the log, then lists a day's records while a timer pulls further passes, appending to the
 * records it already holds.
 */
#include "console/dialogs/hist_data.h"

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/failure_text.h"
#include "core/client/exceptions.h"
#include "core/objects/controller.h"
#include "core/objects/counters.h"

namespace console {

HistCounters CountersOf(const core::QVAccumulators& a, const core::QVPowerAnomalies& p) {
    HistCounters c;
    c.installed = a.GetDateTimeInstalled();
    c.lastReset = a.GetDateTimeLastReset();
    c.pfShutdown = a.GetPFShutdown();
    c.onBattery = a.GetOnBatt();
    c.minorBattery = a.GetMinorBatt();
    c.generalEvent = a.GetGeneralEvent();
    c.commLoss = a.GetCommLoss();
    c.scheduledShutdown = a.GetSchedShutdown();
    c.batteryReplaced = a.GetBattReplace();
    c.diagnosticTest = a.GetDiagTest();
    c.notRunning = a.GetQVNotRunning();
    c.pfShutdownSinceReset = a.GetPFShutdownSinceReset();
    c.minorSinceReset = a.GetNumPFMinorSinceLastCleared();
    c.minutesSinceInstall = a.GetTimeOnBatterySinceInstall();
    c.minutesSinceReset = a.GetTimeOnBatterySinceReset();
    c.totalAnomalies = p.GetTotalAnomalies();
    c.anomaliesSinceReset = p.GetTotalAnomaliesSinceLastReset();
    c.anomaliesUpdated = p.GetTimeOfLastUpdate();
    return c;
}

// Each call captures the raw controller pointer, so the controller must outlive every call in
// flight.
HistCalls CoreHistCalls(core::QVController* controller) {
    HistCalls calls;
    // The calls run on the dialogs' worker, which has no messages to pump.
    calls.load = [controller] {
        core::QVAccumulators* accumulators = controller->getAccumulators();
        core::QVPowerAnomalies* anomalies = controller->getPowerAnomalies();
        // A missing counter object is reported as a communications error, which FailureText turns
        // into the shared warning because that error carries result 0.
        if (accumulators == nullptr || anomalies == nullptr) throw core::ExceptionCommunicationsError();
        accumulators->loadAccumulators(false);
        anomalies->loadPowerAnomalies(false);
        return CountersOf(*accumulators, *anomalies);
    };
    calls.resetAccumulators = [controller] {
        if (controller->getAccumulators() == nullptr) throw core::ExceptionCommunicationsError();
        controller->getAccumulators()->commit();
    };
    calls.resetAnomalies = [controller] {
        if (controller->getPowerAnomalies() == nullptr) throw core::ExceptionCommunicationsError();
        controller->getPowerAnomalies()->commit();
    };
    return calls;
}

HistCounterStore::HistCounterStore(HistCalls calls, RequestRunner& runner)
    : calls_(std::move(calls)), runner_(runner) {}

// A cached snapshot is delivered at once, synchronously. A failed load leaves held_ empty, so the
// next Get reads again.
void HistCounterStore::Get(std::function<void(const HistCounters*, std::exception_ptr)> done) {
    if (held_) {
        done(&*held_, nullptr);
        return;
    }
    runner_.Run<HistCounters>(
        calls_.load,
        [this, done](HistCounters counters) {
            held_ = counters;
            done(&*held_, nullptr);
        },
        [done](std::exception_ptr failure) { done(nullptr, failure); }, LoadResString(ids::kHistReadingCounters));
}

std::array<SummaryTable, 3> SummaryTables(const HistCounters& c) {
    // Counters never updated (time below 1) show as unavailable; the total row then skips them
    // because the value is negative.
    const long anomalies = c.anomaliesUpdated < 1 ? kNotAvailable : static_cast<long>(c.totalAnomalies);
    std::array<SummaryTable, 3> tables = {
        SummaryTable{{ids::kHistPfShutdown, c.pfShutdown, ids::kHistPfShutdownText},
                     {ids::kHistOnBattery, c.onBattery, ids::kHistOnBatteryText},
                     {ids::kHistPowerFailureTotal, 0, 0}},
        SummaryTable{{ids::kHistMinorBattery, c.minorBattery, ids::kHistMinorBatteryText},
                     {ids::kHistAnomalies, anomalies, ids::kHistAnomaliesText},
                     {ids::kHistGeneralEvent, c.generalEvent, ids::kHistGeneralEventText},
                     {ids::kHistCommLoss, c.commLoss, ids::kHistCommLossText},
                     {ids::kHistScheduledShutdown, c.scheduledShutdown, ids::kHistScheduledShutdownText},
                     {ids::kHistBatteryReplaced, c.batteryReplaced, ids::kHistBatteryReplacedText},
                     {ids::kHistProblemTotal, 0, 0}},
        SummaryTable{{ids::kHistDiagnosticTest, c.diagnosticTest, ids::kHistDiagnosticTestText},
                     {ids::kHistNotRunning, c.notRunning, ids::kHistNotRunningText},
                     {ids::kHistCheckTotal, 0, 0}},
    };
    for (SummaryTable& table : tables) {
        long total = 0;
        // The loop stops before the last row, which holds the total. Example: pfShutdown 2 and
        // onBattery 5 give a first-table total of 7, and a -1 anomalies value adds nothing.
        for (size_t i = 0; i + 1 < table.size(); ++i) total += table[i].value > 0 ? table[i].value : 0;
        table.back().value = total;
    }
    return tables;
}

std::string SummaryValueText(long value) {
    return value == kNotAvailable ? LoadResString(ids::kHistNotAvailable) : std::to_string(value);
}

bool IsOnDay(const LogRecord& record, const LogDateTime& day) {
    // A record whose date text does not parse is on no day.
    const std::optional<LogDateTime> date = ParseLogDateTime(record.dateText);
    return date && date->year == day.year && date->month == day.month && date->day == day.day;
}

DailyLogPage::DailyLogPage(LogCalls calls, RequestRunner& runner, ListRows& rows)
    : calls_(std::move(calls)), runner_(runner), rows_(rows) {}

void DailyLogPage::Start() {
    // The guard makes repeated Start calls harmless, including while the open is in flight.
    if (opened_ || opening_) return;
    // Without an open call the log counts as open at once.
    if (!calls_.open) {
        opened_ = true;
        ShowDay(day_);
        return;
    }
    opening_ = true;
    runner_.Run(
        calls_.open,
        [this] {
            opening_ = false;
            opened_ = true;
            ShowDay(day_);
        },
        [this](std::exception_ptr failure) {
            opening_ = false;
            if (showWarning) showWarning(FailureText(failure));
            // When the log cannot be opened, the sheet is closed after the warning.
            if (closeSheet) closeSheet();
        },
        LoadResString(ids::kLogReading));
}

void DailyLogPage::ShowDay(const LogDateTime& day) {
    day_ = day;
    // Only the date matters; the time fields are zeroed so the day compares and steps cleanly.
    day_.hour = day_.minute = day_.second = 0;
    if (dayShown) dayShown(day_);
    rows_.Clear();
    rows_.Add({LoadResString(ids::kLogLoading), std::string()});
    if (changed) changed();
    // Before the log is open the listing waits for it.
    if (opened_) Arm(true);
}

void DailyLogPage::Arm(bool arm) {
    timerArmed_ = arm;
    if (setTimer) setTimer(arm);
}

void DailyLogPage::ListDay() {
    rows_.Clear();
    for (size_t i = 0; i < records_.size(); ++i) {
        if (!IsOnDay(records_[i], day_)) continue;
        // Each row's data is the record's index in records_, not its position in the list.
        rows_.Add({LogDateText(records_[i], pictures), FormatLogMessage(records_[i])}, static_cast<uint32_t>(i));
    }
    if (changed) changed();
}

void DailyLogPage::OnTimer() {
    timerArmed_ = false;
    // The pass resumes after the records already held; a false result means no pass started, so
    // the timer stays off.
    const bool started = StartLogPass(
        runner_, calls_, records_.size(), filling_,
        [this](LogBatch batch) {
            for (LogRecord& record : batch.records) records_.push_back(std::move(record));
            ListDay();
            // The timer is rearmed only while the batch says more records remain.
            Arm(batch.more);
        },
        [this](std::exception_ptr failure) {
            // What was listed stays.
            DropPlaceholder(rows_, LoadResString(ids::kLogLoading));
            Arm(false);
            if (showWarning) showWarning(FailureText(failure));
            if (changed) changed();
        });
    if (!started) Arm(false);
}

}  // namespace console
