#pragma once
// The time-scale ruler of the timings grid's header and the arrow of the
// footer under the grid: where their lines go, computed without a widget.

#include <string>
#include <vector>

namespace console {

struct RulerTick {
    int x = 0;
    bool labelled = false;
    int label = 0;
};

struct RulerLayout {
    int width = 0;          // the ruler's width: the column's less the inset
    int minorSpacing = 0;   // pixels between ticks; 0 when nothing is drawn
    double span = 0.0;      // scale units the ruler width covers
    std::vector<RulerTick> ticks;
};

struct RulerScale {
    int start = 0;
    int end = 12;
    int step = 4;
    int subdivisions = 2;
};

// The ruler in a column of this width (x from the column's left). A scale
// that leaves fewer than three intervals, a zero step or subdivision, or a
// spacing under one pixel draws no ticks rather than dividing by zero or
// looping without end.
RulerLayout LayoutRuler(int columnWidth, const RulerScale& scale);
constexpr int kRulerInset = 5;

// The footer's arrow in a strip of this size: a triangle pointing right and
// a three-line shaft.
struct FooterArrow {
    int triangle[3][2] = {};
    int shaftLeft = 0;
    int shaftRight = 0;
    int shaftY[3] = {};
};
FooterArrow LayoutFooterArrow(int width, int height);

}  // namespace console
