#pragma once
// The power graph: a chart whose series are drawn against a set of times,
// with a time axis (time_scale.h), a scroll position in seconds since 1970
// and keyboard scrolling, value lines held to the value range with dashed
// runs where the values leave it, and filled time spans (no data, power
// failures). The owner sets the value range; the graph never computes it.

#include <functional>

#include "console/controls/chart.h"
#include "console/controls/time_scale.h"

namespace console {

enum PowerGraphStyle { kStyleIndexSpans = 8, kStyleTimeLine = 32, kStyleTimeSpans = 64 };

// The scroll bar's state: positions are times.
struct GraphScroll {
    int minimum = 0;
    int maximum = 0;
    int page = 0;
    int position = 0;
};

enum class GraphScrollRequest { LineLeft, LineRight, PageLeft, PageRight, Thumb, Top, Bottom, End };
enum class GraphKey { PageUp, PageDown, End, Home, Up, Down, Left, Right, Other };

class PowerGraph : public Chart {
public:
    PowerGraph();

    void ClearData() override;
    bool AddDatasetValues(int series, const double* values, int count);
    void AddTimeValue(double when) { times_.AddValue(when); }
    void SetTimeValue(int index, double when) { times_.SetValue(index, when); }
    const ChartSeries& Times() const { return times_; }
    void SetConnectGaps(bool connect) { connectGaps_ = connect; }
    bool GetConnectGaps() const { return connectGaps_; }
    void SetVertGrid(bool on) { vertGrid_ = on; }
    double GetDatasetAverage(int series) const;

    // The next scroll update keeps the window (true) or moves it to the
    // newest data (false).
    void SetKeepPosition(bool keep) {
        keepPosition_ = keep;
        scrollReady_ = false;
    }
    // Sets the scroll range from the times, once after each rebuild.
    void UpdateScrollBar();
    bool ScrollReady() const { return scrollReady_; }
    const GraphScroll& Scroll() const { return scroll_; }
    void OnScroll(GraphScrollRequest request, int track = 0);
    // True when the key scrolled.
    bool OnKey(GraphKey key);
    // Codes 1, 2, 4, 8; the window's start is kept and the page follows the
    // new span. Any other code keeps the scale.
    void SelectXScale(int code);
    int ScaleCode() const { return scale_.code; }
    // The window's first second (the default start until scrolled).
    int WindowStart() const { return start_ == -1 ? defaultStart_ : start_; }
    int WindowSpan() const { return scale_.span; }
    int TickStep() const { return scale_.tickStep; }
    // Auto-scroll: the target is applied on the timer's first tick.
    void StartAutoScroll(int position) { autoTarget_ = position; autoPending_ = true; }
    bool AutoScrollPending() const { return autoPending_; }
    void AutoScrollTick();

    void SetPictures(const std::string& date, const std::string& time) {
        datePicture_ = date;
        timePicture_ = time;
    }
    std::function<int(const std::string&)> textWidth = [](const std::string& text) {
        return static_cast<int>(text.size()) * 6;
    };

    bool RecalcLayout(int width, int height) override;
    // Spans behind the grid, value lines on top.
    std::vector<ChartOp> Paint() override;
    int TimeX(double when) const;

protected:
    void DrawXLabels(std::vector<ChartOp>& ops) const override;
    bool DrawDataset(std::vector<ChartOp>& ops, int index) const override;
    void DrawValueGrid(std::vector<ChartOp>& ops) const;
    void DrawGraphYScale(std::vector<ChartOp>& ops) const;
    void DrawSpans(std::vector<ChartOp>& ops, int index) const;
    void DrawTimeLine(std::vector<ChartOp>& ops, const ChartSeries& series) const;
    void SetPosition(int position);

private:
    ChartSeries times_{kStyleTimeSpans};
    TimeScaleSteps scale_ = StepsOfScale(kScaleMonths);
    int start_ = -1;
    int defaultStart_ = 0;
    GraphScroll scroll_;
    bool vertGrid_ = true;
    bool valueGrid_ = true;
    bool connectGaps_ = true;
    bool scrollReady_ = false;
    bool keepPosition_ = false;
    bool autoPending_ = false;
    int autoTarget_ = 0;
    std::string datePicture_;
    std::string timePicture_;
};

}  // namespace console
