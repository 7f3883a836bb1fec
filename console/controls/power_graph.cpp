/*
 * Renders the power graph as a list of paint operations: series values are placed by their times
 * within a window that starts at a scroll position and spans the current time scale. RecalcLayout
 * must run before Paint so the plot and label areas exist, and Paint first calls UpdateScrollBar
 * so the window start is fixed before anything is drawn. Time-line series become solid and dashed
 * polylines through GraphRuns, span series become filled rectangles behind the grid, and other
 * styles fall back to Chart. Scrolling by bar, key, scale change or auto-scroll all goes through
 * SetPosition, which moves the window start and the scroll position together.
 */
#include "console/controls/power_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace console {

namespace {

constexpr uint32_t kGraphGridColour = 0xC0C0C0;
constexpr uint32_t kGraphBandColour = 0xC8C8C8;

// A value counts only when it is not the chart's empty marker and is finite, so NaN and infinities
// are treated as gaps.
bool GraphHasValue(double v) { return v != kChartNone && std::isfinite(v); }

// Negative results become 0 and anything past the int range becomes 0x7FFFFFFF.
int GraphClampInt(long long v) {
    return static_cast<int>(std::clamp<long long>(v, 0, 0x7FFFFFFF));
}

// Where the pen is along a time line: the point and the edge the value was
// held to (1 top, -1 bottom, 0 inside the range).
struct GraphPen {
    ChartPoint at;
    int edge = 0;
};

// Collects a time line as runs of solid and dashed segments.
class GraphRuns {
public:
    // The ops vector is held by reference and must outlive the runs; Flush appends to it.
    GraphRuns(std::vector<ChartOp>& ops, uint32_t colour, int width) : ops_(ops), colour_(colour), width_(width) {}
    void Move(const ChartPoint& at) {
        Flush();
        at_ = at;
    }
    // A new run starts at the previous pen point, so a solid run from A to B followed by a dashed
    // step to C gives the polyline A,B and then the dashed polyline B,C, joined without a gap.
    void To(const ChartPoint& at, bool dashed) {
        if (current_.points.empty() || current_.dashed != dashed) {
            Flush();
            current_.points.push_back(at_);
            current_.dashed = dashed;
        }
        current_.points.push_back(at);
        at_ = at;
    }
    // A run of fewer than two points is dropped, so a Move with no following To paints nothing;
    // the reset also clears the dashed flag.
    void Flush() {
        if (current_.points.size() >= 2) {
            current_.kind = ChartOp::Kind::Polyline;
            current_.colour = colour_;
            current_.width = width_;
            ops_.push_back(current_);
        }
        current_ = ChartOp{};
    }

private:
    std::vector<ChartOp>& ops_;
    uint32_t colour_;
    int width_;
    ChartOp current_;
    ChartPoint at_;
};

// Axis text is always 11 px Sans Serif, so it does not scale with the window.
ChartOp GraphAxisText(const std::string& text, const ChartRect& rect, int align) {
    ChartOp op;
    op.kind = ChartOp::Kind::Text;
    op.text = text;
    op.fontHeight = 11;
    op.align = align;
    op.font = "Sans Serif";
    op.rect = rect;
    return op;
}

}  // namespace

PowerGraph::PowerGraph() {
    scale_ = StepsOfScale(kScaleMonths);
}

// The times are cleared with the series so the one-time-per-value check in DrawDataset still
// matches after a rebuild.
void PowerGraph::ClearData() {
    Chart::ClearData();
    times_.RemoveAll();
}

bool PowerGraph::AddDatasetValues(int series, const double* values, int count) {
    ChartSeries* target = Series(series);
    return target != nullptr && target->AddValues(values, count);
}

double PowerGraph::GetDatasetAverage(int series) const {
    const ChartSeries* target = Series(series);
    return target == nullptr ? -1.0 : target->GetAverage();
}

