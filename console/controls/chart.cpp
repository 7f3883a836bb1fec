/*
 * Turns up to kSeriesCount series of doubles into a list of drawing operations (ChartOp) for a
 * painter, rather than drawing directly. RecalcLayout lays out the title, label and plot
 * rectangles from the window size, caches the longest series' count in largest_, and widens the Y
 * range around every series' values. PositionX, ValueY and the Draw methods read those cached
 * rectangles, largest_ and the range, so RecalcLayout must run before Paint after data or size
 * change. Values equal to kChartNone, or not finite, are gaps: they keep their index but are never
 * drawn or ranged over.
 */
#include "console/controls/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace console {

namespace {

bool ChartIsValue(double v) { return v != kChartNone && std::isfinite(v); }

ChartOp ChartLineOp(int x1, int y1, int x2, int y2, uint32_t colour = 0, int width = 1) {
    ChartOp op;
    op.kind = ChartOp::Kind::Line;
    op.colour = colour;
    op.width = width;
    op.points = {{x1, y1}, {x2, y2}};
    return op;
}

ChartOp ChartTextOp(const ChartRect& rect, const std::string& text, int height, int align,
                    const char* font = "Sans Serif") {
    ChartOp op;
    op.kind = ChartOp::Kind::Text;
    op.rect = rect;
    op.text = text;
    op.fontHeight = height;
    op.align = align;
    op.font = font;
    return op;
}

// Pixel arithmetic on values the service or an owner handed in: a picture
// coordinate far outside any window is held where the painter can take it.
int ChartPixel(double v) {
    // The negated test also sends NaN to the lower bound; otherwise the value truncates toward
    // zero, e.g. 12.9 gives 12, -12.9 gives -12, and -3e7 gives -1000000.
    if (!(v > -1e6)) return -1000000;
    if (v > 1e6) return 1000000;
    return static_cast<int>(std::trunc(v));
}

}  // namespace

bool ChartSeries::SetStyle(int style) {
    // A fixed series keeps its style and reports false.
    if (fixed_) return false;
    style_ = style;
    return true;
}

bool ChartSeries::SetSize(int size) {
    // Always accepted but clamped, e.g. 0 becomes 1 and 25 becomes 10.
    size_ = std::clamp(size, 1, 10);
    return true;
}

bool ChartSeries::AddValues(const double* values, int count) {
    if (values == nullptr || count < 0) return false;
    values_.insert(values_.end(), values, values + count);
    return true;
}

bool ChartSeries::SetValue(int index, double value) {
    // Index equal to the count appends; beyond it is refused, e.g. with 3 values index 3 appends
    // and index 4 returns false.
    if (index < 0 || index > GetCount()) return false;
    if (index == GetCount()) {
        values_.push_back(value);
    } else {
        values_[static_cast<size_t>(index)] = value;
    }
    return true;
}

bool ChartSeries::InsertValue(int index, double value) {
    if (index < 0) return false;
    // Inserting past the end pads with gaps first, e.g. 2 values and index 5: slots 2 to 4 become
    // kChartNone, the value lands at 5 and the count is 6.
    if (index >= GetCount()) values_.resize(static_cast<size_t>(index), kChartNone);
    values_.insert(values_.begin() + index, value);
    return true;
}

bool ChartSeries::GetValue(int index, double& value) const {
    if (index < 0 || index >= GetCount()) return false;
    value = values_[static_cast<size_t>(index)];
    return true;
}

bool ChartSeries::GetMinMax(double& minimum, double& maximum) const {
    // A series of gaps only still returns true, with both ends left at kChartNone and its
    // negation.
    if (values_.empty()) return false;
    minimum = kChartNone;
    maximum = -kChartNone;
    for (double v : values_) {
        if (!ChartIsValue(v)) continue;
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
    }
    return true;
}

double ChartSeries::GetAverage() const {
    double sum = 0.0;
    int count = 0;
    for (double v : values_) {
        if (!ChartIsValue(v)) continue;
        sum += v;
        ++count;
    }
    // With no counted value the result is -1.0, which a caller cannot tell from a real average of
    // -1.
    return count == 0 ? -1.0 : sum / count;
}

