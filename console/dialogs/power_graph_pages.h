#pragma once
// The pages of the power graph, without a window: each page turns the meter
// log's records into up to three stepped phase lines, grey spans where the
// controller logged nothing and red spans of power failures (from the
// records' flags and from the event log), and keeps the operator's value
// range within what the data allows.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "console/controls/power_graph.h"
#include "core/objects/event_log.h"
#include "core/objects/meter_log.h"

namespace console {

enum class GraphPage { Input, Output, Battery, Frequency, Load };

struct GraphPageInfo {
    int templateId;
    const char* minKey;
    const char* maxKey;
    bool outputPhases;  // the page's phase count is the output's (else the input's)
};
const GraphPageInfo& InfoOfPage(GraphPage page);
// The value a record plots on the page for phase 1..3.
long RecordValueOfPage(GraphPage page, const core::QVMeterLogRecord& record, int phase);

// The series of a page's graph.
enum GraphSeriesIndex { kGraphNoData = 0, kGraphFailures = 1, kGraphPhase1 = 2, kGraphPhase2 = 3, kGraphPhase3 = 4 };
inline constexpr uint32_t kGraphNoDataColour = 0xD7D7D7;
inline constexpr uint32_t kGraphFailureColour = 0x0000FF;
inline constexpr uint32_t kGraphPhaseColours[3] = {0x000000, 0xFF0082, 0x00AFFF};

// The stored scale ("kUiPowerGraphScale": 0 hours, 1 days, 2 weeks, 3
// months) as a scale code; anything else is weeks.
int ScaleOfPreference(const std::string& stored);

// Rebuilds the page's series from the records (oldest first) and the event
// log's compact entries; now is the time of an empty log's single point.
// Phase counts outside 1..3 are 1.
void BuildGraphSeries(PowerGraph& graph, GraphPage page, int phases,
                      const std::vector<const core::QVMeterLogRecord*>& records,
                      const std::vector<core::CompressLogDataType>& events, std::time_t now, int scaleCode);
// A log that ends with its "not logged" flag set: the grey span runs on to
// now, with a point of 0 for every phase so the series stay parallel.
void AppendOpenGap(PowerGraph& graph, int phases, const std::vector<const core::QVMeterLogRecord*>& records,
                   std::time_t now);

// The value range edits of a page: two spins whose bounds follow each other.
class GraphRangeEdits {
public:
    struct Spin {
        int low = 0;
        int high = 0;
        int position = 0;
    };
    // From the phase-1 values of the graph and the stored range; sets the
    // graph's value range.
    void Load(PowerGraph& graph, const std::string& storedMin, const std::string& storedMax);
    // The number typed in the minimum's box (the maximum's is m).
    void OnMinChange(PowerGraph& graph, int typed, int maxText);
    // The number typed in the maximum's box, or a check timer's tick.
    void OnMaxChange(PowerGraph& graph, int typed, int minText);
    bool CheckTimerRunning() const { return timerRunning_; }
    static constexpr int kCheckPeriodMs = 1500;
    const Spin& Min() const { return min_; }
    const Spin& Max() const { return max_; }

private:
    Spin min_;
    Spin max_;
    bool timerRunning_ = false;
    int retries_ = 0;
};

// A compact event's time ("MM/DD/YY hh:mm:ss" local); nothing when unreadable.
std::optional<std::time_t> EventTimeOf(const core::CompressLogDataType& event);

}  // namespace console