// Margins are 1/70 of each side. For a 700 by 700 client with no title: margin 10,10,690,690,
// content 10,20,690,675, splitX 10+680*7/100=57, splitY 20+655*88/100-15=581, so the plot is
// 57,20,690,581. The y labels take the left 7% and the x labels the strip below the plot.
bool PowerGraph::RecalcLayout(int width, int height) {
    client_ = {0, 0, std::max(width, 0), std::max(height, 0)};
    const int w = client_.Width();
    const int h = client_.Height();
    margin_ = {w / 70, h / 70, client_.right - w / 70, client_.bottom - h / 70};
    if (title_.empty()) {
        titleArea_ = {};
        content_ = {margin_.left, margin_.top + 10, margin_.right, margin_.bottom - 15};
    } else {
        titleArea_ = {margin_.left, margin_.top, margin_.right, margin_.bottom / 10};
        content_ = {margin_.left, titleArea_.bottom, margin_.right, margin_.bottom - 15};
    }
    const int splitX = content_.left + content_.Width() * 7 / 100;
    const int splitY = content_.top + content_.Height() * 88 / 100 - 15;
    yLabelArea_ = {content_.left, content_.top, splitX, splitY};
    xLabelArea_ = {splitX, splitY, content_.right, content_.bottom - 15};
    plot_ = {splitX, content_.top, content_.right, splitY};
    return CountLargest() != 0;
}

// Runs once until SetKeepPosition clears scrollReady_. The first and last times are read from the
// ends of the time list and held to the int range, and the last is never below the first. Without
// keepPosition_ the window is placed so it ends at the last time when the data is longer than one
// span: first 1000, last 5000, span 3000 gives start 2000; shorter data starts at the first time.
// s0 is read before start_ changes so a kept window keeps its old start.
void PowerGraph::UpdateScrollBar() {
    if (scrollReady_) return;
    scrollReady_ = true;
    double firstTime = 0.0;
    double lastTime = 0.0;
    const std::vector<double>& times = times_.values();
    if (!times.empty()) {
        firstTime = std::clamp(times.front(), 0.0, 2147483647.0);
        lastTime = std::clamp(times.back(), 0.0, 2147483647.0);
    }
    const int first = static_cast<int>(firstTime);
    const int last = std::max(first, static_cast<int>(lastTime));
    defaultStart_ = first;
    const int s0 = WindowStart();
    scroll_.minimum = first;
    scroll_.maximum = last;
    scroll_.page = scale_.span;
    if (!keepPosition_) start_ = last - first > scale_.span ? last - scale_.span : first;
    scroll_.position = std::max(keepPosition_ ? s0 : last, 0);
}

// Once set, start_ is no longer -1, so WindowStart stops following the default start.
void PowerGraph::SetPosition(int position) {
    start_ = position;
    scroll_.position = position;
}

// Worked in long long so a step past the int range cannot wrap, then held to the range; an
// inverted range collapses to the minimum. End changes nothing.
void PowerGraph::OnScroll(GraphScrollRequest request, int track) {
    const long long p = scroll_.position;
    long long next = p;
    switch (request) {
    case GraphScrollRequest::LineLeft: next = p - scale_.tickStep; break;
    case GraphScrollRequest::LineRight: next = p + scale_.tickStep; break;
    case GraphScrollRequest::PageLeft: next = p - scroll_.page; break;
    case GraphScrollRequest::PageRight: next = p + scroll_.page; break;
    case GraphScrollRequest::Thumb: next = track; break;
    case GraphScrollRequest::Top: next = scroll_.minimum; break;
    case GraphScrollRequest::Bottom: next = scroll_.maximum; break;
    case GraphScrollRequest::End: return;
    }
    SetPosition(static_cast<int>(std::clamp<long long>(next, scroll_.minimum, std::max(scroll_.minimum, scroll_.maximum))));
}

// Page steps are one less than the page, so successive pages overlap by one second. Down, Left and
// Other return false and leave the position alone.
bool PowerGraph::OnKey(GraphKey key) {
    const long long p = scroll_.position;
    long long next = p;
    switch (key) {
    case GraphKey::PageUp: next = p - (scroll_.page - 1); break;
    case GraphKey::PageDown: next = p + scroll_.page - 1; break;
    case GraphKey::End: next = scroll_.maximum; break;
    case GraphKey::Home: next = scroll_.minimum; break;
    // Up, not Left, moves back: the keys of the graph as operators know them.
    case GraphKey::Up: next = p - scale_.tickStep; break;
    case GraphKey::Right: next = p + scale_.tickStep; break;
    default: return false;
    }
    // Held at 0 rather than the first time, so Page Up can show the time
    // before the data begins.
    SetPosition(GraphClampInt(std::min<long long>(next, scroll_.maximum)));
    return true;
}