bool ChartAreaSeries::AddRange(double from, double to) {
    // Ranges are stored as from/to pairs, so an odd count refuses a new pair; an end of zero or
    // below is not added.
    if (GetCount() % 2 != 0) return false;
    if (from > 0) AddValue(from);
    if (to > 0) AddValue(to);
    return true;
}

std::array<std::unique_ptr<ChartSeries>, Chart::kSeriesCount> Chart::MakeSeries() {
    std::array<std::unique_ptr<ChartSeries>, kSeriesCount> all;
    for (auto& series : all) series = std::make_unique<ChartSeries>();
    return all;
}

void Chart::ClearData() {
    // The series objects stay in their slots; only their values go.
    for (auto& series : series_) series->RemoveAll();
}

bool Chart::SetXLabelStep(int step) {
    // A step below 1 becomes 1 so the grid and label loops always advance.
    xLabelStep_ = std::max(step, 1);
    return true;
}

bool Chart::SetXLabel(int index, const std::string& text) {
    // A label far past any window's width is refused rather than growing
    // the array without bound.
    if (index < 0 || index > 100000) return false;
    if (static_cast<size_t>(index) >= xLabels_.size()) xLabels_.resize(static_cast<size_t>(index) + 1);
    xLabels_[static_cast<size_t>(index)] = text;
    return true;
}

bool Chart::GetXLabel(int index, std::string& text) const {
    if (index < 0 || static_cast<size_t>(index) >= xLabels_.size()) return false;
    text = xLabels_[static_cast<size_t>(index)];
    return true;
}

bool Chart::SetYStep(double step) {
    // The negated comparison refuses NaN as well as zero and negative steps.
    if (!(step > 0) || !std::isfinite(step)) return false;
    yStep_ = step;
    return true;
}

bool Chart::SetYTicks(int ticks) {
    // 0 turns off both the horizontal grid and the Y scale.
    yTicks_ = std::clamp(ticks, 0, 100);
    return true;
}

void Chart::SetYMin(double value) {
    if (yMax_ == 0.0 || yMin_ < yMax_) yMin_ = value;
}

void Chart::SetYMax(double value) {
    if (value > yMin_) yMax_ = value;
}

ChartSeries* Chart::Series(int index) {
    return index < 0 || index >= kSeriesCount ? nullptr : series_[static_cast<size_t>(index)].get();
}

const ChartSeries* Chart::Series(int index) const {
    return index < 0 || index >= kSeriesCount ? nullptr : series_[static_cast<size_t>(index)].get();
}

bool Chart::ReplaceSeries(int index, std::unique_ptr<ChartSeries> series) {
    // A null series is refused, keeping every slot non-null for CountLargest and the Draw methods,
    // which dereference each slot.
    if (index < 0 || index >= kSeriesCount || !series) return false;
    series_[static_cast<size_t>(index)] = std::move(series);
    return true;
}

void Chart::LayoutAreas(int width, int height) {
    client_ = {0, 0, std::max(width, 0), std::max(height, 0)};
    // The margin is a seventieth of each side, e.g. 700x350 gives {10, 5, 690, 345}.
    margin_ = {client_.Width() / 70, client_.Height() / 70, client_.right - client_.Width() / 70,
               client_.bottom - client_.Height() / 70};
    if (title_.empty()) {
        titleArea_ = {};
        content_ = margin_;
    } else {
        // The title's bottom is a tenth of the margin's bottom coordinate: 34 in the example,
        // leaving content {10, 34, 690, 345}.
        titleArea_ = {margin_.left, margin_.top, margin_.right, margin_.bottom / 10};
        content_ = {margin_.left, titleArea_.bottom, margin_.right, margin_.bottom};
    }
    // Y labels take the left 7% of the content and X labels the bottom 12%: the example gives
    // splitX 57 and splitY 307.
    const int splitX = content_.left + content_.Width() * 7 / 100;
    const int splitY = content_.top + content_.Height() * 88 / 100;
    yLabelArea_ = {content_.left, content_.top, splitX, splitY};
    xLabelArea_ = {splitX, splitY, content_.right, content_.bottom};
    plot_ = {splitX, content_.top, content_.right, splitY};
}

