// The power graph window offscreen over a scripted meter log: it opens on
// seven days and rebuilds from the whole log a worker fetches; a failed
// opening closes it without a worker; refusals of the fetch or the clear
// are shown and lose nothing; closing while the worker fetches cancels
// core's loop and keeps the window until the worker is done; Clear answered
// OK empties every page; the stored settings, copy and save as bitmap, and
// the legend panel.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "console/controls/colorref_qt.h"
#include "console/dialogs/power_graph_dialog_qt.h"
#include "console_gui_test_helpers.h"
#include "core/client/exceptions.h"
#include "core/objects/preferences.h"
#include "platform/temp_dir.h"

namespace power_graph_dialog_test {

using namespace console;

// A fixed "now", so the expected fetch ranges and record times are exact numbers.
constexpr std::time_t kGraphNow = 1'760'000'000;
constexpr long kDay = 86400;

// Puts volts into the voltage fields and volts plus 10 or 20 into others. Each flag becomes 0 or
// 1: failure marks a power failure and offLine marks a record where logging was turned off.
core::QVMeterLogRecord GraphRecord(long time, long volts, bool failure = false, bool offLine = false) {
    core::QVMeterLogRecord record(time, volts, volts, 54, 50, 40, volts + 10, volts + 10, 50, volts + 20, volts + 20,
                                  60);
    record.inPowerFailure = failure ? 1 : 0;
    record.logTurnedOff = offLine ? 1 : 0;
    return record;
}

// What the service's meter log answers: a week, then the whole log, each
// whole-log fetch served in blocks that stop after a cancel.
struct ScriptedGraphLog {
    // week answers the opening fetch and whole answers the fetch from time 0.
    std::vector<core::QVMeterLogRecord> week;
    std::vector<core::QVMeterLogRecord> whole;
    // A whole-log fetch runs up to wholeBlocks blocks of blockMs each, which lets a test keep the
    // worker busy long enough to close the window during the fetch.
    int wholeBlocks = 1;
    int blockMs = 0;
    // When set, each of these is called inside the matching call and may throw, which makes that
    // call fail.
    std::function<void()> failOpening;
    std::function<void()> failWhole;
    std::function<void()> failClear;

    // These atomics are written on the worker's thread and read by the test's thread.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> wholeStarted{false};
    std::atomic<int> blocksAfterCancel{0};
    std::atomic<int> clears{0};
    std::mutex mutex;
    // The (from, to) of each fetch in call order, kept under mutex.
    std::vector<std::pair<long, long>> ranges;

    PowerGraphCalls Calls() {
        PowerGraphCalls calls;
        calls.inputPhases = [] { return 3; };
        calls.outputPhases = [] { return 3; };
        calls.now = [] { return kGraphNow; };
        calls.events = [] { return std::vector<core::CompressLogDataType>{}; };
        calls.cancel = [this](bool cancel) { cancelled.store(cancel); };
        calls.fetch = [this](long from, long to) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ranges.emplace_back(from, to);
            }
            // A nonzero from can only be the opening seven-day fetch.
            if (from != 0) {
                if (failOpening) failOpening();
                return week;
            }
            cancelled.store(false);  // a new fetch forgets an earlier cancel
            wholeStarted.store(true);
            // Sleeps one block at a time and stops at the first check that sees the cancel flag.
            for (int block = 0; block < wholeBlocks && !cancelled.load(); ++block) {
                std::this_thread::sleep_for(std::chrono::milliseconds(blockMs));
                // Counts a block that finished after the cancel; the close test allows at most
                // one.
                if (cancelled.load()) blocksAfterCancel.fetch_add(1);
            }
            // The throw comes after the blocks, so a refused whole fetch returns nothing.
            if (failWhole) failWhole();
            return whole;
        };
        calls.clear = [this] {
            // The throw comes before the count and the clearing, so a refused clear leaves clears
            // at 0 and both logs unchanged.
            if (failClear) failClear();
            clears.fetch_add(1);
            week.clear();
            whole.clear();
        };
        return calls;
    }
    size_t FetchCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return ranges.size();
    }
};

class PowerGraphDialogGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("power_graph_dialog_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    void SetUp() override {
        // Seven daily records ending at kGraphNow for the opening load, and 31 for the whole log.
        for (int day = 6; day >= 0; --day) log.week.push_back(GraphRecord(kGraphNow - day * kDay, 230));
        for (int day = 30; day >= 0; --day) log.whole.push_back(GraphRecord(kGraphNow - day * kDay, 230));
    }
    std::unique_ptr<PowerGraphDialog> Open() {
        auto dialog = std::make_unique<PowerGraphDialog>(log.Calls(), host);
        // Warnings and the question are routed to the fixture, so nothing waits on a modal box;
        // confirm answers with answer.
        dialog->showWarning = [this](const std::string& text) { warnings.push_back(text); };
        dialog->confirm = [this](const std::string&) { return answer; };
        dialog->show();
        // The seven days' answer comes back as a posted task.
        PowerGraphDialog& shown = *dialog;
        // Either outcome ends the wait: pages built, or the window hidden after a failed opening.
        console_test::RunUntil([&] { return shown.pagesBuilt() || !shown.isVisible(); });
        return dialog;
    }
    static bool Settled(PowerGraphDialog& dialog) {
        // Returns whether the whole log loaded or the window hid before RunUntil gave up.
        return console_test::RunUntil([&] { return dialog.wholeLogLoaded() || !dialog.isVisible(); });
    }
    static size_t Points(PowerGraphDialog& dialog, int page) {
        return static_cast<size_t>(dialog.page(page)->graph().Times().GetCount());
    }
    static std::unique_ptr<QApplication> app_;
    DialogHost host;  // calls inline
    ScriptedGraphLog log;
    std::vector<std::string> warnings;
    bool answer = true;
};
std::unique_ptr<QApplication> PowerGraphDialogGuiTest::app_;

