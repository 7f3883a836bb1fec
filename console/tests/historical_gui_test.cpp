// The historical view offscreen: the months placed by the view's width and
// height, the colours of marked days and the frames of days with several
// categories probed in the rendered pixels, the filter boxes repainting,
// the scan and frame timers running on the event loop, the sheet command
// disabled while there is no sheet, and the offline picture.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <functional>

#include "console/app/gui_routines_qt.h"
#include "console/app/main_frame.h"
#include "console/views/hist_month_view.h"
#include "console/views/historical_view.h"
#include "console/views/main_views_view.h"
#include "console_test_helpers.h"
#include "core/objects/preferences.h"
#include "platform/temp_dir.h"

namespace {

using namespace console;
using console_test::FakeHistorySource;
using console_test::HeldExecutor;
using console_test::ScriptedConnector;

// The view is sized like the main frame's view area, and the layout expectations below are worked
// out from these two values.
constexpr int kWidth = kFrameWidth;
constexpr int kHeight = kMainViewHeight;

// Each test builds a new document, preferences file, fake log source and view. The one
// QApplication is shared by the whole suite.
class HistoricalViewTest : public ::testing::Test {
protected:
    // The offscreen platform is set before QApplication is constructed, so no display is needed.
    // argc and argv are static because QApplication keeps references to them for as long as it
    // lives.
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "console_historical_gui_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        std::string error;
        // The console strings are loaded once, after the application exists. Any view text that
        // depends on them is there for every test.
        ASSERT_TRUE(LoadConsoleStrings(&error)) << error;
    }
    // The application is destroyed only after every test's view has been destroyed with its
    // fixture.
    static void TearDownTestSuite() { app_.reset(); }

    HistoricalViewTest() {
        // The memory outlives the view and carries its displayed year, so it is reset first.
        // Otherwise a test that moves to 2025 would start the next test's calendar in 2025.
        HistoricalViewWidget::Memory() = HistoricalMemory{2024, 0};
        // By now every member has been initialised, because the constructor body runs after all of
        // them, so preferences_ and document_ are ready to pass in.
        view_ = std::make_unique<HistoricalViewWidget>(document_, preferences_.get(), MainViewWidget::kTop, nullptr);
        view_->resize(kWidth, kHeight);
        // The fake source is attached before anything shows the view. Every log read and every
        // count of opens then goes through it.
        view_->UseSource(&source_);
    }