int Chart::CountLargest() {
    largest_ = 0;
    // largest_ sets the slot width for PositionX, the vertical grid and bar widths.
    for (const auto& series : series_) largest_ = std::max(largest_, series->GetCount());
    return largest_;
}

bool Chart::RecalcLayout(int width, int height) {
    LayoutAreas(width, height);
    // With no values at all the areas are still laid out but the range stays and false is
    // returned.
    if (CountLargest() == 0) return false;
    bool found = false;
    double low = 0.0;
    double high = 0.0;
    for (const auto& series : series_) {
        double seriesLow = 0.0;
        double seriesHigh = 0.0;
        if (!series->GetMinMax(seriesLow, seriesHigh)) continue;
        if (!found) {
            low = seriesLow;
            high = seriesHigh;
            found = true;
        } else {
            low = std::min(low, seriesLow);
            high = std::max(high, seriesHigh);
        }
    }
    // Series of none values only: nothing to range over; the range stays.
    if (!found || low > high) return true;
    // Example with step 10, values 3.7 to 47.2: low becomes 10 * trunc((3 - 10) / 10) = 0, high
    // becomes 10 * trunc((47 + 10) / 10) = 50; a low of -3.7 gives 10 * trunc(-13 / 10) = -10.
    const double whole = std::trunc(yStep_);
    if (whole >= 1.0) {
        // Widened outwards to whole steps; the division truncates toward zero
        // as the integer arithmetic of stored ranges always did.
        low = yStep_ * std::trunc((std::trunc(low) - whole) / whole);
        high = yStep_ * std::trunc((std::trunc(high) + whole) / whole);
    }
    // A step below 1 leaves the range as found; equal ends widen by one step
    // so that no mapping divides by zero.
    if (low >= high) high = low + yStep_;
    yMin_ = low;
    yMax_ = high;
    return true;
}

int Chart::ValueY(double value) const {
    const double span = yMax_ - yMin_;
    // A zero, negative or NaN span puts every value on the plot's bottom edge.
    if (!(span > 0)) return plot_.bottom;
    // Example: bottom 307, height 273, range 0 to 50, value 25 gives 307 - 136.5, truncated to
    // 170.
    return ChartPixel(plot_.bottom - plot_.Height() * (value - yMin_) / span);
}

int Chart::PositionX(int index) const {
    if (largest_ <= 0) return plot_.left;
    const double d = static_cast<double>(plot_.Width()) / largest_;
    // Each index sits at the centre of its slot, e.g. width 633 and 12 values give a 52.75 slot;
    // index 3 maps to 57 + 26 + 158 = 241.
    return plot_.left + ChartPixel(d / 2) + ChartPixel(d * index);
}

std::vector<ChartOp> Chart::Paint() {
    // Later operations paint over earlier ones, so the background comes first and the datasets
    // last, over grids and axes.
    std::vector<ChartOp> ops;
    DrawBackground(ops);
    DrawTitle(ops);
    DrawVertGrid(ops);
    DrawHorzGrid(ops);
    DrawZeroLine(ops);
    DrawAxes(ops);
    DrawYScale(ops);
    DrawXLabels(ops);
    DrawDatasets(ops);
    return ops;
}

void Chart::DrawBackground(std::vector<ChartOp>& ops) const {
    ChartOp op;
    op.kind = ChartOp::Kind::FillRect;
    op.colour = background_;
    op.rect = client_;
    op.filled = true;
    ops.push_back(op);
}

void Chart::DrawTitle(std::vector<ChartOp>& ops) const {
    if (title_.empty()) return;
    ops.push_back(ChartTextOp(titleArea_, title_, titleArea_.Height(), ChartOp::kCentre));
}

