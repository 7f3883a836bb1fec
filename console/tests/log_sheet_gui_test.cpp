// The log sheet offscreen over scripted logs: the battery page only when
// the controller keeps that log, the buttons while loading and after, Clear
// never enabled read-only while Save-as writes the file and keeps its path,
// and a confirmed Clear that empties the log and loads it again. The
// export dialog saves either log and stays open.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <fstream>
#include <sstream>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/controls_qt.h"
#include "console/dialogs/export_data_qt.h"
#include "console/dialogs/log_sheet_qt.h"
#include "console_gui_test_helpers.h"
#include "core/objects/preferences.h"

namespace {

using namespace console;
using console_test::LogEntry;

// Serves every held record from the requested index in a single batch. Clear swaps the log for the
// one entry that records the clearing.
struct ScriptedLog {
    std::vector<LogRecord> held;
    int clears = 0;
    LogCalls Calls() {
        LogCalls calls;
        calls.loadMore = [this](size_t from) {
            LogBatch batch;
            for (size_t i = from; i < held.size(); ++i) batch.records.push_back(held[i]);
            return batch;
        };
        calls.clear = [this] {
            ++clears;
            held = {LogEntry("03/02/24 09:00:00", "The event log was cleared by a user")};
        };
        calls.loadAll = [this] { return held; };
        return calls;
    }
};

class LogSheetGuiTest : public ::testing::Test {
protected:
    // One offscreen QApplication serves the whole suite; a test fixture per test would otherwise
    // need its own.
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("log_sheet_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    // Until the page shown has loaded (its 500 ms timer), bounded.
    static bool AwaitLoaded(LogSheet& sheet, int page) {
        QElapsedTimer waited;
        waited.start();
        while (!sheet.page(page).loaded() && waited.elapsed() < 10000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return sheet.page(page).loaded();
    }
    // Runs the answers the runner posted.
    static void Settle() {
        // Several rounds of event processing, so answers posted from within an answer are run as
        // well.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    static std::unique_ptr<QApplication> app_;
    // The host counts busy requests, which the tests check while a page loads and after saving.
    DialogHost host;  // calls inline
    ScriptedLog events;
    ScriptedLog battery;
};
std::unique_ptr<QApplication> LogSheetGuiTest::app_;

TEST_F(LogSheetGuiTest, ReadOnlySheetNeverClearsButSaves) {
    events.held = {LogEntry("03/01/24 08:00:00", "Utility power failed"),
                   LogEntry("03/01/24 08:05:00", "Utility power restored")};
    char folder[] = "/tmp/qv_logsheet_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/events.csv";
    {
        // One set of calls gives one page and one tab. The true argument makes the sheet
        // read-only.
        LogSheet sheet({events.Calls()}, true, "Logs", host);
        sheet.resize(640, 420);
        sheet.show();
        EXPECT_EQ(sheet.pageCount(), 1);
        EXPECT_EQ(sheet.tabs()->count(), 1);
        // While the first load runs, both Clear and Save are off, and the Ok button is hidden.
        EXPECT_FALSE(sheet.clearButton()->isEnabled());
        EXPECT_FALSE(sheet.saveButton()->isEnabled());
        EXPECT_FALSE(sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isVisible());
        EXPECT_EQ(host.busyRequests, 1);  // loading counts as busy
        ASSERT_TRUE(AwaitLoaded(sheet, 0));
        EXPECT_EQ(host.busyRequests, 0);
        EXPECT_FALSE(sheet.clearButton()->isEnabled());
        // Once loaded, a read-only sheet turns on Save only.
        EXPECT_TRUE(sheet.saveButton()->isEnabled());
        ASSERT_EQ(sheet.list(0)->rows().size(), 2u);
        // The list shows the newest entry first, although it is second in the held log.
        EXPECT_EQ(sheet.list(0)->CellText(0, 1), "Utility power restored");
        console_test::KeepDialogPicture(sheet, "log_sheet_events");

        std::string proposed;
        std::vector<std::string> messages;
        // chooseFile gets the proposed path and returns the chosen one; an empty return means
        // cancelled.
        sheet.chooseFile = [&](const std::string& proposal) {
            proposed = proposal;
            return path;
        };
        sheet.showMessage = [&](const std::string& text, bool) { messages.push_back(text); };
        sheet.SaveActive();
        Settle();
        EXPECT_NE(proposed.find("events.csv"), std::string::npos) << proposed;
        EXPECT_EQ(messages, std::vector<std::string>{LoadResString(ids::kLogExported)});
        // A successful save stores its path under kEventFileKey.
        EXPECT_EQ(core::AccessCorePreferences().Get(kEventFileKey, ""), path);
        sheet.SaveActive();
        Settle();
        // The next save proposes that stored path.
        EXPECT_EQ(proposed, path);
        // Cancelled: the next proposal is the first one again.
        sheet.chooseFile = [](const std::string&) { return std::string(); };
        sheet.SaveActive();
        Settle();
        // Cancelling empties the stored path, so the following proposal is the default name again.
        EXPECT_EQ(core::AccessCorePreferences().Get(kEventFileKey, ""), "");
        sheet.ClearActive();
        // In a read-only sheet, ClearActive never reaches the clear hook.
        EXPECT_EQ(events.clears, 0);
    }
    // The sheet was destroyed at the closing brace above; the file is read from disk afterwards.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The whole log in the order it was loaded.
    const std::string text = bytes.str();
    // The file follows the load order, "failed" before "restored", while the list showed them
    // newest first.
    EXPECT_LT(text.find(",Utility power failed\r\n"), text.find(",Utility power restored\r\n")) << text;
    EXPECT_EQ(text.size() >= 2 ? text.substr(text.size() - 2) : text, "\r\n");
    EXPECT_EQ(host.busyRequests, 0);
    unlink(path.c_str());
    rmdir(folder);
}

TEST_F(LogSheetGuiTest, BatteryPageLoadsWhenShownAndClearReloads) {
    events.held = {LogEntry("03/01/24 08:00:00", "Utility power failed")};
    battery.held = {LogEntry("03/01/24 07:00:00", "Battery test passed")};
    // Two sets of calls give a battery tab as well. Not read-only, so Clear turns on once the
    // events page has loaded.
    LogSheet sheet({events.Calls(), battery.Calls()}, false, "Logs", host);
    sheet.resize(640, 420);
    sheet.show();
    ASSERT_EQ(sheet.tabs()->count(), 2);
    ASSERT_TRUE(AwaitLoaded(sheet, 0));
    EXPECT_TRUE(sheet.clearButton()->isEnabled());
    // A page is read only when it is first shown, so the battery list stays empty until its tab is
    // chosen.
    EXPECT_EQ(sheet.list(1)->rows().size(), 0u);  // not shown yet, not read

    sheet.tabs()->setCurrentIndex(1);
    // Switching to a page that is still loading turns Save off until that page has loaded.
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    ASSERT_TRUE(AwaitLoaded(sheet, 1));
    ASSERT_EQ(sheet.list(1)->rows().size(), 1u);
    EXPECT_EQ(sheet.list(1)->CellText(0, 1), "Battery test passed");
    console_test::KeepDialogPicture(sheet, "log_sheet_battery");

    std::string asked;
    // The battery page asks its own question before clearing; a false answer leaves the log alone.
    sheet.confirm = [&](const std::string& question) {
        asked = question;
        return false;
    };
    sheet.ClearActive();
    EXPECT_EQ(asked, LoadResString(ids::kBatteryLogClearQuestion));
    EXPECT_EQ(battery.clears, 0);
    sheet.confirm = [](const std::string&) { return true; };
    // Confirmed, the clear runs through the runner, so Settle is needed before the count is
    // checked. Clear stays off while the page reloads the one new entry, and the events log is
    // untouched.
    sheet.ClearActive();
    Settle();
    EXPECT_EQ(battery.clears, 1);
    EXPECT_FALSE(sheet.clearButton()->isEnabled());
    ASSERT_TRUE(AwaitLoaded(sheet, 1));
    ASSERT_EQ(sheet.list(1)->rows().size(), 1u);
    EXPECT_EQ(sheet.list(1)->CellText(0, 1), "The event log was cleared by a user");
    EXPECT_EQ(events.clears, 0);
}

TEST_F(LogSheetGuiTest, ExportDialogSavesEitherLogAndStaysOpen) {
    events.held = {LogEntry("03/01/24 08:00:00", "Utility power failed")};
    battery.held = {LogEntry("03/01/24 07:00:00", "Battery test passed")};
    char folder[] = "/tmp/qv_export_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    // Starts with no stored events path, so the first proposal is the default name.
    core::AccessCorePreferences().Set(kEventFileKey, "");
    for (bool batteryLog : {false, true}) {
        ExportDataDialog dialog(events.Calls(), battery.Calls(), batteryLog, host);
        dialog.show();
        // The battery choice is enabled only when the controller keeps that log. The savings
        // report is never enabled here, and the event log is checked first.
        EXPECT_EQ(dialog.choice(ExportDataDialog::kBatteryLog)->isEnabled(), batteryLog);
        EXPECT_FALSE(dialog.choice(ExportDataDialog::kSavingsReport)->isEnabled());
        EXPECT_TRUE(dialog.choice(ExportDataDialog::kEventLog)->isChecked());
        std::vector<std::string> proposals;
        std::vector<std::string> messages;
        dialog.chooseFile = [&](const std::string& proposal) {
            proposals.push_back(proposal);
            // The first chosen path is e.csv and every later one b.csv.
            return dir + (proposals.size() == 1 ? "/e.csv" : "/b.csv");
        };
        dialog.showMessage = [&](const std::string& text, bool) { messages.push_back(text); };
        dialog.Export();
        Settle();
        // In the first round only the default proposal is checked. Its export still saves to e.csv
        // and stores that path for the second round.
        if (!batteryLog) {
            ASSERT_EQ(proposals.size(), 1u);
            const std::string name = "/Events.csv";
            EXPECT_EQ(proposals[0].substr(proposals[0].size() - name.size()), name) << proposals[0];
            continue;
        }
        dialog.choice(ExportDataDialog::kBatteryLog)->setChecked(true);
        dialog.Export();
        Settle();
        // Both exports leave the dialog open, each with its own message.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(messages.size(), 2u);
        EXPECT_EQ(proposals.size(), 2u);
        // The second round's events export proposes the path stored by the first round.
        EXPECT_EQ(proposals[0], dir + "/e.csv");  // the path chosen last time
        std::ifstream in(dir + "/b.csv", std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        EXPECT_NE(bytes.str().find(",Battery test passed\r\n"), std::string::npos) << bytes.str();
        console_test::KeepDialogPicture(dialog, "export_data");
    }
    // Clears both stored paths so later suites do not see this test's files.
    core::AccessCorePreferences().Set(kEventFileKey, "");
    core::AccessCorePreferences().Set(kBatteryFileKey, "");
    unlink((dir + "/e.csv").c_str());
    unlink((dir + "/b.csv").c_str());
    rmdir(folder);
}

}  // namespace
