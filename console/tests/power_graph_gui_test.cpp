// A three-phase output page of the power graph drawn offscreen: pixels at
// computed points show the red power-failure span, the grey span where
// nothing was logged, the black, violet and orange phase lines and a dashed
// run along the top edge where phase 3 leaves the range.

#include <gtest/gtest.h>

#include <QDir>
#include <QScrollBar>
#include <QKeyEvent>
#include <memory>

#include "console/controls/chart_qt.h"
#include "console/controls/colorref_qt.h"
#include "console/controls/power_graph_qt.h"
#include "console/dialogs/power_graph_pages.h"
#include "console_gui_test_helpers.h"

namespace {

using namespace console;

// Time of the first record in seconds; records are 600 s apart, so record i lies at kGuiFirst +
// 600 * i.
constexpr long kGuiFirst = 1'750'000'000;

class PowerGraphGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("power_graph_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    static double At(int record) { return static_cast<double>(kGuiFirst + 600L * record); }
    // Shared by every test of the suite: created once in SetUpTestSuite and released in
    // TearDownTestSuite.
    static std::unique_ptr<QApplication> app_;
};
std::unique_ptr<QApplication> PowerGraphGuiTest::app_;

TEST_F(PowerGraphGuiTest, AThreePhasePageShowsItsSpansLinesAndOffScaleRun) {
    std::vector<std::unique_ptr<core::QVMeterLogRecord>> owned;
    std::vector<const core::QVMeterLogRecord*> records;
    for (int i = 0; i < 12; ++i) {
        // Phase 3 reads 300 for records 6 to 9, above the 250 maximum set below, so it leaves the
        // range there; otherwise it reads 230.
        const long phase3 = i >= 6 && i <= 9 ? 300 : 230;
        owned.push_back(std::make_unique<core::QVMeterLogRecord>(kGuiFirst + 600L * i, 0, 200, 0, 0, 0, 0, 215, 0, 0,
                                                                 phase3, 0));
        // Records 2 and 3 are failing, so the red span runs from record 2 to record 4, where the
        // flag ends; its middle is checked below.
        owned.back()->inPowerFailure = i >= 2 && i <= 3;
        // Records 8 and 9 are not logged, giving a grey span from record 8 to record 10.
        owned.back()->logTurnedOff = i >= 8 && i <= 9;
        records.push_back(owned.back().get());
    }
    PowerGraph graph;
    BuildGraphSeries(graph, GraphPage::Output, 3, records, {}, 1'760'000'000, kScaleHours);
    // A range of 150 to 250 keeps the phase values 200, 215 and 230 inside it and puts 300 above
    // it.
    graph.SetYMin(150);
    graph.SetYMax(250);
    const QImage image = RenderChart(graph, 800, 450);
    const QString folder = QString::fromUtf8(QV_BUILD_DIR) + "/console_shots/dialogs";
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + "/power_graph_output.png"));

    const ChartRect plot = graph.PlotArea();
    const auto colourAt = [&](double x, int y) { return image.pixelColor(static_cast<int>(x), y); };
    const auto middleX = [&](int from, int to) { return (graph.TimeX(At(from)) + graph.TimeX(At(to))) / 2.0; };
    // Sampled ten rows below the top edge, clear of the rows where phase 3 runs dashed.
    EXPECT_EQ(colourAt(middleX(2, 4), plot.top + 10), QtColour(kGraphFailureColour));
    EXPECT_EQ(colourAt(middleX(8, 10), plot.top + 10), QtColour(kGraphNoDataColour));
    // The lines hold each value between records; width 2 covers the value's row.
    const int values[3] = {200, 215, 230};
    for (int p = 0; p < 3; ++p) {
        // Between records 0 and 1 every phase line is flat at its first value.
        const double x = middleX(0, 1);
        const int y = graph.ValueY(values[p]);
        const bool found = colourAt(x, y) == QtColour(kGraphPhaseColours[p]) ||
                           colourAt(x, y - 1) == QtColour(kGraphPhaseColours[p]);
        EXPECT_TRUE(found) << "phase " << p + 1;
    }
    // Along the top edge from record 6 to record 10 phase 3 is dashed:
    // both its colour and gaps lie on that row.
    int on = 0;
    int off = 0;
    // A four-pixel margin at each end skips where the line climbs to the edge and leaves it again.
    for (int x = graph.TimeX(At(6)) + 4; x < graph.TimeX(At(10)) - 4; ++x) {
        const bool orange = colourAt(x, plot.top) == QtColour(kGraphPhaseColours[2]) ||
                            colourAt(x, plot.top + 1) == QtColour(kGraphPhaseColours[2]);
        (orange ? on : off)++;
    }
    // Needing more than ten pixels of each tells a dashed run from a solid line or no line at all.
    EXPECT_GT(on, 10);
    EXPECT_GT(off, 10);
}

void PressGraphKey(QWidget& widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // The event is delivered at once, so the checks that follow see its effect.
    QApplication::sendEvent(&widget, &press);
}

TEST_F(PowerGraphGuiTest, TheWindowScrollsWithKeysTheBarAndAutoScroll) {
    PowerGraphWidget widget;
    widget.resize(800, 450);
    PowerGraph& graph = widget.graph();
    graph.SelectXScale(kScaleHours);
    graph.SetYMax(100);
    graph.SetVertGrid(false);
    for (int i = 0; i < 100; ++i) {
        graph.AddTimeValue(At(i));
        graph.Series(0)->AddValue(50);
    }
    widget.show();
    // Waits until the shown widget has set up its scrolling.
    ASSERT_TRUE(console_test::RunUntil([&] { return graph.ScrollReady(); }));
    const int last = static_cast<int>(At(99));
    // 7560 s is the hours-scale window span, so the window opens ending on the newest time.
    EXPECT_EQ(graph.WindowStart(), last - 7560);
    EXPECT_EQ(widget.scrollBar()->value(), last);
    PressGraphKey(widget, Qt::Key_Home);
    EXPECT_EQ(graph.WindowStart(), kGuiFirst);
    // Right moves the start one 120 s tick forward; Left is not handled by the graph, so the start
    // stays at kGuiFirst + 120.
    PressGraphKey(widget, Qt::Key_Right);
    PressGraphKey(widget, Qt::Key_Left);
    EXPECT_EQ(graph.WindowStart(), kGuiFirst + 120);
    EXPECT_EQ(widget.scrollBar()->value(), kGuiFirst + 120);
    widget.scrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // One page step of the bar moves the start by a whole window span of 7560 s.
    EXPECT_EQ(graph.WindowStart(), kGuiFirst + 120 + 7560);
    widget.StartAutoScroll(static_cast<int>(At(50)));
    // Auto scroll moves the window over later events, so the test waits until nothing is pending.
    ASSERT_TRUE(console_test::RunUntil([&] { return !graph.AutoScrollPending(); }));
    EXPECT_EQ(graph.WindowStart(), static_cast<int>(At(50)));
    // The bar's value is waited for on its own, since it may follow the window start later.
    ASSERT_TRUE(console_test::RunUntil([&] { return widget.scrollBar()->value() == static_cast<int>(At(50)); }));
    console_test::KeepDialogPicture(widget, "power_graph_widget");
}

}  // namespace