// Unknown codes leave everything unchanged. Before the first scroll update only the steps change;
// UpdateScrollBar sets the page later from the new span.
void PowerGraph::SelectXScale(int code) {
    if (code != kScaleHours && code != kScaleDays && code != kScaleWeeks && code != kScaleMonths) return;
    const int start = start_;
    scale_ = StepsOfScale(code);
    if (!scrollReady_) return;
    start_ = start;
    scroll_.page = scale_.span;
    scroll_.position = std::max(scroll_.position, 0);
}

// The pending flag is cleared first, so each StartAutoScroll applies its target at most once.
void PowerGraph::AutoScrollTick() {
    if (!autoPending_) return;
    autoPending_ = false;
    SetPosition(autoTarget_);
}

// A zero or negative span is treated as 1 to avoid dividing by zero, and the result is held to
// ±1e6 so far-off times cannot overflow int. With plot left 57, width 633 and span 3600, a time
// 1800 s into the window maps to 57+316.5, which truncates to 373.
int PowerGraph::TimeX(double when) const {
    const double span = scale_.span > 0 ? scale_.span : 1;
    const double x = plot_.left + plot_.Width() * (when - WindowStart()) / span;
    return static_cast<int>(std::clamp(x, -1e6, 1e6));
}

// Spans are drawn first so grids, scales and lines lie over them. The series are taken from the
// last index down, so lower-numbered spans are painted over higher ones.
std::vector<ChartOp> PowerGraph::Paint() {
    UpdateScrollBar();
    std::vector<ChartOp> ops;
    DrawBackground(ops);
    DrawTitle(ops);
    for (int i = kSeriesCount - 1; i >= 0; --i) {
        if (Series(i)->IsVisible()) DrawSpans(ops, i);
    }
    if (vertGrid_) DrawVertGrid(ops);
    if (valueGrid_) DrawValueGrid(ops);
    DrawGraphYScale(ops);
    DrawXLabels(ops);
    DrawZeroLine(ops);
    DrawAxes(ops);
    DrawDatasets(ops);
    return ops;
}

// Draws t+1 evenly spaced horizontal lines from the plot's bottom to its top. It draws nothing
// without ticks, with a zero maximum, or when the range is empty or NaN.
void PowerGraph::DrawValueGrid(std::vector<ChartOp>& ops) const {
    const int t = GetYTicks();
    if (t == 0 || yMax_ == 0.0 || !(yMax_ > yMin_)) return;
    for (int k = 0; k <= t; ++k) {
        const int y = plot_.bottom - static_cast<int>(plot_.Height() * (static_cast<double>(k) / t));
        ChartOp op;
        op.colour = kGraphGridColour;
        op.points = {{plot_.left, y}, {plot_.right, y}};
        ops.push_back(op);
    }
}

// The label height is a quarter of the y-label area width, and each label rect is exactly h tall
// and centred on its tick even when h is odd. Values are truncated to integers, and a label equal
// to the one before is skipped: a range of 0 to 2 with 4 ticks gives 0,0,1,1,2 and shows only 0, 1
// and 2. Labels end 7 px left of the area, clear of the 5 px tick mark.
void PowerGraph::DrawGraphYScale(std::vector<ChartOp>& ops) const {
    const int t = GetYTicks();
    if (!showYScale_ || t == 0 || !(yMax_ > yMin_)) return;
    const int h = yLabelArea_.Width() / 4;
    bool any = false;
    long long previous = 0;
    for (int k = 0; k <= t; ++k) {
        const int y = plot_.bottom - static_cast<int>(plot_.Height() * (static_cast<double>(k) / t));
        ChartOp tick;
        tick.points = {{yLabelArea_.right, y}, {yLabelArea_.right - 5, y}};
        ops.push_back(tick);
        const long long value = static_cast<long long>(std::clamp(k * (yMax_ - yMin_) / t + yMin_, -1e15, 1e15));
        if (any && value == previous) continue;
        any = true;
        previous = value;
        ChartOp label;
        label.kind = ChartOp::Kind::Text;
        label.text = std::to_string(value);
        label.fontHeight = h;
        label.align = ChartOp::kRight;
        label.font = "Sans Serif";
        label.rect = {yLabelArea_.left, y - h / 2, yLabelArea_.right - 7, y + h - h / 2};
        ops.push_back(label);
    }
}