    // The held executor runs first, so the results it posts are in the queue before it is drained.
    // Run-task messages execute their task, core notifications go to the document, and Qt's own
    // events are processed last.
    void Settle() {
        executor_.RunAll();
        queue_.Drain([&](const PostedMessage& m) {
            if (m.id == msg::kRunTask) m.task();
            else if (m.id == msg::kCoreNotification) document_.HandleNotification(m);
        });
        QApplication::processEvents();
    }
    void Connect() {
        // The scripted outcome is queued before Start so that the document's first connection
        // attempt succeeds.
        connector_.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5"));
        document_.Start();
        Settle();
        // The view is shown only after the connection has settled, so it first appears already
        // connected.
        view_->show();
        Settle();
    }
    // Runs the event loop, the worker's readings and their results until
    // done() or the bound passes.
    bool WaitFor(const std::function<bool()>& done, int milliseconds = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > milliseconds) return false;
            // Each pass gives the event loop at most 20 ms, which lets the view's real timers
            // fire, then settles the work they started.
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            Settle();
        }
        return true;
    }
    QImage Render() {
        // The image is filled with magenta first, so any pixel the view leaves unpainted stands
        // out. Pixels are masked to 0xFFFFFF wherever they are compared, to drop the alpha byte.
        QImage image(view_->size(), QImage::Format_RGB32);
        image.fill(Qt::magenta);
        view_->render(&image);
        return image;
    }
    // The colour shown inside a day's cell, clear of its number and frame.
    QRgb DayPixel(const QImage& image, int month, int day) const {
        // Months are numbered from 1 here and indexed from 0 in the view, so month 3 is month(2).
        // DayCell is in the month widget's coordinates and is shifted by the widget's position
        // into the view's.
        HistMonthWidget* widget = view_->month(month - 1);
        const QPoint at = widget->geometry().topLeft() + widget->DayCell(day).topLeft();
        return image.pixel(at) & 0xFFFFFF;
    }
    // Whether the frame's left edge is drawn black at the cell's middle.
    bool Framed(const QImage& image, int month, int day) const {
        HistMonthWidget* widget = view_->month(month - 1);
        // FrameRect takes a zero-based day index, and its coordinates are relative to the month
        // widget. A frame counts as drawn if either the column just left of its edge or the edge
        // column itself is black at mid-height.
        const CellRect frame = view_->presenter().Month(month - 1).FrameRect(day - 1);
        const QPoint origin = widget->geometry().topLeft();
        const int y = origin.y() + (frame.top + frame.bottom) / 2;
        for (int x : {frame.left - 1, frame.left}) {
            if ((image.pixel(origin.x() + x, y) & 0xFFFFFF) == 0) return true;
        }
        return false;
    }
    bool Scanned() const {
        // This holds only once a reading has opened the log, nothing is in flight, and the scan
        // timer has stopped.
        return source_.opens > 0 && !view_->presenter().ScanInFlight() &&
               !view_->TimerRunning(HistoricalPresenter::kScanTimer);
    }
    // This is also true if the frames timer was never started.
    bool FramesDrawn() const { return !view_->TimerRunning(HistoricalPresenter::kFramesTimer); }

    static std::unique_ptr<QApplication> app_;
    platform::TempDir dir_;
    // The preferences live in a temporary directory, so a filter changed by one test does not
    // persist into later runs.
    std::unique_ptr<core::QVPreferences> preferences_ = core::QVPreferences::OpenFile(dir_.file("Preferences.txt"));
    AppState state_;
    PostedMessageQueue queue_;
    ScriptedConnector connector_;
    HeldExecutor executor_;
    // The document is declared after the state, queue, connector and executor it is built from, so
    // those are constructed first.
    QuorvexCoreMgr document_{state_, queue_, connector_, executor_.executor()};
    FakeHistorySource source_;
    std::unique_ptr<HistoricalViewWidget> view_;
};

std::unique_ptr<QApplication> HistoricalViewTest::app_;

// Without Connect the document never starts. The view shows its picture colour at (20, 100), hides
// all 12 months and never opens the log.
TEST_F(HistoricalViewTest, OfflineItShowsItsPictureAndNoMonths) {
    view_->show();
    Settle();
    const QImage image = Render();
    EXPECT_EQ(image.pixel(20, 100) & 0xFFFFFF, 0x203040u);
    for (int k = 0; k < 12; ++k) EXPECT_FALSE(view_->month(k)->isVisible());
    EXPECT_EQ(source_.opens, 0);
}

TEST_F(HistoricalViewTest, MonthsFollowTheLayoutOfTheViewsSize) {
    Connect();
    // t is the band above the months. Each month is mw wide and mh + 6 tall, with a 5-pixel gap
    // between columns and between rows, and the first row starts at t + 7. For example, column 2
    // starts at x = 2 * (5 + mw) + 5.
    const int t = kHeight / 10;
    const int mh = kWidth / 7;
    const int mw = kWidth / 7 + 16;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            const QRect expected((5 + mw) * c + 5, t + (5 + mh + 6) * r + 7, mw, mh + 6);
            EXPECT_EQ(view_->month(4 * r + c)->geometry(), expected) << r << "," << c;
            EXPECT_TRUE(view_->month(4 * r + c)->isVisible());
        }
    }
    // x0 is 78 pixels left of the fourth column's right edge. The 50-wide year box sits there, the
    // previous button 28 pixels to its left, and the next button 3 pixels past its right edge.
    const int x0 = (5 + mw) * 4 - 78;
    EXPECT_EQ(view_->yearBox()->geometry(), QRect(x0, t / 2 + 5, 50, 20));
    EXPECT_EQ(view_->yearBox()->text(), QStringLiteral("2024"));
    EXPECT_TRUE(view_->yearBox()->isReadOnly());
    EXPECT_EQ(view_->previousYearButton()->geometry().left(), x0 - 28);
    EXPECT_EQ(view_->nextYearButton()->geometry().left(), x0 + 53);
    // The legend's squares in the categories' colours, the view grey.
    const QImage image = Render();
    for (int row = 0; row < kCategoryCount; ++row) {
        EXPECT_EQ(image.pixel(view_->LegendSquare(row).center()) & 0xFFFFFF, CategoryColour(row)) << row;
    }
    // The bottom-right corner, clear of every month and control, shows the view's background.
    EXPECT_EQ(image.pixel(kWidth - 2, kHeight - 2) & 0xFFFFFF, 0xC0C0C0u);
}

