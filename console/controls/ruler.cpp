/*
 * Computes where the ruler's ticks and labels and the footer arrow's lines go, as plain numbers.
 * LayoutRuler picks a minor spacing, places a tick every spacing pixels from the inset, and then
 * marks every subdivisions-th tick with its scale value. LayoutFooterArrow derives a triangle and
 * a shaft from the strip's size.
 */
#include "console/controls/ruler.h"

#include <cmath>

namespace console {

RulerLayout LayoutRuler(int columnWidth, const RulerScale& scale) {
    RulerLayout layout;
    layout.width = columnWidth - kRulerInset;
    if (scale.step <= 0 || scale.subdivisions <= 0 || layout.width <= 0) return layout;
    // Integer division; when end is below start this can be zero or less, which the next check
    // catches.
    const int labelled = (scale.end - scale.start) / scale.step + 1;
    const int minor = labelled * scale.subdivisions;
    if (labelled < 1 || minor < 3) return layout;
    // Tries width/(minor-1) and width/(minor-2) and keeps the one whose truncation leaves the
    // smaller remainder. Default scale, width 100: labelled 4, minor 8, a 14.29 (rest 2) and b
    // 16.67 (rest 4), so the spacing is 14.
    const double a = static_cast<double>(layout.width) / (minor - 1);
    const double b = static_cast<double>(layout.width) / (minor - 2);
    const int restA = a >= 1 ? layout.width % static_cast<int>(a) : layout.width;
    const int restB = b >= 1 ? layout.width % static_cast<int>(b) : layout.width;
    const int spacing = static_cast<int>(restB < restA ? b : a);
    if (spacing < 1) return layout;
    layout.minorSpacing = spacing;
    layout.span = static_cast<double>(layout.width) / spacing * (static_cast<double>(scale.step) / scale.subdivisions);
    // With a column of 105 and spacing 14, ticks fall at 5, 19, ..., 103.
    for (int x = kRulerInset; x < columnWidth; x += spacing) layout.ticks.push_back(RulerTick{x, false, 0});
    const int labelSpacing = scale.subdivisions * spacing;
    for (int i = 0; i < labelled; ++i) {
        const int x = kRulerInset + i * labelSpacing;
        for (RulerTick& tick : layout.ticks) {
            if (tick.x != x) continue;
            tick.labelled = true;
            tick.label = scale.start + i * scale.step;
        }
        // A label position at or past the column is not among the minor ticks, so it is added as
        // its own labelled tick.
        if (x >= columnWidth) layout.ticks.push_back(RulerTick{x, true, scale.start + i * scale.step});
    }
    return layout;
}

FooterArrow LayoutFooterArrow(int width, int height) {
    FooterArrow arrow;
    const int top = -3;  // the strip reaches 3 pixels above its client area
    const int h = height - top;
    // For height 12: h 15, s 3, shaft 12 and d 9. The triangle spans x from right-12 to right-3
    // with its tip at y 4, and the shaft lies on y 4 to 6.
    const int s = static_cast<int>(h * 0.2);
    const int shaft = 4 * s;
    const int d = h - 2 * s;
    const int right = width;
    const int bottom = height;
    arrow.triangle[0][0] = right - d - s;
    arrow.triangle[0][1] = top + s;
    arrow.triangle[1][0] = right - d - s;
    arrow.triangle[1][1] = bottom - s;
    arrow.triangle[2][0] = right - s;
    arrow.triangle[2][1] = top + s + d / 2;
    arrow.shaftLeft = right - d - s - shaft;
    arrow.shaftRight = right - d - s;
    for (int i = 0; i < 3; ++i) arrow.shaftY[i] = bottom - h / 2 - 1 + i;
    return arrow;
}

}  // namespace console
