#include "console/views/volt_meter.h"

#include "console/controls/colorref.h"

namespace console {

namespace {

// pixels x part / whole, rounded to the nearest pixel.
int RoundedShare(int pixels, int64_t part, int64_t whole) {
    const int64_t scaled = static_cast<int64_t>(pixels) * part;
    const int64_t half = whole / 2;
    return static_cast<int>(scaled >= 0 ? (scaled + half) / whole : (scaled - half) / whole);
}

}  // namespace

uint32_t VoltMeter::warningColour() const { return yellowWarnings_ ? colour::kYellow : colour::kGreen; }

VoltMeterPicture VoltMeter::Layout(int left, int top, int labelHeight) {
    VoltMeterPicture p;
    if (value_ == INT32_MIN || value_ == kNeverSet) return p;
    p.visible = true;
    p.value = value_;
    int steps = scaleMax_ / 10;
    const bool noSteps = steps == 0;
    if (!IsSet(scaleMax_)) {
        scaleMax_ = 2 * value_;
        steps = scaleMax_ / 10;
    }
    if (steps == 0) steps = 60;
    const int full = steps * 10;
    p.bar = {left + kBarDx, top, left + kBarDx + kBarWidth, top + kBarHeight};
    const int bottom = p.bar.bottom;
    // The whole bar is the scale's top (steps x 10): bands, column and labels
    // share one rounding, so a reading sits at its label whatever the scale.
    const int pixels = noSteps ? 0 : kBarHeight;
    auto y = [&](int32_t t) { return bottom - RoundedShare(pixels, t, full); };

    // Bands from the top; a threshold that is not set is no edge and the
    // band is left out.
    const bool scale = IsSet(scaleMax_);
    int upper = p.bar.top;
    const struct {
        int32_t threshold;
        uint32_t colour;
    } edges[] = {{high_, colour::kRed}, {warnHigh_, warningColour()}, {warnLow_, colour::kGreen},
                 {low_, warningColour()}};
    bool lowSet = false;
    for (const auto& edge : edges) {
        if (!scale || !IsSet(edge.threshold)) continue;
        const int lower = y(edge.threshold);
        p.bands.push_back({upper, lower, edge.colour});
        upper = lower;
        lowSet = edge.threshold == low_;
    }
    if (scale && lowSet) p.bands.push_back({upper, bottom, colour::kRed});

    // The scale: a label where it fits above the last one, else a short tick.
    p.labelRight = p.bar.left - kLabelGap;
    int lastLabelY = bottom + labelHeight + 1;
    for (int i = 0; i <= steps; ++i) {
        const int ty = bottom - RoundedShare(kBarHeight, i, steps);
        VoltMeterTick tick;
        tick.y = ty;
        if (lastLabelY - labelHeight > ty) {
            tick.label = std::to_string(i * 10);
            tick.length = 6;
            lastLabelY = ty;
        } else {
            tick.length = 3;
        }
        p.ticks.push_back(tick);
    }

    p.level = {p.bar.left + kLevelInset, y(value_), p.bar.right - kLevelInset, bottom};
    p.valueCentreX = p.bar.left;
    p.valueTop = bottom + labelHeight;
    return p;
}

}  // namespace console
