#pragma once
// The rules by which the UPS protocol drivers turn what a UPS reports into
// the UPS data block. First those every driver follows (alarm time stamps,
// voltage scale, load-segment schedules), then those of the two XCP drivers
// (the XCP UPS driver and the legacy XCP driver): alarms, meters, battery
// state, outlet states, request modes, load segments and test results. Each
// driver reads the blocks its own way and calls these with the block's
// bytes; where the drivers differ, a parameter says how.
//
// Blocks are untrusted: every byte is taken only when the block holds it.

#include <cstddef>
#include <cstdint>

#include "comm/drivers/ups_driver.h"
#include "comm/drivers/xcp_block_decode.h"

namespace comm {

// Service alarms and meter slots the drivers' rules name.
namespace ups_alarm {
inline constexpr size_t kGeneral = 1;
inline constexpr size_t kOnBattery = 2;
inline constexpr size_t kOnBatteryOther = 3;
inline constexpr size_t kLowBattery = 4;
inline constexpr size_t kOff = 5;  // the UPS is off or on bypass
inline constexpr size_t kShutdownImminent = 14;
}  // namespace ups_alarm
inline constexpr size_t kUpsStateSlot = 33;         // output slot: the UPS state
inline constexpr size_t kBatteryManagementSlot = 9;  // battery slot: the battery state
namespace battery_state {
inline constexpr uint32_t kResting = 4;
inline constexpr uint32_t kDischarging = 5;
inline constexpr uint32_t kAtEnd = 6;
}  // namespace battery_state

// Stamps alarms 1 to 79 that differ from the reported status: now when
// set, 0 when clear.
void StampChangedAlarms(UpsDataBlock& data, uint32_t now);
// How output slots 34 and 35 follow a voltage-scale correction: always, or
// only when the measured voltage lies outside them (limits that already fit
// it were given in the right scale).
enum class OuterLimitScale { kAlways, kWhenOutside };
// Output slots 0, 1, 2, 34 and 35 divided or multiplied by the square root
// of 3 when the limits and the measured voltages are given one per phase
// and the other between lines.
void CorrectVoltageScaleAll(UpsMeterRecord& output, OuterLimitScale outer = OuterLimitScale::kAlways);

// Switches back on the switchable segments a schedule wants on: segments 1
// to the count for which wantsOn holds, then segment 0 when it is on now and
// all the others were.
template <class WantsOn, class Switch>
void RestoreSwitchableSegments(const UpsDataBlock& data, UpsDriverHost& host, WantsOn&& wantsOn,
                               Switch&& switchSegment) {
    const size_t last = data.segmentCount < kUpsMaxChannels ? data.segmentCount : kUpsMaxChannels - 1;
    bool allOn = true;
    for (size_t i = 1; i <= last; ++i) {
        if (data.channels.get(UpsChannelTable::kSwitchableRow, i) == 0) {
            continue;
        }
        if (wantsOn(static_cast<uint16_t>(i))) {
            switchSegment(static_cast<uint16_t>(i));
        } else {
            allOn = false;
        }
    }
    if (data.channels.get(UpsChannelTable::kSwitchableRow, 0) != 0 && host.IsChannelOnNow(0) && allOn) {
        switchSegment(0);
    }
}

// Computes the next schedule event of every switchable segment when the
// schedules hold, else resets the channel files.
void ScheduleSwitchableSegments(const UpsDataBlock& data, UpsDriverHost& host);

// What a poll noted while it ran.
struct XcpPollMarks {
    bool testStarted = false;      // a test was started or reported running
    bool batteryStateSet = false;  // battery slot 9 was written in this poll
};

// The alarm block: each supported XCP alarm takes the next byte; an active
// one sets its service alarm. XCP alarms from 232 on are skipped, or with
// readAll taken as a general alarm.
void DecodeXcpAlarms(UpsDataBlock& data, const XcpBlockValues& values, const uint8_t* block, size_t length,
                     bool readAll, XcpPollMarks& marks);
// After the alarms: countdown times, the alarms' time stamps (now), the
// UPS state in output slot 33, what being on battery implies, and the end
// of a test that was started.
void FinishXcpAlarms(UpsDataBlock& data, UpsDriverHost& host, uint32_t now, XcpPollMarks& marks);

// The meters both XCP drivers copy slot for slot, and those derived from
// the limits block and the identity: battery time, battery limits, real
// power per phase and rated power.
void CopyXcpCommonMeters(UpsDataBlock& data, const XcpBlockValues& values, const XcpMeters& meters);
// Battery slot 9 when the poll did not set it: resting, or at its end.
void SetXcpBatteryState(UpsDataBlock& data, const XcpMeters& meters, const XcpPollMarks& marks);
// The outlet block's states into the first row of the segment table.
void ApplyXcpOutletStates(UpsDataBlock& data, const uint8_t* block, size_t length);
// Model 440 reports no input voltage while on battery.
void ApplyXcpModelRules(UpsDataBlock& data, const XcpBlockValues& values);

// Request modes after identification; noMeters: a UPS that has neither
// meters nor outlets.
void SetXcpRequestModes(UpsDriverHost& host, const XcpBlockValues& values, bool noMeters);
// The segment table from the outlet block (null when the UPS gave none),
// then the schedules; the caller restores the segments afterwards.
void SetupXcpSegments(UpsDataBlock& data, UpsDriverHost& host, const XcpBlockValues& values, const uint8_t* block,
                      size_t length, bool outletControl);

// The system-test result record before the block is read: the test time,
// the entries and the fields after them cleared.
void PrepareXcpSystemTestResult(UpsTestResultRecord& result, uint32_t testTime);
// The test-results block into the result record (time and codes around
// it are the caller's); false when an entry lies beyond the block.
bool ParseXcpTestResults(const uint8_t* block, size_t length, UpsTestResultRecord& result, XcpPollMarks& marks);
// The battery-test block into the record (when given) and battery slot 9;
// an empty block reads as a result of 0 with nothing after it.
void ParseXcpBatteryTest(UpsDataBlock& data, const uint8_t* block, size_t length, uint32_t testTime,
                         UpsTestResultRecord* result, XcpPollMarks& marks);

}  // namespace comm
