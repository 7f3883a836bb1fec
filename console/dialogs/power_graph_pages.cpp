/*
 * Turns meter log records and event log entries into the power graph's series, and keeps the two
 * value range spins consistent. BuildGraphSeries fills stepped phase lines and pairs of span
 * values, then GraphSetupSeries styles every series. AppendOpenGap carries a "not logged" gap at
 * the end of the log from the last record on to now. GraphRangeEdits::Load derives both spins from
 * the phase-1 values already built, and the two change handlers keep each spin's bound tied to the
 * other's position.
 */
#include "console/dialogs/power_graph_pages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/app/date_time_text.h"

namespace console {

namespace {

// Rows are in the order of GraphPage's enumerators, since InfoOfPage indexes this array by the
// enum's value.
const GraphPageInfo kGraphPageInfos[] = {
    {1037, "kUiPowerGraphInputMin", "kUiPowerGraphInputMax", false},
    {1038, "kUiPowerGraphOutputMin", "kUiPowerGraphOutputMax", true},
    {1041, "kUiPowerGraphBattMin", "kUiPowerGraphBattMax", false},
    {1042, "kUiPowerGraphFreqMin", "kUiPowerGraphFreqMax", false},
    {1044, "kUiPowerGraphLoadMin", "kUiPowerGraphLoadMax", true},
};

// A span of the build: open from start until its closing mark.
struct GraphOpenSpan {
    bool open = false;
    double start = 0.0;
};

// Each closed span adds two values, its start then its end; closing a span that is not open adds
// nothing.
void GraphCloseSpan(GraphOpenSpan& span, ChartSeries& series, double at) {
    if (!span.open) return;
    series.AddValue(span.start);
    series.AddValue(at);
    span.open = false;
}

// Stored numbers of the range edits; text that is not a number reads as 0.
int GraphStoredNumber(const std::string& text) {
    // strtol reads a leading number, so "12x" gives 12 and "abc" gives 0; the clamp fits a wider
    // long into int before the cast.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, -0x7FFFFFFF, 0x7FFFFFFF));
}

void GraphSetupSeries(PowerGraph& graph, int scaleCode) {
    graph.Series(kGraphNoData)->SetStyle(kStyleTimeSpans);
    graph.Series(kGraphNoData)->SetColor(kGraphNoDataColour);
    graph.Series(kGraphFailures)->SetStyle(kStyleTimeSpans);
    graph.Series(kGraphFailures)->SetColor(kGraphFailureColour);
    for (int p = 0; p < 3; ++p) {
        ChartSeries& line = *graph.Series(kGraphPhase1 + p);
        line.SetStyle(kStyleTimeLine);
        line.SetColor(kGraphPhaseColours[p]);
        line.SetSize(2);
    }
    graph.SetVertGrid(false);
    graph.SetConnectGaps(false);
    graph.SetYTicks(10);
    graph.SetYStep(5.0);
    graph.SelectXScale(scaleCode);
}

}  // namespace

const GraphPageInfo& InfoOfPage(GraphPage page) { return kGraphPageInfos[static_cast<int>(page)]; }

// Battery and frequency ignore phase, so every phase line of those pages repeats the same value.
long RecordValueOfPage(GraphPage page, const core::QVMeterLogRecord& record, int phase) {
    switch (page) {
    case GraphPage::Input: return record.getInputVoltage(phase);
    case GraphPage::Output: return record.getOutputVoltage(phase);
    case GraphPage::Battery: return record.getBatteryVoltage();
    case GraphPage::Frequency: return record.getOutputFrequency();
    case GraphPage::Load: return record.getOutputLoad(phase);
    }
    return 0;
}

// Only an exact match counts: "01" gives weeks.
int ScaleOfPreference(const std::string& stored) {
    static const char* const kStored[] = {"0", "1", "2", "3"};
    static const int kCodes[] = {kScaleHours, kScaleDays, kScaleWeeks, kScaleMonths};
    for (int i = 0; i < 4; ++i) {
        if (stored == kStored[i]) return kCodes[i];
    }
    return kScaleWeeks;
}

std::optional<std::time_t> EventTimeOf(const core::CompressLogDataType& event) {
    // strnlen bounds the read by the field's size, so a date that fills the whole field without a
    // terminator is still read within the array.
    const std::string text(event.dateTime, strnlen(event.dateTime, sizeof event.dateTime));
    const std::optional<LogDateTime> date = ParseLogDateTime(text);
    if (!date) return std::nullopt;
    return LocalTimeOf(*date);
}

void BuildGraphSeries(PowerGraph& graph, GraphPage page, int phases,
                      const std::vector<const core::QVMeterLogRecord*>& records,
                      const std::vector<core::CompressLogDataType>& events, std::time_t now, int scaleCode) {
    if (phases < 1 || phases > 3) phases = 1;
    ChartSeries& noData = *graph.Series(kGraphNoData);
    ChartSeries& failures = *graph.Series(kGraphFailures);
    if (records.empty()) {
        graph.Series(kGraphPhase1)->AddValue(-1.0);
        graph.AddTimeValue(static_cast<double>(now));
        GraphSetupSeries(graph, scaleCode);
        return;
    }
    // kChartNone means no record has been seen yet, so the first record adds a single point
    // instead of a step.
    double previous[3] = {kChartNone, kChartNone, kChartNone};
    GraphOpenSpan failure;
    GraphOpenSpan gap;
    for (const core::QVMeterLogRecord* record : records) {
        const double time = static_cast<double>(record->getTime());
        // Failure spans run from the first record flagged inPowerFailure to the first unflagged
        // record after it, and gaps do the same with logTurnedOff. A gap still open at the last
        // record is not closed here; AppendOpenGap draws it.
        if (failure.open && !record->inPowerFailure) GraphCloseSpan(failure, failures, time);
        if (record->inPowerFailure && !failure.open) failure = {true, time};
        if (gap.open && !record->logTurnedOff) GraphCloseSpan(gap, noData, time);
        if (record->logTurnedOff && !gap.open) gap = {true, time};
        // The value held since the last record, then the new one: steps.
        if (previous[0] != kChartNone) {
            // Records at 100 (230) and 160 (225) give the points (100,230), (160,230) and
            // (160,225): a flat run, then a vertical jump. Each point adds one time value that all
            // phase series share.
            for (int p = 0; p < phases; ++p) graph.Series(kGraphPhase1 + p)->AddValue(previous[p]);
            graph.AddTimeValue(time);
        }
        for (int p = 0; p < phases; ++p) {
            previous[p] = static_cast<double>(RecordValueOfPage(page, *record, p + 1));
            graph.Series(kGraphPhase1 + p)->AddValue(previous[p]);
        }
        graph.AddTimeValue(time);
    }

    GraphOpenSpan offline;    // 7 until 6
    GraphOpenSpan notLogged;  // 20 until 21
    GraphOpenSpan eventFailure;  // 24 until 25
    // Events are taken in the order given. A second opening mark while a span is open restarts it
    // at the later time, and a closing mark with no open span adds nothing.
    for (const core::CompressLogDataType& event : events) {
        const std::optional<std::time_t> when = EventTimeOf(event);
        if (!when) continue;
        const double at = static_cast<double>(*when);
        switch (event.eventNumber) {
        case 7: offline = {true, at}; break;
        case 6: GraphCloseSpan(offline, noData, at); break;
        case 20: notLogged = {true, at}; break;
        case 21: GraphCloseSpan(notLogged, noData, at); break;
        case 24: eventFailure = {true, at}; break;
        case 25: GraphCloseSpan(eventFailure, failures, at); break;
        default: break;
        }
    }
    // A controller still off line at the end: grey from its going off line
    // to the last meter record.
    GraphCloseSpan(offline, noData, static_cast<double>(records.back()->getTime()));
    GraphSetupSeries(graph, scaleCode);
}

void AppendOpenGap(PowerGraph& graph, int phases, const std::vector<const core::QVMeterLogRecord*>& records,
                   std::time_t now) {
    if (records.empty() || !records.back()->logTurnedOff) return;
    if (phases < 1 || phases > 3) phases = 1;
    graph.Series(kGraphNoData)->AddValue(static_cast<double>(records.back()->getTime()));
    graph.Series(kGraphNoData)->AddValue(static_cast<double>(now));
    for (int p = 0; p < phases; ++p) graph.Series(kGraphPhase1 + p)->AddValue(0.0);
    graph.AddTimeValue(static_cast<double>(now));
}

void GraphRangeEdits::Load(PowerGraph& graph, const std::string& storedMin, const std::string& storedMax) {
    double low = 0.0;
    double high = 1.0;
    graph.Series(kGraphPhase1)->GetMinMax(low, high);
    const int m = GraphStoredNumber(storedMin);
    const int big = GraphStoredNumber(storedMax);
    // An empty log (a single -1) or no positive value still leaves a range
    // of 0..1 to choose from.
    const double upperValue = std::clamp(high * 140 / 100, 1.0, 2147483647.0);
    const int upper = static_cast<int>(upperValue);
    // A stored minimum above the top, negative, or not below the stored maximum falls back to 0. A
    // stored maximum below 1 or above the top falls back to the top. With a top of 322, a stored
    // 100 and 90 give 0 and 90.
    min_ = {0, upper, (m > upperValue || m < 0 || m >= big) ? 0 : m};
    max_ = {0, upper, (big < 1 || big > upperValue) ? upper : big};
    graph.SetYMin(min_.position);
    // When the maximum is the top, the graph gets the unrounded value: 231 gives 323.4 for the
    // graph while the spin holds 323.
    graph.SetYMax(max_.position == upper ? upperValue : max_.position);
}

// The checks run in order: below the spin's low goes to low, above its high goes to high minus 1,
// and at or above the maximum's text goes to one less than that text. With low 0, high 300 and
// maxText 250, a typed 270 becomes 249.
void GraphRangeEdits::OnMinChange(PowerGraph& graph, int typed, int maxText) {
    int q = typed;
    if (q < min_.low) {
        q = min_.low;
    } else if (q > min_.high) {
        q = min_.high - 1;
    } else if (q >= maxText) {
        q = maxText - 1;
    } else if (q == min_.high) {
        q = min_.high - 1;
    }
    min_.position = q;
    if (graph.GetYMin() != q) {
        graph.SetYMin(q);
        max_.low = q;
    }
}

void GraphRangeEdits::OnMaxChange(PowerGraph& graph, int typed, int minText) {
    int q = typed;
    const int high = max_.high;
    // The low bound follows the minimum's text on every call, even when the typed value is
    // refused.
    max_.low = minText + 1;
    // A value not above the minimum is not taken at once. Each such call counts a retry, and the
    // first one only marks the check timer running. With high 500, call 1 starts the timer, calls
    // 2 to 4 return, and call 5 sets minText + 1. With high 100000 or more, the second call sets
    // it.
    if (q <= minText) {
        ++retries_;
        if (!timerRunning_) {
            // Left for a grace period so the operator can finish typing.
            timerRunning_ = true;
            return;
        }
        if ((retries_ < 3 && high < 1000) || (retries_ < 4 && high < 10000) || (retries_ < 5 && high < 100000)) return;
        q = minText + 1;
    } else if (q > high) {
        q = high;
    }
    timerRunning_ = false;
    max_.position = q;
    retries_ = 0;
    if (graph.GetYMax() != q) {
        graph.SetYMax(q);
        min_.high = q;
    }
}

}  // namespace console