// The time axis layout is handed the raw start_, which may still be -1, together with the default
// start, and its bands, ticks, labels and base line are turned into ops.
void PowerGraph::DrawXLabels(std::vector<ChartOp>& ops) const {
    TimeAxisInput input;
    input.code = scale_.code;
    input.start = start_;
    input.defaultStart = defaultStart_;
    input.area = xLabelArea_;
    input.datePicture = datePicture_;
    input.timePicture = timePicture_;
    input.textWidth = textWidth;
    input.textHeight = 11;
    const TimeAxis axis = LayoutTimeAxis(input);
    for (const TimeBand& band : axis.bands) {
        if (band.grey) {
            ChartOp fill;
            fill.kind = ChartOp::Kind::FillRect;
            fill.colour = kGraphBandColour;
            fill.filled = true;
            // The fill starts one pixel below the area top, leaving the axis top edge unpainted.
            fill.rect = {band.left, xLabelArea_.top + 1, band.right, xLabelArea_.bottom};
            ops.push_back(fill);
        }
        if (band.showsDate) {
            ops.push_back(GraphAxisText(band.date, {band.left, xLabelArea_.top, band.right, xLabelArea_.bottom},
                                        ChartOp::kBottom));
        }
    }
    for (const TimeTick& tick : axis.ticks) {
        ChartOp line;
        line.points = {{tick.x, xLabelArea_.top}, {tick.x, xLabelArea_.top + tick.length}};
        ops.push_back(line);
    }
    for (const TimeLabel& label : axis.labels) {
        ops.push_back(GraphAxisText(label.text, {label.left, label.top, xLabelArea_.right, label.top + 14},
                                    ChartOp::kLeftTop));
    }
    // A negative lineY means the layout asks for no base line.
    if (axis.lineY >= 0) {
        ChartOp line;
        line.points = {{xLabelArea_.left, axis.lineY}, {xLabelArea_.right, axis.lineY}};
        ops.push_back(line);
    }
}

// Span styles return false here because Paint has already drawn them behind the grid. A time line
// is drawn only when it has exactly one time per value; other styles go to Chart.
bool PowerGraph::DrawDataset(std::vector<ChartOp>& ops, int index) const {
    const ChartSeries* series = Series(index);
    if (series == nullptr) return false;
    const int style = series->GetStyle();
    if (style == kStyleTimeSpans || style == kStyleIndexSpans) return false;  // drawn behind the grid
    if (style != kStyleTimeLine) return Chart::DrawDataset(ops, index);
    if (series->GetCount() != times_.GetCount()) return false;
    DrawTimeLine(ops, *series);
    return true;
}

