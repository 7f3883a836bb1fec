#pragma once
// A chart of up to 64 series of values drawn as lines with markers, bars or
// filled areas over a value axis, with a title, axis titles, x labels and
// grids. The model lays itself out and produces drawing operations; a thin
// painter (chart_qt.h) replays them into a window or a picture.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace console {

// A value equal to this means "no value at this position" in every series:
// drawing, the range and the average skip it.
constexpr double kChartNone = std::numeric_limits<double>::max();

struct ChartRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

struct ChartPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ChartPoint& other) const { return x == other.x && y == other.y; }
};

// One drawing step. Colours are 0x00BBGGRR.
struct ChartOp {
    enum class Kind { FillRect, Line, Polyline, Polygon, Ellipse, Text };
    enum Align { kCentre = 0, kRight = 1, kBottom = 2, kLeftTop = 3 };
    Kind kind = Kind::Line;
    uint32_t colour = 0;      // pen, and brush for filled shapes
    int width = 1;            // pen width in pixels
    bool filled = false;      // polygons and ellipses: brush of the colour
    std::vector<ChartPoint> points;
    ChartRect rect;           // FillRect, Ellipse, Text
    std::string text;
    std::string font;         // Text only
    int fontHeight = 0;
    int align = kCentre;
    bool vertical = false;    // text written bottom to top
    bool dashed = false;      // lines: dashes of five pixels
};

enum ChartMarker { kMarkerNone = 0, kMarkerTriangle = 1, kMarkerSquare = 2, kMarkerCircle = 4, kMarkerDiamond = 8 };
enum ChartStyle { kStyleLine = 1, kStyleBars = 2, kStyleArea = 4, kStyleTime64 = 64 };

class ChartSeries {
public:
    explicit ChartSeries(int fixedStyle = 0) : style_(fixedStyle ? fixedStyle : kStyleLine), fixed_(fixedStyle != 0) {}
    virtual ~ChartSeries() = default;

    // False for series whose style is fixed at construction.
    bool SetStyle(int style);
    int GetStyle() const { return style_; }
    bool SetColor(uint32_t colour) { colour_ = colour; return true; }
    uint32_t GetColor() const { return colour_; }
    // Held within 1..10.
    bool SetSize(int size);
    int GetSize() const { return size_; }
    bool SetMarker(int marker) { marker_ = marker; return true; }
    int GetMarker() const { return marker_; }
    bool AddValues(const double* values, int count);
    // index == count appends; false outside 0..count.
    bool SetValue(int index, double value);
    bool AddValue(double value) { values_.push_back(value); return true; }
    // Inserts before index, growing the series with none values when index
    // lies beyond its end; false for a negative index.
    bool InsertValue(int index, double value);
    bool GetValue(int index, double& value) const;
    int GetCount() const { return static_cast<int>(values_.size()); }
    // False when empty; all none gives the largest double and its negative.
    bool GetMinMax(double& minimum, double& maximum) const;
    // Mean of the values that are not none; -1 when there are none.
    double GetAverage() const;
    bool IsVisible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }
    void RemoveAll() { values_.clear(); }
    const std::vector<double>& values() const { return values_; }

private:
    std::vector<double> values_;
    uint32_t colour_ = 0;
    int marker_ = kMarkerNone;
    int size_ = 2;
    int style_;
    bool fixed_;
    bool visible_ = true;
};

// Ranges as pairs of values (from, to).
class ChartAreaSeries : public ChartSeries {
public:
    ChartAreaSeries() : ChartSeries(kStyleTime64) {}
    // Refused while the series holds an odd number of values; otherwise
    // appends each end that is greater than 0.
    bool AddRange(double from, double to);
};

class Chart {
public:
    static constexpr int kSeriesCount = 64;
    virtual ~Chart() = default;

    virtual void ClearData();
    bool SetXLabelStep(int step);
    int GetXLabelStep() const { return xLabelStep_; }
    bool SetXLabel(int index, const std::string& text);
    bool GetXLabel(int index, std::string& text) const;
    bool SetXAxisTitle(const std::string& text) { xAxisTitle_ = text; return true; }
    const std::string& GetXAxisTitle() const { return xAxisTitle_; }
    bool SetYAxisTitle(const std::string& text) { yAxisTitle_ = text; return true; }
    const std::string& GetYAxisTitle() const { return yAxisTitle_; }
    // Only values above 0.
    bool SetYStep(double step);
    double GetYStep() const { return yStep_; }
    bool SetShowYScale(bool show) { showYScale_ = show; return true; }
    // Held within 0..100.
    bool SetYTicks(int ticks);
    int GetYTicks() const { return yTicks_; }
    bool SetTitle(const std::string& text) { title_ = text; return true; }
    const std::string& GetTitle() const { return title_; }
    bool SetBkColor(uint32_t colour) { background_ = colour; return true; }
    uint32_t GetBkColor() const { return background_; }
    // Stores the value when the maximum is 0 or the stored minimum lies below
    // the stored maximum.
    void SetYMin(double value);
    // Stores the value only when it lies above the stored minimum.
    void SetYMax(double value);
    double GetYMin() const { return yMin_; }
    double GetYMax() const { return yMax_; }

    // The series, or null outside 0..63.
    ChartSeries* Series(int index);
    const ChartSeries* Series(int index) const;
    // Replaces a series (for series of a fixed style); false outside 0..63.
    bool ReplaceSeries(int index, std::unique_ptr<ChartSeries> series);

    // Areas and the value range for a client of this size; false (the range
    // kept) when no series holds a value.
    virtual bool RecalcLayout(int width, int height);
    // The whole picture of the last layout, in painting order.
    virtual std::vector<ChartOp> Paint();

    const ChartRect& PlotArea() const { return plot_; }
    int LargestCount() const { return largest_; }
    // Where a value and a position lie in the plot area.
    int ValueY(double value) const;
    int PositionX(int index) const;

protected:
    void DrawBackground(std::vector<ChartOp>& ops) const;
    void DrawTitle(std::vector<ChartOp>& ops) const;
    void DrawHorzGrid(std::vector<ChartOp>& ops) const;
    void DrawVertGrid(std::vector<ChartOp>& ops) const;
    void DrawZeroLine(std::vector<ChartOp>& ops) const;
    void DrawAxes(std::vector<ChartOp>& ops) const;
    virtual void DrawXLabels(std::vector<ChartOp>& ops) const;
    void DrawYScale(std::vector<ChartOp>& ops) const;
    // False when the series draws nothing.
    virtual bool DrawDataset(std::vector<ChartOp>& ops, int index) const;
    void DrawDatasets(std::vector<ChartOp>& ops) const;
    // Lays out the areas only (steps 1 to 3).
    void LayoutAreas(int width, int height);
    int CountLargest();

    std::vector<std::string> xLabels_;
    int xLabelStep_ = 1;
    double yStep_ = 10.0;
    bool showYScale_ = true;
    int yTicks_ = 0;
    int largest_ = 0;
    double yMax_ = 0.0;
    double yMin_ = 0.0;
    std::array<std::unique_ptr<ChartSeries>, kSeriesCount> series_ = MakeSeries();
    std::string title_;
    std::string yAxisTitle_;
    std::string xAxisTitle_;
    ChartRect client_, margin_, content_, plot_, xLabelArea_, yLabelArea_, titleArea_;
    uint32_t background_ = 0xFFFFFF;

private:
    static std::array<std::unique_ptr<ChartSeries>, kSeriesCount> MakeSeries();
};

}  // namespace console
