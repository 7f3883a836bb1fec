/*
 * Lays out the power graph's time axis for the visible window. LayoutTimeAxis takes the scale's
 * steps and resolves the window start, then walks from local midnight of the data's first day. It
 * lays day bands through ScaleBands (hours, days, weeks), then a tick every tickStep, with a label
 * on each step whose count is a multiple of labelStep/tickStep. ScaleWindow maps seconds to pixels
 * linearly across the area. Every walk is capped at kScaleMaxSteps.
 */
#include "console/controls/time_scale.h"

#include <algorithm>

#include "console/app/date_time_text.h"

namespace console {

namespace {

// A nominal day in seconds; a local day across a clock change is an hour longer or shorter, which
// dstFix corrects.
constexpr int kScaleDay = 86400;
// Bounds every walk: a window never holds more steps than this, and a
// service time far from the data's first day cannot make a walk run on.
constexpr long long kScaleMaxSteps = 20000;

std::tm ScaleLocal(std::time_t when) {
    std::tm local{};
    // localtime_r writes into the caller's tm instead of a shared static one.
    localtime_r(&when, &local);
    return local;
}

std::string ScaleText(std::time_t when, const char* picture) {
    const std::tm local = ScaleLocal(when);
    char text[64];
    // strftime returns 0 when the text would not fit in 64 bytes, which gives an empty string.
    const size_t n = std::strftime(text, sizeof text, picture, &local);
    return std::string(text, n);
}

struct ScaleWindow {
    ChartRect area;
    long long start = 0;
    long long span = 1;
    // Multiplies before dividing, in long long. Example: width 600, span 93600 and t 46800 seconds
    // past start give left + 300.
    int X(long long t) const {
        const long long w = area.Width();
        return area.left + static_cast<int>(w * (t - start) / span);
    }
    long long End() const { return start + span; }
};

// Day bands from the first day to the first day that begins after the
// window; dstFix keeps the days at local midnight across a clock change.
void ScaleBands(TimeAxis& axis, const ScaleWindow& win, std::time_t firstDay, const char* datePicture,
                bool dstFix, bool boldEdge, const TimeAxisInput& input) {
    // Days before the window are stepped over, keeping their count.
    const long long skipped = std::max<long long>(0, (win.start - firstDay) / kScaleDay - 1);
    // If the window starts 3.5 days after the first day, skipped is 2. The walk begins on day 2,
    // which the overlap check then passes over, and n stays 2, so the grey parity is unchanged.
    std::time_t day = firstDay + static_cast<std::time_t>(skipped * kScaleDay);
    // Adding two hours moves a midnight that a clock change shifted to 23:00 of the day before
    // into the right day, before snapping to local midnight.
    if (dstFix) day = LocalMidnight(day + 7200);
    for (long long n = skipped; n < skipped + kScaleMaxSteps && day <= win.End(); ++n) {
        // Only days that reach into the window become bands.
        if (day + kScaleDay - 1 >= win.start) {
            TimeBand band;
            band.left = std::max(win.area.left, win.X(day));
            band.right = std::min(win.area.right, win.X(day + kScaleDay - 1));
            // Parity is counted from the first day, so the shading does not flip as the window
            // scrolls.
            band.grey = n % 2 == 1;
            band.day = day;
            band.date = ScaleText(day, datePicture);
            band.showsDate = input.textWidth && band.right - band.left >= input.textWidth(band.date);
            axis.bands.push_back(band);
            if (boldEdge) {
                for (int dx = -1; dx <= 1; ++dx) axis.ticks.push_back({band.left + dx, 5});
            } else {
                axis.ticks.push_back({band.left, 5});
            }
        }
        day += kScaleDay;
        // A fixed 86400 across a clock change lands at 23:00 or 01:00 local, and the hour shift
        // brings the day back to midnight.
        if (dstFix) {
            const int hour = ScaleLocal(day).tm_hour;
            if (hour == 23) day += 3600;
            if (hour == 1) day -= 3600;
        }
    }
}

// The first step worth walking: the one before the window, keeping the
// count of steps from the first day so labels stay on the same steps.
long long ScaleFirstStep(const ScaleWindow& win, std::time_t firstDay, int step) {
    // Example: a window 5000 seconds past the first day with step 600 gives 5000/600 - 1 = 7. The
    // max keeps windows before the first day at step 0.
    return std::max<long long>(0, (win.start - firstDay) / step - 1);
}

void ScaleLabel(TimeAxis& axis, const ScaleWindow& win, long long t, int top, const std::string& text,
                const TimeAxisInput& input) {
    const int x = win.X(t);
    const int width = input.textWidth ? input.textWidth(text) : 0;
    // The label is centred on its tick but never starts left of the area; its tick is three pixels
    // wide and 5 long.
    axis.labels.push_back({std::max(win.area.left, x + 1 - width / 2), win.area.top + top, static_cast<std::time_t>(t), text});
    for (int dx = -1; dx <= 1; ++dx) axis.ticks.push_back({x + dx, 5});
}

}  // namespace

// labelStep/tickStep is 5 for hours, 6 for days, 6 for weeks and 5 for months.
TimeScaleSteps StepsOfScale(int code) {
    switch (code) {
    case kScaleHours: return {kScaleHours, 7560, 600, 120};
    case kScaleDays: return {kScaleDays, 93600, 10800, 1800};
    case kScaleWeeks: return {kScaleWeeks, 648000, 86400, 14400};
    default: return {kScaleMonths, 2851200, 432000, 86400};
    }
}

std::time_t LocalMidnight(std::time_t when) {
    std::tm local = ScaleLocal(when);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // -1 lets mktime decide whether daylight saving applies at that midnight, so a midnight on the
    // other side of a clock change still comes out as midnight.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

TimeAxis LayoutTimeAxis(const TimeAxisInput& input) {
    const TimeScaleSteps steps = StepsOfScale(input.code);
    TimeAxis axis;
    axis.start = input.start == -1 ? input.defaultStart : input.start;
    ScaleWindow win;
    win.area = input.area;
    win.start = axis.start;
    win.span = steps.span;
    // A zero-width area leaves only start set: no bands, ticks or labels.
    if (input.area.Width() <= 0) return axis;
    const std::time_t firstDay = LocalMidnight(input.defaultStart);
    const int perLabel = steps.labelStep / steps.tickStep;

    if (steps.code == kScaleHours || steps.code == kScaleDays) {
        // Day-first only on an exact match with the catalogue's picture; anything else is
        // month-first.
        const char* datePicture = input.datePicture == kDayFirstDatePicture ? "%d/%m/%y" : "%m/%d/%y";
        const char* timePicture = input.timePicture == kTwelveHourTimePicture ? "%I:%M" : "%H:%M";
        ScaleBands(axis, win, firstDay, datePicture, true, false, input);
        const long long first = ScaleFirstStep(win, firstDay, steps.tickStep);
        for (long long k = first; k < first + kScaleMaxSteps; ++k) {
            const long long t = firstDay + k * steps.tickStep;
            if (t > win.End()) break;
            // Skips steps that end before the window or that map left of the area.
            if (t + steps.tickStep < win.start || win.X(t) < win.area.left) continue;
            // k counts from the first day, so labels stay on the same steps when scrolling.
            if (k % perLabel == 0) {
                ScaleLabel(axis, win, t, 5, ScaleText(static_cast<std::time_t>(t), timePicture), input);
            } else {
                axis.ticks.push_back({win.X(t), 3});
            }
        }
        // Only hours and days set the line; weeks and months keep -1.
        axis.lineY = input.area.top + 5 + input.textHeight;
    } else if (steps.code == kScaleWeeks) {
        // Weeks have no clock-change correction, draw three-pixel band edges and carry no time
        // labels.
        ScaleBands(axis, win, firstDay, "%m/%d/%y", false, true, input);
        const long long first = ScaleFirstStep(win, firstDay, steps.tickStep);
        for (long long k = first; k < first + kScaleMaxSteps; ++k) {
            const long long t = firstDay + k * steps.tickStep;
            if (t > win.End()) break;
            if (win.X(t) >= win.area.left) axis.ticks.push_back({win.X(t), 3});
        }
    } else {
        const long long first = ScaleFirstStep(win, firstDay, steps.tickStep);
        for (long long k = first; k < first + kScaleMaxSteps; ++k) {
            const long long t = firstDay + k * steps.tickStep;
            if (t > win.End()) break;
            // Months have no bands, and a tick exactly on the left edge is skipped as well.
            if (win.X(t) <= win.area.left) continue;
            if (k % perLabel == 0) {
                ScaleLabel(axis, win, t, 11, ScaleText(static_cast<std::time_t>(t), "%m/%d/%y"), input);
            } else {
                axis.ticks.push_back({win.X(t), 3});
            }
        }
    }
    return axis;
}

}  // namespace console