TEST_F(HistoricalViewTest, ScannedDaysAreColouredFramedAndFilteredOnTheTimers) {
    // From the category table, 18 falls in row 2, 20 in row 5, 24 in row 1, 14 in row 4 and 10 in
    // row 7, while 21 and 25 fall in no row. A 2025 record must leave the 2024 calendar untouched.
    source_.Add(18, "03/05/24 10:00:00");  // a power anomaly and
    source_.Add(20, "03/05/24 11:00:00");  // lost communication, back the same day
    source_.Add(21, "03/05/24 11:30:00");
    source_.Add(24, "07/30/24 10:00:00");  // on battery for days
    source_.Add(14, "07/30/24 10:01:00");
    source_.Add(25, "08/02/24 10:00:00");
    source_.Add(10, "11/12/24 10:00:00");
    source_.Add(10, "03/01/25 10:00:00");  // next year
    Connect();
    ASSERT_TRUE(WaitFor([&] { return Scanned(); })) << "the scan timer runs";
    // A finished scan arms the periodic rescan.
    EXPECT_TRUE(view_->TimerRunning(HistoricalPresenter::kRescanTimer));
    ASSERT_TRUE(WaitFor([&] { return FramesDrawn(); })) << "the frames timer runs";
    QImage image = Render();
    // 5 March carries rows 2 and 5 (the span from 20 to 21). The lower row's colour wins, and
    // having two categories earns a frame.
    EXPECT_EQ(DayPixel(image, 3, 5), CategoryColour(2));
    EXPECT_TRUE(Framed(image, 3, 5));
    EXPECT_EQ(DayPixel(image, 3, 6), kNeutralDayColour);
    EXPECT_FALSE(Framed(image, 3, 6));
    // The battery gap runs from 30 July to the 25 on 2 August, across the month end. 30 July also
    // carries row 4 from event 14, but row 1 is lower, so row 1's colour is shown.
    for (int day : {30, 31}) EXPECT_EQ(DayPixel(image, 7, day), CategoryColour(1)) << day;
    for (int day : {1, 2}) EXPECT_EQ(DayPixel(image, 8, day), CategoryColour(1)) << day;
    EXPECT_EQ(DayPixel(image, 8, 3), kNeutralDayColour);
    EXPECT_EQ(DayPixel(image, 11, 12), CategoryColour(7));
    EXPECT_EQ(DayPixel(image, 3, 1), kNeutralDayColour);

    // Clearing the anomaly's box shows the other category, unframed, without
    // a new scan.
    const int opens = source_.opens;
    // Clicking the box unchecks row 2, so 5 March repaints at once in row 5's colour. Its frame
    // disappears only after the frames timer has run again.
    view_->filterBox(2)->click();
    image = Render();
    EXPECT_EQ(DayPixel(image, 3, 5), CategoryColour(5));
    ASSERT_TRUE(WaitFor([&] { return FramesDrawn(); }));
    EXPECT_FALSE(Framed(Render(), 3, 5));
    EXPECT_EQ(source_.opens, opens);
    EXPECT_FALSE(view_->presenter().FilterChecked(2));
    // Checking the box again restores both the row 2 colour and the frame.
    view_->filterBox(2)->click();
    ASSERT_TRUE(WaitFor([&] { return FramesDrawn(); }));
    image = Render();
    EXPECT_EQ(DayPixel(image, 3, 5), CategoryColour(2));
    EXPECT_TRUE(Framed(image, 3, 5));
}

