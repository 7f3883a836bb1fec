// The power graph without a window: where the window opens over the data,
// scrolling by the bar and by the keys, a scale change, value lines held to
// the range with dashed runs along the edge, and filled time spans.

#include <gtest/gtest.h>

#include "console/controls/power_graph.h"

namespace {

using namespace console;

constexpr int kFirst = 1'700'000'000;

// A graph on the hours scale (span 7560 s, tick 120 s) with times every
// minute for the given number of minutes.
void FillMinutes(PowerGraph& graph, int minutes) {
    graph.SelectXScale(kScaleHours);
    for (int i = 0; i < minutes; ++i) graph.AddTimeValue(kFirst + 60.0 * i);
    graph.UpdateScrollBar();
}

TEST(PowerGraphTest, TheWindowOpensOnTheNewestDataAndScrollsByTicksAndPages) {
    PowerGraph shortData;
    FillMinutes(shortData, 30);
    EXPECT_EQ(shortData.WindowStart(), kFirst);
    PowerGraph longData;
    FillMinutes(longData, 600);
    const int last = kFirst + 599 * 60;
    EXPECT_EQ(longData.WindowStart() + longData.WindowSpan(), last);
    EXPECT_EQ(longData.Scroll().page, 7560);

    struct Case {
        GraphKey key;
        long long from;
        long long to;
        bool handled;
    };
    const long long mid = kFirst + 6000;
    const Case keys[] = {
        {GraphKey::Up, mid, mid - 120, true},
        {GraphKey::Right, mid, mid + 120, true},
        {GraphKey::Left, mid, mid, false},
        {GraphKey::Down, mid, mid, false},
        // Page Up near the start passes the first time.
        {GraphKey::PageUp, kFirst + 100, kFirst + 100 - 7559, true},
        {GraphKey::PageDown, mid, mid + 7559, true},
        {GraphKey::End, mid, last, true},
        {GraphKey::Home, mid, kFirst, true},
        {GraphKey::Right, last, last, true},
    };
    for (const Case& c : keys) {
        longData.OnScroll(GraphScrollRequest::Thumb, static_cast<int>(c.from));
        EXPECT_EQ(longData.OnKey(c.key), c.handled) << static_cast<int>(c.key);
        EXPECT_EQ(longData.Scroll().position, c.to) << static_cast<int>(c.key);
        EXPECT_EQ(longData.WindowStart(), c.to) << static_cast<int>(c.key);
    }
    // Keys hold at 0, the bar at the first time.
    PowerGraph early;
    early.SelectXScale(kScaleHours);
    early.AddTimeValue(100);
    early.AddTimeValue(9000);
    early.UpdateScrollBar();
    early.OnScroll(GraphScrollRequest::Thumb, 200);
    early.OnKey(GraphKey::PageUp);
    EXPECT_EQ(early.WindowStart(), 0);
    early.OnScroll(GraphScrollRequest::PageLeft);
    EXPECT_EQ(early.WindowStart(), 100);
    early.OnScroll(GraphScrollRequest::LineRight);
    EXPECT_EQ(early.WindowStart(), 220);
}

TEST(PowerGraphTest, AScaleChangeKeepsTheStartAndChangesThePage) {
    PowerGraph graph;
    FillMinutes(graph, 6000);
    graph.OnScroll(GraphScrollRequest::Thumb, kFirst + 40000);
    graph.SelectXScale(kScaleWeeks);
    EXPECT_EQ(graph.WindowStart(), kFirst + 40000);
    EXPECT_EQ(graph.Scroll().page, 648000);
    EXPECT_EQ(graph.TickStep(), 14400);
    graph.SelectXScale(3);
    EXPECT_EQ(graph.ScaleCode(), kScaleWeeks);
    // A rebuild keeping the position keeps the window.
    graph.SetKeepPosition(true);
    graph.UpdateScrollBar();
    EXPECT_EQ(graph.WindowStart(), kFirst + 40000);
}

// Series 0 as a time line on the hours scale over the range 0..100.
ChartSeries& HoursLine(PowerGraph& graph, uint32_t colour) {
    graph.SelectXScale(kScaleHours);
    graph.SetYMax(100);
    graph.SetYMin(0);
    ChartSeries& line = *graph.Series(0);
    line.SetStyle(kStyleTimeLine);
    line.SetColor(colour);
    return line;
}

// Lines of the series colour in the graph's picture.
std::vector<ChartOp> LinesOf(PowerGraph& graph, uint32_t colour) {
    graph.RecalcLayout(800, 400);
    std::vector<ChartOp> lines;
    for (const ChartOp& op : graph.Paint()) {
        if (op.kind == ChartOp::Kind::Polyline && op.colour == colour) lines.push_back(op);
    }
    return lines;
}

TEST(PowerGraphTest, ValuesOffTheScaleRunDashedAlongTheEdge) {
    struct Case {
        std::vector<double> values;
        int dashedRuns;
        int solidRuns;
    };
    const Case cases[] = {
        // One value above the range between two inside: solid up to the top and back.
        {{50, 50, 150, 50, 50}, 0, 1},
        // Three above: the run between them lies dashed along the top.
        {{50, 150, 160, 170, 50}, 1, 2},
        {{50, -10, -20, 50, 50}, 1, 2},
        // A gap is bridged.
        {{50, kChartNone, 60, 70, 50}, 0, 1},
    };
    for (const Case& c : cases) {
        PowerGraph graph;
        ChartSeries& line = HoursLine(graph, 0x800080);
        for (size_t i = 0; i < c.values.size(); ++i) {
            graph.AddTimeValue(kFirst + 600.0 * i);
            line.AddValue(c.values[i]);
        }
        const std::vector<ChartOp> lines = LinesOf(graph, 0x800080);
        int dashed = 0;
        int solid = 0;
        for (const ChartOp& op : lines) {
            (op.dashed ? dashed : solid)++;
            if (op.dashed) {
                for (const ChartPoint& p : op.points) {
                    EXPECT_TRUE(p.y == graph.PlotArea().top || p.y == graph.PlotArea().bottom);
                }
            }
            for (const ChartPoint& p : op.points) {
                EXPECT_GE(p.y, graph.PlotArea().top);
                EXPECT_LE(p.y, graph.PlotArea().bottom);
            }
        }
        EXPECT_EQ(dashed, c.dashedRuns) << c.values[1];
        EXPECT_EQ(solid, c.solidRuns) << c.values[1];
    }
}

TEST(PowerGraphTest, LinesEnterAndLeaveAtTheWindowEdgesAndShortSeriesDrawNothing) {
    PowerGraph graph;
    ChartSeries& line = HoursLine(graph, 0x0000FF);
    for (int i = 0; i < 40; ++i) {
        graph.AddTimeValue(kFirst + 600.0 * i);
        line.AddValue(i % 2 ? 20 : 80);
    }
    graph.UpdateScrollBar();
    graph.OnScroll(GraphScrollRequest::Thumb, kFirst + 3300);  // halfway between two points
    std::vector<ChartOp> lines = LinesOf(graph, 0x0000FF);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].points.front().x, graph.PlotArea().left);
    EXPECT_EQ(lines[0].points.back().x, graph.PlotArea().right);
    // The entry lies halfway between 20 and 80.
    EXPECT_EQ(lines[0].points.front().y, graph.ValueY(50));
    // A series one value short of the times draws nothing.
    line.RemoveAll();
    for (int i = 0; i < 39; ++i) line.AddValue(50);
    EXPECT_TRUE(LinesOf(graph, 0x0000FF).empty());
}

