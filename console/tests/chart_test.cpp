// The chart's series and layout, without a window: the value range widened
// to whole steps, the attributes held in their bounds, gaps bridged by the
// line and skipped by the markers, and the ranges of an area series.

#include <gtest/gtest.h>

#include <algorithm>

#include "console/controls/chart.h"

namespace {

using namespace console;

TEST(ChartTest, LayoutWidensTheValueRangeToWholeSteps) {
    struct Case {
        std::vector<std::vector<double>> series;
        double step;
        double low;
        double high;
    };
    const Case cases[] = {
        {{{3, 47}}, 10.0, 0, 50},
        {{{25, 47}}, 10.0, 10, 50},
        // Later series widen the first one's range.
        {{{25}, {47}, {}}, 10.0, 10, 50},
        {{{-13, 4}}, 10.0, -20, 10},
        // None values take no part.
        {{{kChartNone, 25, kChartNone, 47}}, 10.0, 10, 50},
        // A step below 1 keeps the range found; equal ends widen by the step.
        {{{2.25, 3.5}}, 0.5, 2.25, 3.5},
        {{{2, 2}}, 0.5, 2, 2.5},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        Chart chart;
        ASSERT_TRUE(chart.SetYStep(cases[c].step));
        for (size_t s = 0; s < cases[c].series.size(); ++s) {
            for (double v : cases[c].series[s]) chart.Series(static_cast<int>(s))->AddValue(v);
        }
        EXPECT_TRUE(chart.RecalcLayout(700, 400)) << c;
        EXPECT_DOUBLE_EQ(chart.GetYMin(), cases[c].low) << c;
        EXPECT_DOUBLE_EQ(chart.GetYMax(), cases[c].high) << c;
        EXPECT_LT(chart.GetYMin(), chart.GetYMax()) << c;
    }
}

TEST(ChartTest, NoValuesLeaveTheRangeAsItWasAndPaintingGoesOn) {
    Chart chart;
    chart.SetYMax(80);
    chart.SetYMin(20);
    chart.SetYTicks(4);
    EXPECT_FALSE(chart.RecalcLayout(700, 400));
    EXPECT_EQ(chart.GetYMin(), 20);
    EXPECT_EQ(chart.GetYMax(), 80);
    const std::vector<ChartOp> ops = chart.Paint();
    EXPECT_FALSE(ops.empty());
    // Only none values: a range cannot be found, and none is drawn.
    chart.Series(3)->AddValue(kChartNone);
    EXPECT_TRUE(chart.RecalcLayout(700, 400));
    EXPECT_EQ(chart.GetYMin(), 20);
    EXPECT_EQ(chart.GetYMax(), 80);
    for (const ChartOp& op : chart.Paint()) EXPECT_NE(op.kind, ChartOp::Kind::Polyline);
}

TEST(ChartTest, SeriesAttributesAndValuesStayInTheirBounds) {
    ChartSeries series;
    double low = 0, high = 0;
    EXPECT_FALSE(series.GetMinMax(low, high));
    EXPECT_EQ(series.GetAverage(), -1.0);
    series.AddValue(7.5);
    ASSERT_TRUE(series.GetMinMax(low, high));
    EXPECT_EQ(low, 7.5);
    EXPECT_EQ(high, 7.5);

    const std::pair<int, int> sizes[] = {{0, 1}, {25, 10}, {-4, 1}, {6, 6}};
    for (const auto& [given, stored] : sizes) {
        series.SetSize(given);
        EXPECT_EQ(series.GetSize(), stored) << given;
    }
    Chart chart;
    const std::pair<int, int> ticks[] = {{150, 100}, {-3, 0}, {5, 5}};
    for (const auto& [given, stored] : ticks) {
        chart.SetYTicks(given);
        EXPECT_EQ(chart.GetYTicks(), stored) << given;
    }
    EXPECT_FALSE(chart.SetYStep(0));
    EXPECT_FALSE(chart.SetYStep(-1));
    EXPECT_EQ(chart.GetYStep(), 10.0);
    chart.SetXLabelStep(-2);
    EXPECT_EQ(chart.GetXLabelStep(), 1);
    EXPECT_EQ(chart.Series(64), nullptr);
    EXPECT_EQ(chart.Series(-1), nullptr);

    double v = 0;
    EXPECT_FALSE(series.SetValue(3, 1.0));
    EXPECT_TRUE(series.SetValue(1, 9.0));  // appends
    EXPECT_TRUE(series.InsertValue(4, 2.0));
    EXPECT_EQ(series.GetCount(), 5);
    ASSERT_TRUE(series.GetValue(2, v));
    EXPECT_EQ(v, kChartNone);
    EXPECT_FALSE(series.GetValue(5, v));
    EXPECT_DOUBLE_EQ(series.GetAverage(), (7.5 + 9.0 + 2.0) / 3);
}

TEST(ChartTest, AreaSeriesTakesWholeRangesOnlyAndKeepsItsStyle) {
    ChartAreaSeries area;
    EXPECT_FALSE(area.SetStyle(kStyleLine));
    EXPECT_EQ(area.GetStyle(), kStyleTime64);
    EXPECT_TRUE(area.AddRange(10, 20));
    EXPECT_EQ(area.GetCount(), 2);
    EXPECT_TRUE(area.AddRange(-5, 30));
    EXPECT_EQ(area.GetCount(), 3);
    EXPECT_FALSE(area.AddRange(40, 50));
    EXPECT_FALSE(area.AddRange(60, 70));
    EXPECT_EQ(area.GetCount(), 3);
}

TEST(ChartTest, LineBridgesANoneValueAndItsMarkersSkipIt) {
    Chart chart;
    ChartSeries& series = *chart.Series(0);
    series.SetColor(0x0000FF);
    series.SetMarker(kMarkerSquare);
    series.SetSize(2);
    for (double v : {kChartNone, 10.0, kChartNone, 30.0, 20.0}) series.AddValue(v);
    ASSERT_TRUE(chart.RecalcLayout(700, 400));
    std::vector<ChartOp> polylines;
    std::vector<ChartOp> markers;
    for (const ChartOp& op : chart.Paint()) {
        if (op.kind == ChartOp::Kind::Polyline && op.colour == 0x0000FF) polylines.push_back(op);
        if (op.kind == ChartOp::Kind::Polygon && op.colour == 0x0000FF) markers.push_back(op);
    }
    ASSERT_EQ(polylines.size(), 1u);
    const std::vector<ChartPoint> expected = {{chart.PositionX(1), chart.ValueY(10)},
                                              {chart.PositionX(3), chart.ValueY(30)},
                                              {chart.PositionX(4), chart.ValueY(20)}};
    EXPECT_EQ(polylines[0].points, expected);
    EXPECT_EQ(polylines[0].width, 2);
    ASSERT_EQ(markers.size(), 3u);
    // A square reaches twice the size from its point.
    EXPECT_EQ(markers[1].points[0], (ChartPoint{expected[1].x - 4, expected[1].y - 4}));
    // Positions lie in the middle of equal slots across the plot area.
    const ChartRect plot = chart.PlotArea();
    EXPECT_GT(chart.PositionX(0), plot.left);
    EXPECT_LT(chart.PositionX(4), plot.right);
    EXPECT_EQ(chart.ValueY(chart.GetYMin()), plot.bottom);
    EXPECT_EQ(chart.ValueY(chart.GetYMax()), plot.top);
    // A hidden series draws nothing.
    series.SetVisible(false);
    for (const ChartOp& op : chart.Paint()) EXPECT_NE(op.colour, 0x0000FFu);
}

}  // namespace
