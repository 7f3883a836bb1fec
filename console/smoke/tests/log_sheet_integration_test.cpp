// The log pages against the real service driving the simulated UPS: the
// power failure and its end reach the event log and list newest first, the
// CSV of the log holds them, and a clear empties the service's log so that
// a fresh load lists none of the earlier events. The savings calculator's
// reset restarts the service's since-reset counters, read back.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <set>
#include <utility>

#include "console/dialogs/log_pages.h"
#include "console/dialogs/savings_calculator.h"
#include "console_smoke_helpers.h"
#include "core/objects/controller.h"
#include "platform/clock.h"
#include "voltsentinel_harness.h"

namespace {

using namespace console;

constexpr const char* kService = "127.0.0.1";

class LogSheetAgainstServiceTest : public core_test::ServiceWithUpsTest {
protected:
    static void SetUpTestSuite() { console_smoke::InstallConsoleStrings(); }

    // Loads the held log again until it has more than count records
    // (bounded); the records held then.
    static std::vector<LogRecord> AwaitMore(LogCalls& calls, size_t count) {
        std::vector<LogRecord> records = calls.loadAll();
        for (int i = 0; i < 150 && records.size() <= count; ++i) {
            platform::realClock().sleepMs(200);
            records = calls.loadAll();
        }
        return records;
    }
    // Every pass a page's timer would run, inline (bounded).
    static void Load(LogPage& page) {
        for (int i = 0; i < 50 && page.timerArmed(); ++i) page.OnTimer();
    }
};

TEST_F(LogSheetAgainstServiceTest, PowerFailureListsNewestFirstAndClearEmptiesTheLog) {
    std::unique_ptr<core::QVController> controller(core::NewController(kService, nullptr, nullptr));
    ASSERT_NE(controller, nullptr);
    LogCalls calls = CoreLogCalls(controller.get(), LogKind::Event);
    calls.open();
    const size_t before = calls.loadAll().size();
    ASSERT_TRUE(ups_.Command("mains off"));
    const size_t failed = AwaitMore(calls, before).size();
    ASSERT_GT(failed, before) << "the power failure did not reach the event log";
    ASSERT_TRUE(ups_.Command("mains on"));
    const std::vector<LogRecord> earlier = AwaitMore(calls, failed);
    ASSERT_GT(earlier.size(), failed) << "the mains' return did not reach the event log";

    // A sheet on a second console: its own component, loaded in passes.
    std::unique_ptr<core::QVController> console(core::NewController(kService, nullptr, nullptr));
    ASSERT_NE(console, nullptr);
    RequestRunner runner;
    ListRows rows;
    LogPage page(LogKind::Event, CoreLogCalls(console.get(), LogKind::Event), runner, rows);
    std::vector<std::string> warnings;
    page.showWarning = [&](const std::string& text) { warnings.push_back(text); };
    page.Start();
    Load(page);
    ASSERT_TRUE(page.loaded());
    EXPECT_TRUE(warnings.empty());
    ASSERT_GE(rows.size(), 2u);
    const auto& records = page.records();
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_GE(CompareLogRecords(records[rows.row(i - 1).data], records[rows.row(i).data], 0), 0) << i;
    }
    // The top row is of the newest moment (events of one second keep the
    // order they were loaded in), and every event is listed.
    EXPECT_EQ(CompareLogRecords(records[rows.row(0).data], earlier.back(), 0), 0);
    std::set<std::string> listed;
    for (size_t i = 0; i < rows.size(); ++i) listed.insert(rows.Text(i, 1));
    for (const LogRecord& record : earlier) EXPECT_EQ(listed.count(FormatLogMessage(record)), 1u) << record.messageText;
    const std::string csv = LogCsv(records, DateTimePictures{"%m/%d/%Y", "%H:%M:%S"});
    EXPECT_NE(csv.find(FormatLogMessage(earlier.back()) + "\r\n"), std::string::npos) << csv;

    page.ClearLog();
    Load(page);
    ASSERT_TRUE(page.loaded());
    std::set<std::pair<std::string, std::string>> old;
    for (const LogRecord& record : earlier) old.emplace(record.dateText, record.messageText);
    for (const LogRecord& record : page.records()) {
        EXPECT_EQ(old.count({record.dateText, record.messageText}), 0u) << record.dateText << " " << record.messageText;
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(LogSheetAgainstServiceTest, CalculatorResetRestartsTheSinceResetCountersOnTheService) {
    std::unique_ptr<core::QVController> controller(core::NewController(kService, nullptr, nullptr));
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(ups_.Command("mains off"));
    platform::realClock().sleepMs(1500);
    ASSERT_TRUE(ups_.Command("mains on"));
    // The power failure counted since the last reset, and its return too:
    // the counts stay the same for a second (bounded wait).
    auto since = [](const HistCounters& c) { return c.pfShutdownSinceReset + c.minorSinceReset; };
    HistCounters held = CoreHistCalls(controller.get()).load();
    for (int i = 0; i < 30; ++i) {
        platform::realClock().sleepMs(1000);
        const HistCounters next = CoreHistCalls(controller.get()).load();
        const bool settled = since(next) == since(held) && next.minorBattery == held.minorBattery &&
                             next.onBattery == held.onBattery;
        held = next;
        if (settled && since(held) > 0) break;
    }
    ASSERT_GT(held.pfShutdownSinceReset + held.minorSinceReset, 0) << "the power failure was not counted";
    RequestRunner runner;

    SavingsCalculator calculator(CoreHistCalls(controller.get()), runner);
    std::vector<std::string> complaints;
    calculator.showWarning = [&](const std::string& text) { complaints.push_back(text); };
    calculator.showMessage = [&](const std::string& text, bool) { complaints.push_back(text); };
    calculator.SetCounters(&held);
    const long asked = static_cast<long>(std::time(nullptr));
    calculator.Reset([] { return static_cast<long>(std::time(nullptr)); });
    EXPECT_TRUE(complaints.empty()) << complaints.front();
    EXPECT_EQ(calculator.figures().sinceReset.events, 0);
    EXPECT_GE(calculator.figures().sinceReset.start, asked);

    // A new sheet reads what the service now counts.
    std::unique_ptr<core::QVController> console(core::NewController(kService, nullptr, nullptr));
    ASSERT_NE(console, nullptr);
    const HistCounters after = CoreHistCalls(console.get()).load();
    EXPECT_EQ(after.pfShutdownSinceReset, 0);
    EXPECT_EQ(after.minorSinceReset, 0);
    EXPECT_EQ(after.minutesSinceReset, 0u);
    EXPECT_GE(after.lastReset, asked - 1);
    // The counts since installation stay.
    EXPECT_GE(after.onBattery + after.minorBattery, held.onBattery + held.minorBattery);
    EXPECT_GT(after.onBattery + after.minorBattery, 0);
    EXPECT_EQ(FiguresOf(after, 10.0).sinceReset.events, 0);
}

}  // namespace