TEST(PowerGraphTest, TimeSpansFillTheirPartOfTheWindow) {
    PowerGraph graph;
    graph.SelectXScale(kScaleHours);
    graph.SetYMax(100);
    graph.SetYMin(0);
    graph.AddTimeValue(kFirst);
    graph.AddTimeValue(kFirst + 20000);
    graph.Series(1)->AddValue(0);  // a value for the layout
    graph.UpdateScrollBar();
    graph.OnScroll(GraphScrollRequest::Thumb, kFirst + 5000);
    auto spans = std::make_unique<ChartAreaSeries>();
    spans->SetColor(0x0000FF);
    spans->AddRange(kFirst, kFirst + 20000);      // covers the whole window
    spans->AddRange(kFirst + 6000, kFirst + 5500);  // from after to: nothing
    spans->AddRange(kFirst + 5000 + 3780, kFirst + 30000);
    graph.ReplaceSeries(2, std::move(spans));
    graph.RecalcLayout(800, 400);
    std::vector<ChartRect> fills;
    for (const ChartOp& op : graph.Paint()) {
        if (op.kind == ChartOp::Kind::FillRect && op.colour == 0x0000FF) fills.push_back(op.rect);
    }
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].left, graph.PlotArea().left);
    EXPECT_EQ(fills[0].right, graph.PlotArea().right + 1);
    EXPECT_EQ(fills[0].top, graph.PlotArea().top);
    EXPECT_EQ(fills[0].bottom, graph.PlotArea().bottom);
    EXPECT_EQ(fills[1].left, graph.TimeX(kFirst + 5000 + 3780));
}

}  // namespace
