// The numeric spin's arithmetic: value texts, the position range, steps
// held in the range.

#include <gtest/gtest.h>

#include "console/controls/num_spin.h"

namespace {

using console::NumSpin;

TEST(NumSpinTest, ValueTexts) {
    struct Case {
        int decimals;
        bool trim;
        double value;
        const char* text;
    } cases[] = {
        {2, true, 2.5, "2.5"},    {2, true, 3.0, "3"},       {2, false, 2.5, "2.50"}, {2, false, 3.0, "3.00"},
        {0, true, 100.0, "100"},  {-1, true, 0.1, "0.1"},    {0, false, 23, "23"},    {2, true, 1.5e20, "1.5e+20"},
        {2, false, 1.5e20, "1.50e+20"},
    };
    for (const Case& c : cases) {
        NumSpin spin;
        spin.SetDecimals(c.decimals);
        spin.SetTrimTrailingZeros(c.trim);
        EXPECT_EQ(spin.ValueText(c.value), c.text) << c.value << " " << c.decimals;
    }
    NumSpin spin;
    spin.SetFormatString("%.3f V");
    spin.SetTrimTrailingZeros(false);
    EXPECT_EQ(spin.ValueText(1.5), "1.500 V");
    // A format that is not one floating conversion is not used.
    spin.SetFormatString("%s%n");
    EXPECT_EQ(spin.ValueText(1.5), "1.5");
    EXPECT_EQ(NumSpin::ParseValue("12.5"), 12.5);
    EXPECT_EQ(NumSpin::ParseValue("abc"), 0.0);
}

TEST(NumSpinTest, PositionsAndSteps) {
    NumSpin spin;
    spin.SetRangeAndStep(0, 100000, 1);
    EXPECT_EQ(spin.positionRange(), 32767);
    spin.SetRangeAndStep(0, 59, 1);
    EXPECT_EQ(spin.positionRange(), 59);
    EXPECT_EQ(spin.PositionFor(30, 0), 30);
    EXPECT_EQ(spin.PositionFor(-5, 7), 0);
    EXPECT_EQ(spin.PositionFor(80, 7), 59);
    EXPECT_EQ(spin.Step(0, -1), 0);
    EXPECT_EQ(spin.Step(59, 1), 59);
    EXPECT_EQ(spin.Step(10, 1), 11);
    // A step of 0 leaves the position range; equal bounds keep the position.
    spin.SetRangeAndStep(0, 10, 0);
    EXPECT_EQ(spin.positionRange(), 59);
    spin.SetRangeAndStep(5, 5, 1);
    EXPECT_EQ(spin.PositionFor(9, 3), 3);
}

}  // namespace
