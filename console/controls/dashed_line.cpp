/*
 * Walks each line one pixel at a time with an integer error term and counts down the current
 * pattern entry. The sink is only told at entry boundaries: LineTo when a drawn (even) entry ends,
 * MoveTo when a skipped (odd) one ends. MoveTo restarts the pattern, while LineTo carries the
 * entry index and the pixels left in it from one segment to the next, so a polyline keeps its
 * rhythm across corners. BuildDashPattern fills the pattern arrays from a pen style and width.
 */
#include "console/controls/dashed_line.h"

#include <cstdlib>

namespace console {

LineSink::~LineSink() = default;

CDashedLine::CDashedLine(LineSink* sink, const int* pattern, unsigned count) : sink_(sink) {
    SetPattern(pattern, count);
}

void CDashedLine::SetPattern(const int* pattern, unsigned count) {
    // A null pattern counts as empty whatever count says, so the lines come out solid.
    pattern_.assign(pattern, pattern + (pattern != nullptr ? count : 0));
    Restart();
}

void CDashedLine::Restart() {
    index_ = 0;
    // left_ holds the pixels still to go in the current entry.
    left_ = pattern_.empty() ? 0 : pattern_[0];
}

void CDashedLine::MoveTo(int x, int y) {
    Restart();
    x_ = x;
    y_ = y;
    sink_->MoveTo(x, y);
}

void CDashedLine::LineTo(int x, int y) {
    // Solid lines pass straight to the sink; only the pen position is tracked.
    if (pattern_.empty()) {
        sink_->LineTo(x, y);
        x_ = x;
        y_ = y;
        return;
    }
    const int dx = x - x_;
    const int dy = y - y_;
    // Ties go to x, so a 45-degree line steps along x as its major axis.
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    const int n = xMajor ? std::abs(dx) : std::abs(dy);
    const int m = xMajor ? std::abs(dy) : std::abs(dx);
    if (n == 0) return;  // nothing to draw; the pattern stays where it was
    const int sx = dx > 0 ? 1 : dx < 0 ? -1 : 0;
    const int sy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
    // The error starts at n and drops by m each step; at 0 or below the minor axis steps and n is
    // added back. Example: dx 4, dy 2 gives errors 2, 0, 2, 0, so y advances on steps 2 and 4.
    int error = n;
    for (int step = 1; step <= n; ++step) {
        error -= m;
        if (error <= 0) {
            if (xMajor) y_ += sy;
            else x_ += sx;
            error += n;
        }
        if (xMajor) x_ += sx;
        else y_ += sy;
        // Inside an entry nothing is sent to the sink.
        if (--left_ > 0) continue;
        index_ = (index_ + 1) % pattern_.size();
        left_ = pattern_[index_];
        // Entries of 0 or less would never end.
        if (left_ <= 0) left_ = 1;
        // The index has just advanced, so an odd index means a drawn entry ended here and an even
        // one means a gap ended.
        if (index_ % 2 == 1) sink_->LineTo(x_, y_);
        else sink_->MoveTo(x_, y_);
        // A boundary on the last pixel has already sent the end point.
        if (step == n) return;
    }
    // Ending inside a drawn entry draws up to the end point; ending inside a gap leaves the sink's
    // pen at the last boundary.
    if (index_ % 2 == 0) sink_->LineTo(x_, y_);
}

// Example: width 2, square ends, style 3 gives gap 2, dot 2, dash 6, so out is {6, 2, 2, 2} and 4
// is returned; style 8 with round ends gives {4, 8, 1, 8}.
unsigned BuildDashPattern(int out[8], bool roundEnds, int width, unsigned style) {
    int gap = roundEnds ? 2 * width : width;
    if (style >= 6 && style <= 9) gap *= 2;
    const int dot = roundEnds ? 1 : width;
    const int dash = roundEnds ? 2 * width : 3 * width;
    unsigned dots = 0;
    switch (style) {
    case 0: return 0;
    case 1:
    case 6:
        out[0] = dash;
        out[1] = gap;
        return 2;
    case 2:
    case 7:
        out[0] = dot;
        out[1] = gap;
        return 2;
    case 3:
    case 8: dots = 1; break;
    case 4:
    case 9: dots = 2; break;
    // Three dots write out[0] to out[7], all eight entries.
    default: dots = 3; break;
    }
    out[0] = dash;
    out[1] = gap;
    for (unsigned i = 0; i < dots; ++i) {
        out[2 + 2 * i] = dot;
        out[3 + 2 * i] = gap;
    }
    return 2 + 2 * dots;
}

}  // namespace console
