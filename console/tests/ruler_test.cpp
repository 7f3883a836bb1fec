// The header ruler and the footer arrow, laid out without a widget.

#include <gtest/gtest.h>

#include "console/controls/ruler.h"

namespace {

using namespace console;

TEST(RulerTest, TheTimingsScaleShowsSevenLabelsWithThreeTicksBetween) {
    // Spread over 205 pixels, this scale labels every 10 from 0 to 60, seven labels in all.
    const RulerLayout ruler = LayoutRuler(205, RulerScale{0, 60, 10, 4});
    ASSERT_GT(ruler.minorSpacing, 0);
    std::vector<int> labels;
    std::vector<int> labelX;
    for (const RulerTick& tick : ruler.ticks) {
        if (!tick.labelled) continue;
        labels.push_back(tick.label);
        labelX.push_back(tick.x);
    }
    EXPECT_EQ(labels, (std::vector<int>{0, 10, 20, 30, 40, 50, 60}));
    // Three minor ticks between neighbouring labels.
    int between = 0;
    // Counts the unlabelled ticks lying strictly between the first two labels.
    for (const RulerTick& tick : ruler.ticks) between += !tick.labelled && tick.x > labelX[0] && tick.x < labelX[1];
    EXPECT_EQ(between, 3);
    // The first tick starts at the inset, not at x 0.
    EXPECT_EQ(ruler.ticks.front().x, kRulerInset);
    EXPECT_GT(ruler.span, 0.0);
}

TEST(RulerTest, ScalesThatWouldDivideByZeroDrawNothing) {
    // The first three scales are unusable, and the fourth is the working scale from the test above
    // squeezed into 20 pixels. Each one, and a default scale at width 3, must give no ticks and a
    // span of 0.
    const RulerScale bad[] = {{0, 60, 0, 4}, {0, 60, 10, 0}, {0, 0, 10, 2}, {0, 60, 10, 4}};
    const int widths[] = {205, 205, 205, 20};
    for (size_t i = 0; i < 4; ++i) {
        const RulerLayout ruler = LayoutRuler(widths[i], bad[i]);
        EXPECT_TRUE(ruler.ticks.empty()) << i;
        EXPECT_EQ(ruler.span, 0.0) << i;
    }
    EXPECT_TRUE(LayoutRuler(3, RulerScale{}).ticks.empty());
}

TEST(RulerTest, TheFooterArrowPointsRight) {
    const FooterArrow arrow = LayoutFooterArrow(400, 17);
    // h = 20, s = 4, d = 12, shaft 16.
    EXPECT_EQ(arrow.triangle[2][0], 396);
    EXPECT_EQ(arrow.triangle[0][0], 384);
    EXPECT_EQ(arrow.triangle[0][1], 1);
    EXPECT_EQ(arrow.triangle[1][1], 13);
    EXPECT_EQ(arrow.triangle[2][1], 7);
    EXPECT_EQ(arrow.shaftLeft, 368);
    EXPECT_EQ(arrow.shaftRight, 384);
    EXPECT_EQ(arrow.shaftY[1], 7);
}

}  // namespace
