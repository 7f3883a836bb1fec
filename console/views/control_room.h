#pragma once
// The control room: four tables of live readings (input, output, battery,
// bypass and temperature) over a picture of the installation, or one
// message over a second picture while there is nothing to read. This part
// decides every row, value text and status level; control_room_view.cpp
// paints what it holds.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/app/core_part.h"
#include "console/views/overlay_list.h"

namespace console {

// What the tables are built from, read by the view from the document.
struct ControlRoomFacts {
    SnapshotCache cache;
    // Phase counts; 0 while the controller is not connected, -1 without meters.
    int inputPhases = 0;
    int outputPhases = 0;
    int batteryMajor = -1;  // run time: minutes and seconds, -1 unknown
    int batteryMinor = -1;
    int batteryState = 8;   // 8: no state
    unsigned topology = 0;
    bool apc = false;
    bool fahrenheit = false;  // the console preference UI_TemperatureUnits
    // The battery-replacement warning date (seconds since 1970) and now.
    bool hasReplaceDate = false;
    int64_t replaceWarningDate = 0;
    int64_t now = 0;
};

// Phases from the validity of meters 3/6, 4/7 and 5/8; -1 without meters or
// with neither 3 nor 6.
int PhasesOfMeters(const std::vector<core::QVMeter>& meters);

// Whether the UPS reports line-to-line voltages on its input (or output):
// the line-to-line meter alone, or both meters with the phase voltage
// outside the nominal range. Without a known range the phase reading is
// taken as it stands.
bool UsesLineToLineInput(const SnapshotCache& cache);
bool UsesLineToLineOutput(const SnapshotCache& cache);

class ControlRoom {
public:
    // The lists' anchors in the view.
    static constexpr int kInputX = 50, kInputY = 50;
    static constexpr int kOutputX = 421, kOutputY = 50;
    static constexpr int kBatteryX = 50, kBatteryY = 218;
    static constexpr int kBypassX = 421, kBypassY = 218;
    // Phase labels switch from L1..L3 to A/B.. at this frequency (0.01 Hz).
    static constexpr int kPhaseLabelFrequency = 5800;
    static constexpr int kReplaceAlarmDays = 180;
    // The top of the message text.
    static constexpr int kMessageY = 209;
    static constexpr int kAllHints = -1;

    ControlRoom();  // loads the titles: the string table must be installed

    // Builds all four lists the first time, afterwards the list the hint
    // names (3 input, 4 output, 5 battery and bypass, 8 bypass).
    void Rebuild(int hint, const ControlRoomFacts& facts);
    bool listsBuilt() const { return listsBuilt_; }

    void BuildInput(const ControlRoomFacts& facts);
    void BuildOutput(const ControlRoomFacts& facts);
    void BuildBattery(const ControlRoomFacts& facts);
    void BuildBypass(const ControlRoomFacts& facts);

    // The message id of the message picture, or 0 for the readings.
    static unsigned MessageId(bool unsupported, bool connected, bool connectedBySwitch, bool upsConnected);

    // One reading row, as the builders add them; x1 missing or -1 adds
    // nothing. Public for the tables' tests.
    void AddReading(unsigned label, int32_t x1, OverlayList& list, int& row, const ControlRoomFacts& facts,
                    int32_t x2 = 0, int32_t x3 = 0);
    // The level of a reading: 1 normal, 2 warning, 3 alarm.
    int Classify(unsigned label, int n, const int32_t* values, const ControlRoomFacts& facts);

    OverlayList& input() { return input_; }
    OverlayList& output() { return output_; }
    OverlayList& battery() { return battery_; }
    OverlayList& bypass() { return bypass_; }
    // In drawing order: input, output, battery, bypass.
    std::array<const OverlayList*, 4> AllLists() const { return {&input_, &output_, &battery_, &bypass_}; }

private:
    static int ValueCount(int n) { return n == 3 ? 3 : n == 2 ? 2 : 1; }
    void AddText(unsigned label, const std::string& text, int level, OverlayList& list, int& row);
    std::string PhaseSuffix(int phase, bool lineToLine, const ControlRoomFacts& facts);
    void Format(unsigned label, int n, int32_t x1, int32_t x2, int32_t x3, const ControlRoomFacts& facts,
                std::string out[3], int& count);

    OverlayList input_, output_, battery_, bypass_;
    bool listsBuilt_ = false;
    int32_t phaseLabelFrequency_ = 0;
};

}  // namespace console
