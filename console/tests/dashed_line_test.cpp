// Dashed lines: the dashes a pattern gives, continued across lines and
// restarted by a move, and the patterns of the pen styles.

#include "console/controls/dashed_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using console::BuildDashPattern;
using console::CDashedLine;

// Records the pen's moves and the lines drawn.
class Recorder : public console::LineSink {
public:
    // MoveTo only moves the recorded pen and adds nothing to lines, so a gap shows up as a jump
    // between the end of one recorded segment and the start of the next.
    void MoveTo(int x, int y) override { at = {x, y}; }
    void LineTo(int x, int y) override {
        // Each segment is written from the pen's last position, so LineTo calls made back to back
        // record a chain of joined segments.
        lines.push_back("(" + std::to_string(at.first) + "," + std::to_string(at.second) + ")-(" +
                        std::to_string(x) + "," + std::to_string(y) + ")");
        at = {x, y};
    }
    std::pair<int, int> at;
    std::vector<std::string> lines;
};

using Lines = std::vector<std::string>;

TEST(DashedLineTest, APatternGivesItsDashesTheLastOnePartial) {
    const int pattern[] = {5, 5, 5, 5, 5, 5, 5, 5};
    Recorder sink;
    CDashedLine line(&sink, pattern, 8);
    line.MoveTo(0, 0);
    line.LineTo(23, 0);
    // With 5 on and 5 off, 23 pixels give dashes over 0-5, 10-15 and 20-23, and the line ends
    // three pixels into the third dash.
    EXPECT_EQ(sink.lines, (Lines{"(0,0)-(5,0)", "(10,0)-(15,0)", "(20,0)-(23,0)"}));
}

TEST(DashedLineTest, LinesContinueThePatternAndAMoveRestartsIt) {
    const int pattern[] = {4, 2};
    Recorder sink;
    CDashedLine line(&sink, pattern, 2);
    line.MoveTo(0, 0);
    line.LineTo(3, 0);   // three pixels of the first dash
    line.LineTo(3, 0);   // nothing, and the pattern stays
    line.LineTo(3, 6);   // one more pixel of dash, a gap of two, then dash
    EXPECT_EQ(sink.lines, (Lines{"(0,0)-(3,0)", "(3,0)-(3,1)", "(3,3)-(3,6)"}));
    sink.lines.clear();
    // The move restarts the pattern: a full dash of 4 runs to y=14, then the 2-pixel gap takes the
    // line to its end at y=16.
    line.MoveTo(10, 10);
    line.LineTo(10, 16);
    EXPECT_EQ(sink.lines, (Lines{"(10,10)-(10,14)"}));
}

TEST(DashedLineTest, SteepAndBackwardLinesStepAlongTheirMajorAxis) {
    const int pattern[] = {3, 3};
    Recorder sink;
    CDashedLine line(&sink, pattern, 2);
    line.MoveTo(10, 10);
    line.LineTo(8, 0);
    // The line steps ten times along y but only twice along x. The first dash covers y 10 to 7,
    // the gap y 7 to 4 and the second dash y 4 to 1, and the last pixel falls in the next gap.
    EXPECT_EQ(sink.lines, (Lines{"(10,10)-(10,7)", "(9,4)-(9,1)"}));
}

TEST(DashedLineTest, WithoutAPatternLinesAreSolid) {
    Recorder sink;
    // A null pattern with a count of zero gives solid lines, so each LineTo is passed on as one
    // segment from the current position.
    CDashedLine line(&sink, nullptr, 0);
    line.MoveTo(1, 1);
    line.LineTo(9, 4);
    line.LineTo(2, 2);
    EXPECT_EQ(sink.lines, (Lines{"(1,1)-(9,4)", "(9,4)-(2,2)"}));
}

TEST(DashedLineTest, PatternsOfThePenStyles) {
    // Each case gives the style, the pen width, the round flag and the expected dash lengths.
    // Style 0 expects no entries, and style 12 expects the same eight as style 5.
    const struct {
        unsigned style;
        int width;
        bool round;
        std::vector<int> pattern;
    } cases[] = {
        {0, 2, false, {}},
        {1, 2, false, {6, 2}},
        {2, 2, false, {2, 2}},
        {3, 2, false, {6, 2, 2, 2}},
        {3, 2, true, {4, 4, 1, 4}},
        {4, 1, false, {3, 1, 1, 1, 1, 1}},
        {5, 1, false, {3, 1, 1, 1, 1, 1, 1, 1}},
        {12, 1, false, {3, 1, 1, 1, 1, 1, 1, 1}},
        {6, 2, false, {6, 4}},
        {9, 1, true, {2, 4, 1, 4, 1, 4}},
    };
    for (const auto& c : cases) {
        // Eight entries hold the longest expected pattern, and only the first count entries
        // returned are compared.
        int out[8] = {};
        const unsigned count = BuildDashPattern(out, c.round, c.width, c.style);
        EXPECT_EQ(std::vector<int>(out, out + count), c.pattern) << "style " << c.style;
    }
}

}  // namespace
