// The historical data sheet's rules: the summary's tables and totals, the
// counters read once per sheet, and the daily page's listing of one day
// across month and year ends.

#include <gtest/gtest.h>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/hist_data.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"

namespace hist_data_test {

using namespace console;
using console_test::LogEntry;
using console_test::LogDay;

class HistDataTest : public ::testing::Test {
protected:
    // Loads the string table so LoadResString and the summary labels return text.
    void SetUp() override { console_test::InstallStrings(); }
};

TEST_F(HistDataTest, SummaryTotalsCountOnlyAvailableValues) {
    HistCounters counters;
    counters.pfShutdown = 2;
    counters.onBattery = 3;
    counters.minorBattery = 4;
    counters.totalAnomalies = 99;  // never updated: not shown, not counted
    counters.generalEvent = 5;
    counters.commLoss = 6;
    counters.scheduledShutdown = 7;
    counters.batteryReplaced = 65535;  // a 16-bit counter widened without sign
    counters.diagnosticTest = 1;
    const auto tables = SummaryTables(counters);
    // Three tables of 3, 7 and 3 rows, the last row of each being its total.
    ASSERT_EQ(tables[0].size(), 3u);
    ASSERT_EQ(tables[1].size(), 7u);
    ASSERT_EQ(tables[2].size(), 3u);
    // The first total matches pfShutdown 2 plus onBattery 3.
    EXPECT_EQ(tables[0].back().value, 5);
    EXPECT_EQ(tables[1][1].label, ids::kHistAnomalies);
    // The unavailable anomaly count is shown as N/A and left out of the total.
    EXPECT_EQ(SummaryValueText(tables[1][1].value), "N/A");
    // 4 + 5 + 6 + 7 + 65535 = 65557.
    EXPECT_EQ(tables[1].back().value, 4 + 5 + 6 + 7 + 65535);
    EXPECT_EQ(SummaryValueText(tables[1][5].value), "65535");
    EXPECT_EQ(tables[2].back().value, 1);
    for (const auto& table : tables) EXPECT_EQ(table.back().description, 0u);

    // Any nonzero anomaliesUpdated makes the anomaly count available and counted, raising the
    // total by 99 to 65656.
    counters.anomaliesUpdated = 1;
    EXPECT_EQ(SummaryTables(counters)[1][1].value, 99);
    EXPECT_EQ(SummaryTables(counters)[1].back().value, 4 + 99 + 5 + 6 + 7 + 65535);

    HistCounters zeros;
    zeros.anomaliesUpdated = 1700000000;
    // Counters that are all zero still show 0, not N/A, in every total.
    for (const auto& table : SummaryTables(zeros)) EXPECT_EQ(SummaryValueText(table.back().value), "0");
}

TEST_F(HistDataTest, CountersAreReadOnceAndAFailedReadIsTriedAgain) {
    RequestRunner runner;
    int reads = 0;
    bool fail = true;
    HistCalls calls;
    calls.load = [&] {
        ++reads;
        if (fail) throw core::ExceptionCommunicationsError();
        HistCounters counters;
        counters.onBattery = static_cast<uint16_t>(reads);
        return counters;
    };
    // The expectations right after each get show the callback has already run when Get returns.
    HistCounterStore store(calls, runner);
    const HistCounters* seen = nullptr;
    bool failed = false;
    auto get = [&] {
        store.Get([&](const HistCounters* counters, std::exception_ptr failure) {
            seen = counters;
            failed = failure != nullptr;
        });
    };
    get();
    // A failed read gives no counters and a failure.
    EXPECT_EQ(seen, nullptr);
    EXPECT_TRUE(failed);
    fail = false;
    get();
    ASSERT_NE(seen, nullptr);
    // The read number is 2, so this value comes from the second read.
    EXPECT_EQ(seen->onBattery, 2);
    get();
    // The third get reads nothing new and hands back the stored counters.
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(seen->onBattery, 2);
}

// An event log served in batches.
struct DayLog {
    // Each loadMore call appends the next batch to held and returns held from the asked index;
    // calls after the last batch add nothing.
    std::vector<std::vector<LogRecord>> batches;
    std::vector<LogRecord> held;
    size_t served = 0;
    int opens = 0;
    int asks = 0;
    bool failOpen = false;
    bool failNext = false;

    LogCalls Calls() {
        LogCalls calls;
        calls.open = [this] {
            ++opens;
            if (failOpen) throw core::ExceptionCommunicationsError();
        };
        calls.loadMore = [this](size_t from) {
            ++asks;
            // A scripted failure happens once and serves no batch.
            if (failNext) {
                failNext = false;
                throw core::ExceptionCommunicationsError();
            }
            if (served < batches.size()) held.insert(held.end(), batches[served].begin(), batches[served].end());
            ++served;
            LogBatch batch;
            // more stays true until the last batch has been served.
            batch.more = served < batches.size();
            for (size_t i = from; i < held.size(); ++i) batch.records.push_back(held[i]);
            return batch;
        };
        return calls;
    }
};

// runner and rows are declared before page, so both exist when page is built with them.
struct DailyProbe {
    RequestRunner runner;
    ListRows rows;
    DailyLogPage page;
    std::vector<std::string> warnings;
    bool closed = false;
    std::vector<LogDateTime> shown;