TEST_F(PowerGraphDialogGuiTest, OpensOnSevenDaysThenRebuildsFromTheWholeLog) {
    auto dialog = Open();
    ASSERT_TRUE(dialog->pagesBuilt());
    ASSERT_EQ(log.FetchCount(), 1u);
    // 604800 is 7 × 86400, the seven days before kGraphNow.
    EXPECT_EQ(log.ranges[0], std::make_pair(static_cast<long>(kGraphNow) - 604800L, static_cast<long>(kGraphNow)));
    EXPECT_EQ(dialog->tabs()->count(), PowerGraphDialog::kPageCount);
    // n records give 2n - 1 time points, so the seven-day records give 13.
    EXPECT_EQ(Points(*dialog, 0), 2 * log.week.size() - 1);
    EXPECT_FALSE(dialog->clearButton()->isEnabled()) << "no clear while the worker may fetch";
    ASSERT_TRUE(Settled(*dialog));
    // The second fetch, the worker's, covers everything from 0.
    EXPECT_EQ(log.ranges[1], std::make_pair(0L, static_cast<long>(kGraphNow)));
    for (int page = 0; page < PowerGraphDialog::kPageCount; ++page) {
        EXPECT_EQ(Points(*dialog, page), 2 * log.whole.size() - 1) << page;
    }
    EXPECT_TRUE(dialog->clearButton()->isEnabled());
    EXPECT_EQ(host.busyRequests, 0);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(PowerGraphDialogGuiTest, NoAnswerToTheOpeningLoadWarnsAndClosesWithoutAWorker) {
    // The opening fetch throws, so the window should warn, hide and never start the worker.
    log.failOpening = [] { throw core::ExceptionCommunicationsError(); };
    auto dialog = Open();
    ASSERT_TRUE(console_test::RunUntil([&] { return !dialog->isVisible(); }));
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_FALSE(dialog->workerStarted());
    EXPECT_FALSE(dialog->pagesBuilt());
    EXPECT_EQ(log.FetchCount(), 1u);
}

TEST_F(PowerGraphDialogGuiTest, RefusalsOfTheFetchAndTheClearAreShownAndLoseNothing) {
    for (int result : {1, 3, 7, 8, 11}) {
        SCOPED_TRACE(result);
        warnings.clear();
        // Each result code is used for a refused whole fetch and for a refused clear.
        log.failWhole = [result] { throw core::ExceptionRefused(result, 149); };
        log.failClear = [result] { throw core::ExceptionRefused(result, 91); };
        auto dialog = Open();
        // The whole fetch's warning comes first, and the clear button is only enabled after that.
        ASSERT_TRUE(console_test::RunUntil([&] { return !warnings.empty(); }));
        ASSERT_TRUE(console_test::RunUntil([&] { return dialog->clearButton()->isEnabled(); }));
        EXPECT_EQ(warnings.size(), 1u) << "the failed fetch warns once";
        EXPECT_FALSE(dialog->wholeLogLoaded());
        EXPECT_EQ(Points(*dialog, 1), 2 * log.week.size() - 1) << "the seven days stay";
        // Clear is refused: a second warning, no clear counted, and the seven days stay on the
        // page.
        dialog->OnClearLog();
        ASSERT_TRUE(console_test::RunUntil([&] { return warnings.size() == 2; }));
        EXPECT_EQ(log.clears.load(), 0);
        EXPECT_EQ(Points(*dialog, 1), 2 * log.week.size() - 1) << "nothing cleared";
        dialog->reject();
        EXPECT_FALSE(dialog->isVisible());
    }
}

TEST_F(PowerGraphDialogGuiTest, ClosingDuringTheWholeLogFetchStopsCoreAndWaitsForTheWorker) {
    // 200 blocks of 100 ms keep the worker fetching for up to 20 s, long past the close.
    log.wholeBlocks = 200;
    log.blockMs = 100;
    auto dialog = Open();
    ASSERT_TRUE(console_test::RunUntil([&] { return log.wholeStarted.load(); }));
    dialog->reject();
    // The close has already passed the cancel to core through calls.cancel.
    EXPECT_TRUE(log.cancelled.load());
    // The closing wait window stays until the worker reports done.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->findChild<WaitDialog*>(), nullptr);
    dialog->reject();  // a second close changes nothing
    // Up to 5 s for the worker to see the cancel and the window to hide.
    ASSERT_TRUE(console_test::RunUntil([&] { return !dialog->isVisible(); }, 5000));
    EXPECT_LE(log.blocksAfterCancel.load(), 1) << "core stops after its current request";
    EXPECT_EQ(dialog->findChild<WaitDialog*>(), nullptr);
    EXPECT_FALSE(dialog->wholeLogLoaded());
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(host.busyRequests, 0);
}

TEST_F(PowerGraphDialogGuiTest, ClosingDuringTheFirstHalfSecondFetchesNothing) {
    auto dialog = Open();
    ASSERT_TRUE(dialog->pagesBuilt());
    dialog->reject();
    EXPECT_FALSE(dialog->isVisible());
    // Waits past the worker's start delay so that a start after the close would show up here.
    console_test::RunUntil([] { return false; }, PowerGraphDialog::kStartFetchMs + 200);
    EXPECT_FALSE(dialog->workerStarted());
    EXPECT_EQ(log.FetchCount(), 1u);
    // Each page stored its range.
    EXPECT_EQ(core::AccessCorePreferences().Get("kUiPowerGraphInputMax", ""),
              std::to_string(dialog->page(0)->range().Max().position));
}

TEST_F(PowerGraphDialogGuiTest, ClearAnsweredOkEmptiesEveryPageAndCancelChangesNothing) {
    auto dialog = Open();
    ASSERT_TRUE(Settled(*dialog));
    // confirm answers false, so OnClearLog must not reach calls.clear.
    answer = false;
    dialog->OnClearLog();
    EXPECT_EQ(log.clears.load(), 0);
    EXPECT_EQ(Points(*dialog, 2), 2 * log.whole.size() - 1);
    answer = true;
    dialog->OnClearLog();
    // Clear runs asynchronously: the wait ends once the clear is counted and the last page is down
    // to its one point.
    ASSERT_TRUE(console_test::RunUntil([&] { return log.clears.load() == 1 && Points(*dialog, 4) == 1; }));
    for (int page = 0; page < PowerGraphDialog::kPageCount; ++page) {
        const ChartSeries& line = *dialog->page(page)->graph().Series(kGraphPhase1);
        ASSERT_EQ(line.GetCount(), 1) << page;
        EXPECT_EQ(line.values()[0], -1.0) << "the empty graph's single point";
    }
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(dialog->clearButton()->isEnabled());
}

TEST_F(PowerGraphDialogGuiTest, StoredSettingsApplyToEveryPageAndATabChangeStoresThemAgain) {
    core::QVPreferences& preferences = core::AccessCorePreferences();
    // Stored before Open so that the pages are built with them.
    preferences.Set("kUiPowerGraphScale", "7");
    preferences.Set("kUiPowerGraphPenSize", "3");
    preferences.Set("kUiPowerGraphShowACFail", "0");
    auto dialog = Open();
    ASSERT_TRUE(dialog->pagesBuilt());
    // Stored scale 7 has no entry in the list, yet every graph uses kScaleWeeks.
    EXPECT_EQ(dialog->scaleList()->currentIndex(), -1);
    EXPECT_EQ(dialog->penList()->currentIndex(), 3);
    EXPECT_FALSE(dialog->failuresBox()->isChecked());
    for (int page = 0; page < PowerGraphDialog::kPageCount; ++page) {
        PowerGraph& graph = dialog->page(page)->graph();
        EXPECT_EQ(graph.ScaleCode(), kScaleWeeks);
        // Pen size 3 shows as list index 3 and as a line size of 4.
        EXPECT_EQ(graph.Series(kGraphPhase3)->GetSize(), 4);
        EXPECT_FALSE(graph.Series(kGraphFailures)->IsVisible());
    }
    dialog->scaleList()->setCurrentIndex(0);
    dialog->OnScaleChange();
    EXPECT_EQ(preferences.Get("kUiPowerGraphScale", ""), "0");
    // Changed behind the dialog's back; the tab change below must write the dialog's own values
    // over them.
    preferences.Set("kUiPowerGraphPenSize", "1");
    preferences.Set("kUiPowerGraphShowACFail", "1");
    // The other page follows the scroll position of the page left.
    dialog->page(0)->graph().OnKey(GraphKey::Home);
    const int position = dialog->page(0)->graph().WindowStart();
    dialog->tabs()->setCurrentIndex(2);
    EXPECT_EQ(preferences.Get("kUiPowerGraphPenSize", ""), "3");
    EXPECT_EQ(preferences.Get("kUiPowerGraphShowACFail", ""), "0");
    EXPECT_EQ(preferences.Get("kUiPowerGraphScale", ""), "0");
    // Page 2 takes page 0's scroll position only once its pending auto scroll is done.
    ASSERT_TRUE(console_test::RunUntil([&] { return !dialog->page(2)->graph().AutoScrollPending(); }));
    EXPECT_EQ(dialog->page(2)->graph().WindowStart(), position);
    // Defaults store pen 1 and failures shown again, and put the page shown on the hours scale.
    dialog->OnDefaults();
    EXPECT_EQ(preferences.Get("kUiPowerGraphPenSize", ""), "1");
    EXPECT_EQ(preferences.Get("kUiPowerGraphShowACFail", ""), "1");
    EXPECT_EQ(dialog->page(2)->graph().ScaleCode(), kScaleHours);
    dialog->reject();
    console_test::RunUntil([&] { return !dialog->isVisible(); });
}

TEST_F(PowerGraphDialogGuiTest, ThePageShownIsCopiedAndSavedAsABitmap) {
    auto dialog = Open();
    ASSERT_TRUE(Settled(*dialog));
    dialog->tabs()->setCurrentIndex(3);
    QApplication::clipboard()->clear();
    dialog->CopyToClipboard();
    const QImage copied = QApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), dialog->page(3)->graphWidget()->size());
    platform::TempDir folder;
    const std::string path = folder.path() + "/graph.bmp";
    dialog->chooseFile = [&] { return path; };
    dialog->SaveAsBitmap();
    QImage saved;
    ASSERT_TRUE(saved.load(QString::fromStdString(path), "BMP"));
    EXPECT_EQ(saved.size(), copied.size());
    EXPECT_TRUE(warnings.empty());
    // The folder does not exist, so the write fails and one warning is added.
    dialog->chooseFile = [&] { return folder.path() + "/missing/graph.bmp"; };
    dialog->SaveAsBitmap();
    EXPECT_EQ(warnings.size(), 1u) << "a file that cannot be written is reported";
    // An empty path is treated as a cancelled box.
    dialog->chooseFile = [] { return std::string(); };
    dialog->SaveAsBitmap();
    EXPECT_EQ(warnings.size(), 1u) << "a cancelled box writes nothing";
    dialog->reject();
}