void Chart::DrawHorzGrid(std::vector<ChartOp>& ops) const {
    if (yTicks_ == 0) return;
    for (int k = 0; k <= yTicks_; ++k) {
        const int y = ValueY(yMin_ + k * (yMax_ - yMin_) / yTicks_);
        ops.push_back(ChartLineOp(plot_.left, y, plot_.right, y));
    }
}

void Chart::DrawVertGrid(std::vector<ChartOp>& ops) const {
    if (largest_ == 0) return;
    const double d = static_cast<double>(plot_.Width()) / largest_;
    // Lines run through slot centres at every xLabelStep_-th slot, with one closing line on the
    // plot's right edge.
    for (int i = 0; i < largest_; i += xLabelStep_) {
        const int x = plot_.left + ChartPixel((i + 0.5) * d);
        ops.push_back(ChartLineOp(x, plot_.top, x, plot_.bottom));
    }
    ops.push_back(ChartLineOp(plot_.right, plot_.top, plot_.right, plot_.bottom));
}

void Chart::DrawZeroLine(std::vector<ChartOp>& ops) const {
    // When the whole range lies above zero there is no zero line to draw.
    if (yMin_ > 0) return;
    const int y = ValueY(0.0);
    ops.push_back(ChartLineOp(plot_.left, y, plot_.right, y));
}

void Chart::DrawAxes(std::vector<ChartOp>& ops) const {
    ops.push_back(ChartLineOp(yLabelArea_.right, yLabelArea_.bottom, yLabelArea_.right, yLabelArea_.top));
    ops.push_back(ChartLineOp(xLabelArea_.left, xLabelArea_.top, xLabelArea_.right, xLabelArea_.top));
}

void Chart::DrawXLabels(std::vector<ChartOp>& ops) const {
    if (xLabels_.empty()) return;
    // Label cells divide the plot width by the number of labels, not by largest_, so they line up
    // with the points only when the two counts match.
    const double e = static_cast<double>(plot_.Width()) / static_cast<double>(xLabels_.size());
    const int height = xLabelArea_.Height() / 3;
    for (size_t i = 0; i < xLabels_.size(); i += static_cast<size_t>(xLabelStep_)) {
        const ChartRect cell{xLabelArea_.left + ChartPixel(i * e), xLabelArea_.top,
                             xLabelArea_.left + ChartPixel((i + 1) * e), xLabelArea_.bottom};
        ops.push_back(ChartTextOp(cell, xLabels_[i], height, ChartOp::kCentre));
    }
    if (!xAxisTitle_.empty()) {
        ops.push_back(ChartTextOp(xLabelArea_, xAxisTitle_, 2 * height, ChartOp::kBottom));
    }
}

void Chart::DrawYScale(std::vector<ChartOp>& ops) const {
    if (!showYScale_ || yTicks_ == 0) return;
    const int h = yLabelArea_.Width() / 4;
    // Cells are shifted down by half a text height so each number sits centred on its grid line.
    const int b = yLabelArea_.bottom + h / 2;
    for (int k = 0; k <= yTicks_; ++k) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", yMin_ + k * (yMax_ - yMin_) / yTicks_);
        const ChartRect cell{yLabelArea_.left, b - plot_.Height() * (k + 1) / yTicks_, yLabelArea_.right,
                             b - plot_.Height() * k / yTicks_};
        ops.push_back(ChartTextOp(cell, text, h, ChartOp::kRight));
    }
    if (!yAxisTitle_.empty()) {
        ChartOp op = ChartTextOp(yLabelArea_, yAxisTitle_, 2 * h, ChartOp::kBottom, "Arial");
        op.vertical = true;
        ops.push_back(op);
    }
}