    explicit DailyProbe(DayLog& log) : page(log.Calls(), runner, rows) {
        page.pictures = {"%m/%d/%Y", "%H:%M:%S"};
        page.showWarning = [this](const std::string& text) { warnings.push_back(text); };
        page.closeSheet = [this] { closed = true; };
        page.dayShown = [this](const LogDateTime& day) { shown.push_back(day); };
    }
    void Load() {
        // Runs timer passes while the page keeps its timer armed, capped at 20 so a page that
        // never stops cannot hang the test.
        for (int i = 0; i < 20 && page.timerArmed(); ++i) page.OnTimer();
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (size_t i = 0; i < rows.size(); ++i) texts.push_back(rows.Text(i, 1));
        return texts;
    }
};

TEST_F(HistDataTest, DailyPageListsTheChosenDayAcrossMonthAndYearEnds) {
    DayLog log;
    // Records come out of date order and one date cannot be read; the page must list only the
    // chosen day's records.
    log.batches = {{LogEntry("12/31/23 23:59:59", "Old year"), LogEntry("01/01/24 00:00:00", "New year"),
                    LogEntry("02/29/24 08:00:00", "Leap day first")},
                   {LogEntry("03/01/24 00:00:01", "March"), LogEntry("02/29/24 09:00:00", "Leap day second"),
                    LogEntry("not a date", "Garbled")}};
    DailyProbe probe(log);
    probe.page.ShowDay(LogDay(2024, 2, 29));
    ASSERT_EQ(probe.rows.size(), 1u);
    // Before the log is open the list shows only a loading row.
    EXPECT_EQ(probe.rows.Text(0, 0), LoadResString(ids::kLogLoading));
    EXPECT_FALSE(probe.page.timerArmed()) << "no pass before the log is open";
    probe.page.Start();
    // Start opens the log once.
    EXPECT_EQ(log.opens, 1);
    probe.Load();
    // In the order loaded, not sorted.
    EXPECT_EQ(probe.Messages(), (std::vector<std::string>{"Leap day first", "Leap day second"}));

    struct Step {
        bool next;
        LogDateTime expected;
        std::vector<std::string> messages;
    };
    const Step steps[] = {
        {true, LogDay(2024, 3, 1), {"March"}},
        {true, LogDay(2024, 3, 2), {}},
        {false, LogDay(2024, 3, 1), {"March"}},
    };
    for (const Step& step : steps) {
        if (step.next) probe.page.NextDay();
        else probe.page.PreviousDay();
        probe.Load();
        // shown records each day the page displays, so its last entry is the day just stepped to.
        EXPECT_EQ(probe.shown.back().month, step.expected.month);
        EXPECT_EQ(probe.shown.back().day, step.expected.day);
        EXPECT_EQ(probe.Messages(), step.messages) << step.expected.month << "/" << step.expected.day;
    }
    probe.page.ShowDay(LogDay(2024, 1, 1));
    probe.Load();
    EXPECT_EQ(probe.Messages(), (std::vector<std::string>{"New year"}));
    // Stepping back from 1 January crosses into the previous year.
    probe.page.PreviousDay();
    probe.Load();
    EXPECT_EQ(probe.shown.back().year, 2023);
    EXPECT_EQ(probe.shown.back().month, 12);
    EXPECT_EQ(probe.shown.back().day, 31);
    EXPECT_EQ(probe.Messages(), (std::vector<std::string>{"Old year"}));
    // The held records are listed again; only newer ones are asked for.
    EXPECT_EQ(log.asks, 2 + 5);
    // The two batches leave 3 + 3 held records; the asks counted above are two for the first day
    // and one for each of the five later days.
    EXPECT_EQ(log.held.size(), 6u);
    EXPECT_TRUE(probe.warnings.empty());
}

TEST_F(HistDataTest, DailyFailuresWarnKeepTheRowsOrCloseTheSheet) {
    DayLog log;
    log.batches = {{LogEntry("05/04/24 10:00:00", "First")}, {LogEntry("05/04/24 11:00:00", "Second")}};
    DailyProbe probe(log);
    probe.page.ShowDay(LogDay(2024, 5, 4));
    probe.page.Start();
    // One pass loads the first batch; the next pass then fails.
    probe.page.OnTimer();
    log.failNext = true;
    probe.Load();
    // A failed later pass warns once, keeps the rows already listed, stops the timer and leaves
    // the sheet open.
    EXPECT_EQ(probe.warnings.size(), 1u);
    EXPECT_EQ(probe.Messages(), (std::vector<std::string>{"First"}));
    EXPECT_FALSE(probe.page.timerArmed());
    EXPECT_FALSE(probe.closed);

    // A day without events whose first pass fails: the loading row goes.
    probe.page.ShowDay(LogDay(2024, 5, 5));
    // The first pass for this day fails.
    log.failNext = true;
    probe.Load();
    EXPECT_EQ(probe.rows.size(), 0u);

    DayLog closed;
    // When the log cannot be opened, Start warns once, closes the sheet and arms no timer.
    closed.failOpen = true;
    DailyProbe refused(closed);
    refused.page.Start();
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.warnings.size(), 1u);
    EXPECT_FALSE(refused.page.timerArmed());
}

}  // namespace hist_data_test
