// The historical data sheet offscreen over scripted counters and log: the
// daily page opened on a chosen day and stepped with its buttons, the
// summary that closes the sheet without counters while the calculator
// shows "N/A" and refuses its report, the calculation and reset with
// counters, and the export dialog's savings report.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/controls_qt.h"
#include "console/dialogs/export_data_qt.h"
#include "console/dialogs/hist_data_qt.h"
#include "console_gui_test_helpers.h"
#include "core/client/exceptions.h"

namespace hist_data_gui_test {

using namespace console;
using console_test::LogEntry;
using console_test::LogDay;

// Both reset calls bump the same counter, so one reset click is expected to bring resets to 2.
struct ScriptedService {
    bool countersFail = false;
    int resets = 0;
    std::vector<LogRecord> log;

    HistCalls Counters() {
        HistCalls calls;
        calls.load = [this] {
            // With countersFail set every read throws, so the sheet never gets counters.
            if (countersFail) throw core::ExceptionCommunicationsError();
            HistCounters c;
            c.onBattery = 3;
            c.minorBattery = 2;
            c.totalAnomalies = 45;
            // A nonzero anomaliesUpdated makes the anomaly count available; with zero it would
            // show as N/A.
            c.anomaliesUpdated = 1700000000;
            c.minutesSinceInstall = 90;
            c.minorSinceReset = 2;
            c.anomaliesSinceReset = 45;
            c.minutesSinceReset = 30;
            return c;
        };
        calls.resetAccumulators = [this] { ++resets; };
        calls.resetAnomalies = [this] { ++resets; };
        return calls;
    }
    LogCalls Log() {
        LogCalls calls;
        // Each load returns every record from index from onward in one batch.
        calls.loadMore = [this](size_t from) {
            LogBatch batch;
            for (size_t i = from; i < log.size(); ++i) batch.records.push_back(log[i]);
            return batch;
        };
        return calls;
    }
};

class HistDataGuiTest : public ::testing::Test {
protected:
    // One offscreen application is shared by every test in the suite and ends after the last.
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("hist_data_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    static std::unique_ptr<QApplication> app_;
    DialogHost host;  // calls inline
    ScriptedService service;
};
std::unique_ptr<QApplication> HistDataGuiTest::app_;

TEST_F(HistDataGuiTest, DailyPageOpensOnTheChosenDayAndSteps) {
    // One event on each of two days, so each day's listing holds exactly one row.
    service.log = {LogEntry("02/29/24 08:00:00", "Leap day"), LogEntry("03/01/24 09:00:00", "First of March")};
    HistDataSheet sheet(service.Counters(), service.Log(), "Historical Data", host, LogDay(2024, 2, 29), nullptr,
                        HistDataSheet::kDaily);
    sheet.show();
    EXPECT_EQ(sheet.tabs()->currentIndex(), HistDataSheet::kDaily);
    EXPECT_EQ(sheet.picker()->date(), QDate(2024, 2, 29));
    // The daily page has finished loading once no request is busy and its timer is no longer
    // armed.
    ASSERT_TRUE(console_test::RunUntil([&] { return host.busyRequests == 0 && !sheet.daily().timerArmed(); }));
    ASSERT_EQ(sheet.dailyList()->rows().size(), 1u);
    EXPECT_EQ(sheet.dailyList()->CellText(0, 1), "Leap day");
    console_test::KeepDialogPicture(sheet, "hist_data_daily");

    // Clicking the button named 2215 steps forward one day, as the picker's move from Feb 29 to
    // Mar 1 below shows.
    sheet.findChild<QPushButton*>(QStringLiteral("2215"))->click();
    EXPECT_EQ(sheet.picker()->date(), QDate(2024, 3, 1));
    ASSERT_TRUE(console_test::RunUntil([&] { return !sheet.daily().timerArmed(); }));
    ASSERT_EQ(sheet.dailyList()->rows().size(), 1u);
    EXPECT_EQ(sheet.dailyList()->CellText(0, 1), "First of March");
    EXPECT_EQ(sheet.selected().month, 3);
    // A date picked in the picker lists that day.
    sheet.picker()->setDate(QDate(2024, 3, 2));
    ASSERT_TRUE(console_test::RunUntil([&] { return !sheet.daily().timerArmed(); }));
    EXPECT_EQ(sheet.dailyList()->rows().size(), 0u);
    EXPECT_EQ(sheet.selected().day, 2);
}

TEST_F(HistDataGuiTest, WithoutCountersTheSummaryClosesAndTheCalculatorRefuses) {
    service.countersFail = true;
    {
        // Opened on its default page, the sheet warns once and closes itself when the counter read
        // fails.
        HistDataSheet sheet(service.Counters(), service.Log(), "Historical Data", host, LogDay(2024, 1, 1));
        std::vector<std::string> warnings;
        sheet.showWarning = [&](const std::string& text) { warnings.push_back(text); };
        bool closed = false;
        QObject::connect(&sheet, &QDialog::rejected, [&] { closed = true; });
        sheet.show();
        ASSERT_TRUE(console_test::RunUntil([&] { return closed; }));
        EXPECT_EQ(warnings.size(), 1u);
    }
    // On the calculator page the same failure leaves the sheet open, with N/A in place of the
    // counter values.
    HistDataSheet sheet(service.Counters(), service.Log(), "Historical Data", host, LogDay(2024, 1, 1), nullptr,
                        HistDataSheet::kCalculator);
    std::vector<std::pair<std::string, bool>> messages;
    sheet.showMessage = [&](const std::string& text, bool error) { messages.emplace_back(text, error); };
    // Any request for a file fails the test, since the report must be refused first.
    sheet.chooseFile = [](const std::string&) -> std::string {
        ADD_FAILURE() << "no file is asked for without counters";
        return {};
    };
    sheet.show();
    ASSERT_TRUE(console_test::RunUntil([&] { return host.busyRequests == 0; }));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.calculatorText(2207)->text().toStdString(), "N/A");
    EXPECT_EQ(sheet.calculation()->rows()[2].amount, "N/A");
    // Reset is disabled because there are no counters to reset.
    EXPECT_FALSE(sheet.resetButton()->isEnabled());
    sheet.reportButton()->click();
    ASSERT_EQ(messages.size(), 1u);
    // The refusal is shown as an error message.
    EXPECT_EQ(messages[0], std::make_pair(LoadResString(ids::kSavingsNoCounters), true));
}

TEST_F(HistDataGuiTest, CalculatorPricesTheCountersAndResetShowsZeroAndToday) {
    HistDataSheet sheet(service.Counters(), service.Log(), "Historical Data", host, LogDay(2024, 1, 1), nullptr,
                        HistDataSheet::kCalculator);
    sheet.currency = CostText;
    bool asked = false;
    // Confirms every question and records that one was asked.
    sheet.confirm = [&](const std::string&) { return asked = true; };
    sheet.resize(760, 420);
    sheet.show();
    ASSERT_TRUE(console_test::RunUntil([&] { return sheet.calculator().available() && host.busyRequests == 0; }));
    const auto& rows = sheet.calculation()->rows();
    EXPECT_EQ(rows[0].count, "9");
    EXPECT_EQ(rows[0].amount, "13500.00");
    EXPECT_EQ(rows[1].amount, "12000.00");
    // The total row is the sum of the two rows above: 13500.00 plus 12000.00.
    EXPECT_EQ(rows[2].amount, "25500.00");
    console_test::KeepDialogPicture(sheet, "hist_data_calculator");

    sheet.sinceResetChoice()->click();
    EXPECT_EQ(sheet.calculation()->rows()[0].count, "6");  // 2 + (45 - 2) / 10
    sheet.resetButton()->click();
    EXPECT_TRUE(asked);
    // resetAccumulators and resetAnomalies each add one, so 2 means both were called.
    ASSERT_TRUE(console_test::RunUntil([&] { return service.resets == 2 && host.busyRequests == 0; }));
    EXPECT_EQ(sheet.calculatorText(2210)->text().toStdString(), "0");
    // The reset date is compared with the current time using the calculator's date pictures.
    EXPECT_EQ(sheet.calculatorText(2209)->text().toStdString(),
              FormatDateTime(std::time(nullptr), false, sheet.calculator().pictures));
    // With the counters reset the total price falls to zero.
    EXPECT_EQ(sheet.calculation()->rows()[2].amount, "0.00");
}

TEST_F(HistDataGuiTest, ExportDialogWritesTheSavingsReportAndStaysOpen) {
    // mkdtemp replaces the XXXXXX with a unique name and creates the folder.
    char folder[] = "/tmp/qv_savings_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/savings.rtf";
    ScriptedService events;
    ExportDataDialog dialog(events.Log(), LogCalls{}, false, host);
    // The savings report cannot be chosen until counters are given.
    EXPECT_FALSE(dialog.choice(ExportDataDialog::kSavingsReport)->isEnabled());
    dialog.UseCounters(service.Counters());
    ASSERT_TRUE(dialog.choice(ExportDataDialog::kSavingsReport)->isEnabled());
    dialog.currency = CostText;
    std::vector<std::pair<std::string, bool>> messages;
    dialog.showMessage = [&](const std::string& text, bool error) { messages.emplace_back(text, error); };
    // The report path is returned without any file dialog.
    dialog.chooseReport = [&](const std::string&) { return path; };
    dialog.show();
    dialog.choice(ExportDataDialog::kSavingsReport)->setChecked(true);
    dialog.Export();
    // Export finishes asynchronously; the test waits for its message.
    ASSERT_TRUE(console_test::RunUntil([&] { return !messages.empty(); }));
    EXPECT_EQ(messages[0], std::make_pair(LoadResString(ids::kSavingsWritten), false));
    // Writing the report does not close the dialog.
    EXPECT_TRUE(dialog.isVisible());
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    // rfind from position 0 only matches at the start, so this checks the file begins with the RTF
    // header.
    EXPECT_EQ(bytes.str().rfind("{\\rtf1", 0), 0u);
    // The report ends with the total amount, then the bold-off, paragraph break, CRLF and closing
    // brace.
    EXPECT_NE(bytes.str().find("25500.00\\b0\\par\r\n}"), std::string::npos) << bytes.str();
    std::remove(path.c_str());
    ::rmdir(folder);
}

}  // namespace hist_data_gui_test