bool Chart::DrawDataset(std::vector<ChartOp>& ops, int index) const {
    const ChartSeries* series = Series(index);
    if (series == nullptr) return false;
    const std::vector<double>& values = series->values();
    // Gaps are dropped but each value keeps its index, so a line joins the values on either side
    // of a gap at their own positions.
    std::vector<std::pair<int, double>> present;
    for (size_t i = 0; i < values.size(); ++i) {
        if (ChartIsValue(values[i])) present.emplace_back(static_cast<int>(i), values[i]);
    }
    if (present.empty()) return false;
    const uint32_t colour = series->GetColor();
    const int size = series->GetSize();
    switch (series->GetStyle()) {
    case kStyleLine: {
        ChartOp line;
        line.kind = ChartOp::Kind::Polyline;
        line.colour = colour;
        line.width = size;
        for (const auto& [i, v] : present) line.points.push_back({PositionX(i), ValueY(v)});
        // The points are copied before the line is moved into ops, because the markers are placed
        // on them.
        const std::vector<ChartPoint> points = line.points;
        ops.push_back(std::move(line));
        if (series->GetMarker() == kMarkerNone) return true;
        // Marker half-size is twice the line width, e.g. width 3 gives 6 pixels.
        const int r = 2 * size;
        for (const ChartPoint& p : points) {
            ChartOp mark;
            mark.colour = colour;
            mark.filled = true;
            mark.kind = ChartOp::Kind::Polygon;
            switch (series->GetMarker()) {
            case kMarkerTriangle: mark.points = {{p.x, p.y - r}, {p.x + r, p.y + r}, {p.x - r, p.y + r}}; break;
            case kMarkerSquare: mark.points = {{p.x - r, p.y - r}, {p.x + r, p.y - r}, {p.x + r, p.y + r}, {p.x - r, p.y + r}}; break;
            case kMarkerCircle:
                mark.kind = ChartOp::Kind::Ellipse;
                mark.rect = {p.x - r, p.y - r, p.x + r, p.y + r};
                break;
            case kMarkerDiamond: mark.points = {{p.x, p.y - r}, {p.x + r, p.y}, {p.x, p.y + r}, {p.x - r, p.y}}; break;
            // An unknown marker style skips the point without pushing an operation.
            default: continue;
            }
            ops.push_back(std::move(mark));
        }
        return true;
    }
    case kStyleBars: {
        const double d = largest_ > 0 ? static_cast<double>(plot_.Width()) / largest_ : 0.0;
        // Half a bar's width is size/2 tenths of a slot, e.g. size 4 and slot 52.75 give 10; the
        // right edge below keeps bars at least one pixel wide.
        const int half = ChartPixel(size / 2.0 * d / 10);
        for (const auto& [i, v] : present) {
            double base = 0.0;
            // Bars grow from zero, or from the range edge nearest zero when zero lies outside,
            // e.g. range 100 to 200 and value 150 start at 100.
            if (yMin_ > 0 && v > 0) base = yMin_;
            if (yMax_ < 0 && v <= 0) base = yMax_;
            const int x = PositionX(i);
            const int top = std::min(ValueY(v), ValueY(base));
            const int bottom = std::max(ValueY(v), ValueY(base));
            ChartOp bar;
            bar.kind = ChartOp::Kind::FillRect;
            bar.colour = colour;
            bar.filled = true;
            bar.rect = {x - half, top, std::max(x + half, x - half + 1), bottom};
            ops.push_back(bar);
        }
        return true;
    }
    case kStyleArea: {
        // The area's baseline is zero held inside the range, closing the polygon down to it at
        // both ends.
        const int baseY = ValueY(std::clamp(0.0, std::min(yMin_, yMax_), std::max(yMin_, yMax_)));
        ChartOp area;
        area.kind = ChartOp::Kind::Polygon;
        area.colour = colour;
        area.filled = true;
        area.points.push_back({PositionX(present.front().first), baseY});
        for (const auto& [i, v] : present) area.points.push_back({PositionX(i), ValueY(v)});
        area.points.push_back({PositionX(present.back().first), baseY});
        ops.push_back(std::move(area));
        return true;
    }
    default:
        return false;
    }
}

void Chart::DrawDatasets(std::vector<ChartOp>& ops) const {
    // Series are drawn from the last to the first, so series 0 paints on top.
    for (int i = kSeriesCount - 1; i >= 0; --i) {
        if (series_[static_cast<size_t>(i)]->IsVisible()) DrawDataset(ops, i);
    }
}

}  // namespace console
