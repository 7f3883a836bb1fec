#pragma once
// Lines with a dash pattern of their own, walked one pixel step at a time,
// so that a polyline keeps one dash rhythm across its corners (the power
// graph draws with it). The lines go to a LineSink: a painter in the
// console, a recorder in tests.

#include <vector>

namespace console {

class LineSink {
public:
    virtual ~LineSink();
    // Moves the pen without drawing.
    virtual void MoveTo(int x, int y) = 0;
    // Draws from the pen to the point (the end pixel left out) and moves it there.
    virtual void LineTo(int x, int y) = 0;
};

class CDashedLine {
public:
    // pattern: lengths in pixels, even entries drawn, odd ones skipped; a
    // count of 0 draws solid lines.
    CDashedLine(LineSink* sink, const int* pattern, unsigned count);
    void SetPattern(const int* pattern, unsigned count);
    // Restarts the pattern at the point.
    void MoveTo(int x, int y);
    // Continues the pattern from where the last line left it.
    void LineTo(int x, int y);

private:
    void Restart();

    LineSink* sink_;
    unsigned index_ = 0;
    int left_ = 0;
    std::vector<int> pattern_;
    int x_ = 0;
    int y_ = 0;
};

// The dash pattern of a pen style (0 solid, 1 dash, 2 dot, 3 dash-dot,
// 4 dash-dot-dot, 5 and above 9 dash and three dots; 6 to 9 as 1 to 4 with
// doubled gaps) and width; round ends shorten dots and dashes and widen
// gaps. Returns the number of entries written to out.
unsigned BuildDashPattern(int out[8], bool roundEnds, int width, unsigned style);

}  // namespace console