// Each page of a three-phase log drawn, and the legend panel while the
// mouse rests on its tab.
TEST_F(PowerGraphDialogGuiTest, EveryPageDrawsItsFixtureAndTheLegendOpensOnHover) {
    log.whole.clear();
    // Twelve records 600 s apart; the last is 600 s before kGraphNow.
    const long first = kGraphNow - 12 * 600;
    for (int i = 0; i < 12; ++i) {
        // Records 2 and 3 are in power failure; records 8 and 9 have logging turned off.
        log.whole.push_back(GraphRecord(first + 600L * i, 200, i >= 2 && i <= 3, i >= 8 && i <= 9));
    }
    QDir().mkpath(QString::fromUtf8(QV_BUILD_DIR) + "/console_shots/dialogs");
    core::AccessCorePreferences().Set("kUiPowerGraphScale", "0");
    core::AccessCorePreferences().Set("kUiPowerGraphShowACFail", "1");
    auto dialog = Open();
    dialog->resize(900, 620);
    ASSERT_TRUE(Settled(*dialog));
    const auto at = [&](int record) { return static_cast<double>(first + 600L * record); };
    for (int index = 0; index < PowerGraphDialog::kPageCount; ++index) {
        SCOPED_TRACE(index);
        dialog->tabs()->setCurrentIndex(index);
        ASSERT_TRUE(console_test::RunUntil([&] { return dialog->page(index)->graph().ScrollReady(); }));
        PowerGraph& graph = dialog->page(index)->graph();
        graph.OnKey(GraphKey::Home);
        const QImage image = dialog->PagePicture(index);
        const QString shot = QStringLiteral("/console_shots/dialogs/power_graph_page_%1.png").arg(index);
        EXPECT_TRUE(image.save(QString::fromUtf8(QV_BUILD_DIR) + shot));
        // Four pixels under the plot's top edge, inside the plotted area.
        const int top = graph.PlotArea().top + 4;
        // Halfway between records 2 and 4, a point inside the failure span.
        const int failureX = (graph.TimeX(at(2)) + graph.TimeX(at(4))) / 2;
        // Halfway between records 8 and 10, a point inside the turned-off span.
        const int gapX = (graph.TimeX(at(8)) + graph.TimeX(at(10))) / 2;
        EXPECT_EQ(image.pixelColor(failureX, top), QtColour(kGraphFailureColour));
        EXPECT_EQ(image.pixelColor(gapX, top), QtColour(kGraphNoDataColour));
    }
    dialog->tabs()->setCurrentIndex(1);
    dialog->activateWindow();
    // The hover is sent only after the window is active.
    ASSERT_TRUE(console_test::RunUntil([&] { return dialog->isActiveWindow(); }));
    PowerGraphPage& page = *dialog->page(1);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(page.legendTab(), &enter);
    ASSERT_TRUE(page.legendPanel()->isVisible());
    const QImage shown = page.grab().toImage();
    const QPoint panel = page.legendPanel()->pos();
    // The grabbed image can be larger than the widget by the device pixel ratio, so logical points
    // are scaled before reading a pixel.
    const qreal ratio = shown.devicePixelRatio();
    const auto probe = [&](int column, int row) {
        const QPoint at = panel + page.legendPanel()->SwatchCentre(column, row);
        return shown.pixelColor(static_cast<int>(at.x() * ratio), static_cast<int>(at.y() * ratio));
    };
    EXPECT_EQ(probe(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(probe(0, 1), QColor(200, 200, 200));
    EXPECT_EQ(probe(1, 1), QColor(0, 0, 0));
    EXPECT_EQ(probe(2, 0), QColor(130, 0, 255));
    EXPECT_EQ(probe(2, 1), QColor(255, 175, 0));
    EXPECT_TRUE(shown.save(QString::fromUtf8(QV_BUILD_DIR) + "/console_shots/dialogs/power_graph_legend.png"));
    QEvent leave(QEvent::Leave);
    // Leaving the tab hides the panel again.
    QApplication::sendEvent(page.legendTab(), &leave);
    EXPECT_FALSE(page.legendPanel()->isVisible());
    dialog->reject();
}

}  // namespace power_graph_dialog_test
