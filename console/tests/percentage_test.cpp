// The segmented bar's arithmetic: where the segments end, the bounds a
// value is held to, and dragging a divider.

#include <gtest/gtest.h>

#include "console/controls/percentage.h"

namespace {

using console::Percentage;
using console::PercentageData;

Percentage Bar(std::initializer_list<uint32_t> values) {
    Percentage bar;
    uint32_t colour = 0x204080;
    for (uint32_t v : values) bar.AddItem(v, "", colour += 0x101010);
    return bar;
}

TEST(PercentageTest, SegmentsEndAtTheirShareOfTheTotal) {
    Percentage bar = Bar({10, 10, 14});
    const auto segments = bar.Layout(340);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].end, 100);
    EXPECT_EQ(segments[1].begin, 100);
    EXPECT_EQ(segments[1].end, 200);
    EXPECT_EQ(segments[2].end, 340);
    EXPECT_FALSE(bar.Overflows());
    // Past the total: clipped at the edge, the overflow arrow shows.
    Percentage over = Bar({20, 20});
    const auto clipped = over.Layout(340);
    ASSERT_EQ(clipped.size(), 2u);
    EXPECT_EQ(clipped[1].end, 340);
    EXPECT_TRUE(over.Overflows());
    // A hidden segment takes its share unpainted.
    Percentage hidden;
    hidden.AddItem(17, "", PercentageData::kHidden);
    hidden.AddItem(17, "", 0xFF0000);
    const auto shown = hidden.Layout(340);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].begin, 170);
    // Halves go down: 17 of 34 in 33 pixels ends at 16.
    EXPECT_EQ(Bar({17, 17}).Layout(33)[0].end, 16);
    // A total of 0 lays out nothing and divides by nothing.
    Percentage empty = Bar({1});
    empty.SetTotal(0);
    EXPECT_TRUE(empty.Layout(100).empty());
    EXPECT_EQ(empty.GetItemFraction(0), 0.0);
}

TEST(PercentageTest, SetItemValueKeepsTheBounds) {
    Percentage bar = Bar({10, 15});
    EXPECT_EQ(bar.SetItemValue(0, 12.7), 12u);
    bar.SetItemMax(0, 10);
    EXPECT_EQ(bar.SetItemValue(0, 12.7), 10u);
    bar.SetItemMax(0, 0);
    bar.SetMaxTotal(30);
    bar.AddItem(10, "", 0);
    bar.SetItemValue(2, 0);
    EXPECT_EQ(bar.SetItemValue(0, 12.7), 12u);
    bar.SetItemValue(1, 25);
    EXPECT_EQ(bar.GetItemValue(1), 18u);
    bar.SetItemMin(0, 5);
    EXPECT_EQ(bar.SetItemValue(0, 1), 5u);
    EXPECT_EQ(bar.SetItemValue(0, -1), 5u);
    EXPECT_EQ(bar.SetItemValue(7, 1), 0u);
    // Display units: a scale of 0.5 doubles the stored value.
    bar.SetScale(0.5);
    bar.SetItemMin(0, PercentageData::kNoMinimum);
    EXPECT_EQ(bar.SetItemValue(0, 3), 6u);
    EXPECT_EQ(PercentageData(1, "", 0xFFFFFF).textColor, 0x000000u);
    EXPECT_EQ(PercentageData(1, "", 0x000080).textColor, 0xFFFFFFu);
}

TEST(PercentageTest, DraggingADividerChangesItsSegment) {
    Percentage bar = Bar({10, 10, 14});
    bar.ButtonDown(150, 340);  // not on a divider
    EXPECT_FALSE(bar.dragging());
    bar.ButtonDown(102, 340);
    ASSERT_TRUE(bar.dragging());
    EXPECT_EQ(bar.MouseMove(130, 340), 0);
    EXPECT_EQ(bar.GetItemValue(0), 13u);
    EXPECT_TRUE(bar.ButtonUp());
    EXPECT_FALSE(bar.ButtonUp());
    // Dividers on one spot: the rightmost the point has passed.
    Percentage stacked = Bar({10, 0, 24});
    stacked.ButtonDown(101, 340);
    EXPECT_EQ(stacked.MouseMove(120, 340), 1);
    // No mouse: nothing starts.
    Percentage still = Bar({10, 24});
    still.SetStyle(Percentage::kStyleNoMouse);
    still.ButtonDown(100, 340);
    EXPECT_EQ(still.MouseMove(120, 340), -1);
    EXPECT_FALSE(still.ButtonUp());
}

}  // namespace