// Values outside the range are drawn at its edge, and a step is dashed only when both of its ends
// are held to the same edge. The scan relies on the times rising.
void PowerGraph::DrawTimeLine(std::vector<ChartOp>& ops, const ChartSeries& series) const {
    const std::vector<double>& values = series.values();
    const std::vector<double>& times = times_.values();
    if (!(yMax_ > yMin_) || scale_.span <= 0) return;
    const double start = WindowStart();
    const double end = start + scale_.span;
    const auto pen = [&](double time, double value) {
        GraphPen p;
        double held = value;
        if (value < yMin_) {
            held = yMin_;
            p.edge = -1;
        } else if (value > yMax_) {
            held = yMax_;
            p.edge = 1;
        }
        p.at = {TimeX(time), ValueY(held)};
        return p;
    };
    // The value held to the range, interpolated at a time between two points.
    const auto between = [&](size_t a, size_t b, double at) {
        const double va = std::clamp(values[a], yMin_, yMax_);
        const double vb = std::clamp(values[b], yMin_, yMax_);
        const double gap = times[b] - times[a];
        const double value = gap > 0 ? va + (vb - va) * (at - times[a]) / gap : vb;
        GraphPen p = pen(at, value);
        const GraphPen pa = pen(times[a], values[a]);
        const GraphPen pb = pen(times[b], values[b]);
        p.edge = pa.edge == pb.edge ? pa.edge : 0;
        return p;
    };
    // Leading points without values are skipped, then the scan moves to the first point at or
    // after the window start.
    size_t first = 0;
    while (first < values.size() && !GraphHasValue(values[first])) ++first;
    size_t visible = first;
    while (visible < values.size() && times[visible] < start) ++visible;
    if (visible >= values.size()) return;

    GraphRuns runs(ops, series.GetColor(), series.GetSize());
    bool down = false;
    GraphPen at;
    size_t last = 0;  // the last point with a value
    // When the first visible point falls after the start and the point before it has a value, the
    // line enters at the plot's left edge at the interpolated value instead of starting inside the
    // plot.
    if (times[visible] > start && visible > first) {
        size_t previous = visible - 1;
        if (GraphHasValue(values[previous]) && GraphHasValue(values[visible])) {
            at = between(previous, visible, start);
            at.at.x = plot_.left;
            runs.Move(at.at);
            down = true;
            last = previous;
        }
    }
    for (size_t i = visible; i < values.size(); ++i) {
        // A missing value breaks the line unless gaps are connected; with connectGaps_, the next
        // value joins the last point that had one.
        if (!GraphHasValue(values[i])) {
            if (!connectGaps_ && down) {
                runs.Flush();
                down = false;
            }
            continue;
        }
        // The first point past the window's end closes the line at the plot's right edge,
        // interpolated from the last drawn point, and ends the scan.
        if (times[i] > end) {
            if (down) {
                GraphPen exit = between(last, i, end);
                exit.at.x = plot_.right;
                runs.To(exit.at, at.edge != 0 && exit.edge == at.edge);
            }
            break;
        }
        const GraphPen next = pen(times[i], values[i]);
        if (down) {
            runs.To(next.at, at.edge != 0 && next.edge == at.edge);
        } else {
            runs.Move(next.at);
            down = true;
        }
        at = next;
        last = i;
    }
    runs.Flush();
}

// Spans fill from the plot top down to the zero line, with zero held into the value range. The +1
// on the right keeps a span one pixel wide visible.
void PowerGraph::DrawSpans(std::vector<ChartOp>& ops, int index) const {
    const ChartSeries* series = Series(index);
    if (series == nullptr) return;
    const std::vector<double>& values = series->values();
    const int baseY = ValueY(std::clamp(0.0, std::min(yMin_, yMax_), std::max(yMin_, yMax_)));
    const auto fill = [&](int left, int right) {
        ChartOp op;
        op.kind = ChartOp::Kind::FillRect;
        op.colour = series->GetColor();
        op.filled = true;
        op.rect = {std::min(left, right), plot_.top, std::max(left, right) + 1, baseY};
        ops.push_back(op);
    };
    if (series->GetStyle() == kStyleTimeSpans) {
        const double start = WindowStart();
        const double end = start + scale_.span;
        // Values are read as pairs of start and end times. Reversed or NaN pairs and pairs wholly
        // outside the window are skipped, each kept pair is clipped to the window, and an odd
        // value at the end is ignored.
        for (size_t i = 0; i + 1 < values.size(); i += 2) {
            const double from = values[i];
            const double to = values[i + 1];
            if (!(from <= to) || to < start || from > end) continue;
            fill(TimeX(std::max(from, start)), TimeX(std::min(to, end)));
        }
    } else if (series->GetStyle() == kStyleIndexSpans) {
        // Each run of consecutive indexes that have values is filled from the x of its first index
        // to that of its last.
        size_t i = 0;
        while (i < values.size()) {
            if (!GraphHasValue(values[i])) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j + 1 < values.size() && GraphHasValue(values[j + 1])) ++j;
            fill(PositionX(static_cast<int>(i)), PositionX(static_cast<int>(j)));
            i = j + 1;
        }
    }
}

}  // namespace console