TEST_F(HistoricalViewTest, TheYearButtonsMoveTheCalendarAndScanAgain) {
    source_.Add(10, "11/12/24 10:00:00");
    source_.Add(10, "03/01/25 10:00:00");
    Connect();
    ASSERT_TRUE(WaitFor([&] { return Scanned(); }));
    // The year box and the months switch to 2025 at once, before the rescan finishes.
    view_->nextYearButton()->click();
    EXPECT_EQ(view_->yearBox()->text(), QStringLiteral("2025"));
    EXPECT_EQ(view_->presenter().Month(2).year(), 2025);
    // A finished rescan is waited for here without counting opens, because the first scan has
    // already raised that count.
    ASSERT_TRUE(WaitFor([&] {
        return !view_->TimerRunning(HistoricalPresenter::kScanTimer) && !view_->presenter().ScanInFlight();
    }));
    const QImage image = Render();
    // In 2025, 1 March shows event 10's row 7, and the 2024 mark on 12 November is gone.
    EXPECT_EQ(DayPixel(image, 3, 1), CategoryColour(7));
    EXPECT_EQ(DayPixel(image, 11, 12), kNeutralDayColour);
    view_->previousYearButton()->click();
    EXPECT_EQ(view_->yearBox()->text(), QStringLiteral("2024"));
}

TEST_F(HistoricalViewTest, ADayClickSelectsItAndOpensTheSheetOnlyOnceItExists) {
    Connect();
    ASSERT_TRUE(WaitFor([&] { return Scanned(); }));
    // No openSheet callback is set yet, so the sheet command stays disabled.
    EXPECT_FALSE(view_->sheetButton()->isEnabled());
    HistMonthWidget* june = view_->month(5);
    auto click = [&](int day) {
        const QPointF at = june->DayCell(day).center();
        // The press goes to the June widget at the centre of the day's cell, and sendEvent
        // delivers it synchronously.
        QMouseEvent press(QEvent::MouseButtonPress, at, june->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(june, &press);
        QApplication::processEvents();
    };
    // Without a sheet, a click only selects the day.
    click(17);
    EXPECT_EQ(view_->presenter().Month(5).SelectedDay(), 17);
    std::vector<std::array<int, 4>> opened;
    view_->presenter().openSheet = [&](int y, int m, int d, int page) { opened.push_back({y, m, d, page}); };
    // The button is checked again only after this update; setting the callback alone is not relied
    // upon to enable it.
    view_->OnUpdate(hint::kUpsStatus);
    EXPECT_TRUE(view_->sheetButton()->isEnabled());
    click(20);
    ASSERT_TRUE(WaitFor([&] { return !opened.empty(); }));
    // The month is passed from 1, so June is 6, and the page is the day page.
    const std::array<int, 4> expected = {2024, 6, 20, HistoricalPresenter::kSheetDayPage};
    EXPECT_EQ(opened.front(), expected);
}

TEST_F(HistoricalViewTest, ALostControllerHidesTheControlsUntilItIsBack) {
    Connect();
    ASSERT_TRUE(WaitFor([&] { return Scanned(); }));
    // A lost controller hides the months and the sheet button and brings the picture back.
    document_.UpdateAllViews(hint::kControllerLost);
    EXPECT_FALSE(view_->month(0)->isVisible());
    EXPECT_FALSE(view_->sheetButton()->isVisible());
    EXPECT_EQ(Render().pixel(20, 100) & 0xFFFFFF, 0x203040u);
    const int opens = source_.opens;
    document_.UpdateAllViews(hint::kConnected);
    EXPECT_TRUE(view_->month(0)->isVisible());
    ASSERT_TRUE(WaitFor([&] { return source_.opens > opens; })) << "a new connection reopens the log";
}

}  // namespace
