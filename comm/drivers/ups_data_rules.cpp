/*
 * Turns decoded XCP blocks into the shared UPS data block: alarms, meters, battery state, outlet
 * and segment tables, test results and the host's request modes. The functions pass hints through
 * XcpPollMarks. DecodeXcpAlarms, FinishXcpAlarms and ParseXcpBatteryTest set batteryStateSet,
 * which SetXcpBatteryState then honours. The test parsers set testStarted, which FinishXcpAlarms
 * consumes. FinishXcpAlarms must follow DecodeXcpAlarms, since its last step stamps the alarms
 * that differ from the reported status.
 */
#include "comm/drivers/ups_data_rules.h"

#include <algorithm>
#include <cmath>

#include "comm/drivers/driver_request_ids.h"
#include "comm/xcp/xcp_query.h"

namespace comm {

namespace {

// Service alarms the XCP poll treats specially.
constexpr size_t kAlarmMainsOnly1 = 70;
constexpr size_t kAlarmMainsOnly2 = 73;
constexpr size_t kAlarmTestStarted = 77;
// XCP alarm "on battery", which also sets the battery state.
constexpr size_t kXcpAlarmOnBattery = 168;
// Models whose on-battery XCP alarm also raises the general on-battery alarm.
constexpr uint16_t kOnBatteryAlsoAlarm2[] = {520, 525, 526};

constexpr uint16_t kModelInputOnBattery = 440;
constexpr size_t kMeterBatteryTime = 35;
constexpr size_t kMeterBatteryLevel = 36;
// A test outcome that means the test is still running; it sets marks.testStarted.
constexpr uint8_t kTestRunning = 1;
// Highest byte of the test result record that holds a per-test entry.
constexpr size_t kLastEntryByte = 258;

struct MeterRow {
    size_t meter;
    UpsMeterRecord UpsDataBlock::*record;
    size_t slot;
};
// Meters copied slot for slot (validity and value).
const MeterRow kMeterRows[] = {
    {3, &UpsDataBlock::inputMeters, 6},     {4, &UpsDataBlock::inputMeters, 7},
    {5, &UpsDataBlock::inputMeters, 8},     {18, &UpsDataBlock::inputMeters, 11},
    {19, &UpsDataBlock::inputMeters, 12},   {20, &UpsDataBlock::inputMeters, 13},
    {9, &UpsDataBlock::inputMeters, 27},    {10, &UpsDataBlock::inputMeters, 28},
    {11, &UpsDataBlock::inputMeters, 29},   {53, &UpsDataBlock::inputMeters, 31},
    {54, &UpsDataBlock::inputMeters, 32},   {55, &UpsDataBlock::inputMeters, 33},
    {28, &UpsDataBlock::inputMeters, 24},   {30, &UpsDataBlock::inputMeters, 30},
    {33, &UpsDataBlock::batteryMeters, 3},  {32, &UpsDataBlock::batteryMeters, 7},
    {34, &UpsDataBlock::batteryMeters, 8},  {62, &UpsDataBlock::batteryMeters, 12},
    {0, &UpsDataBlock::outputMeters, 6},    {1, &UpsDataBlock::outputMeters, 7},
    {2, &UpsDataBlock::outputMeters, 8},    {65, &UpsDataBlock::outputMeters, 11},
    {66, &UpsDataBlock::outputMeters, 12},  {67, &UpsDataBlock::outputMeters, 13},
    {37, &UpsDataBlock::outputMeters, 15},  {38, &UpsDataBlock::outputMeters, 16},
    {39, &UpsDataBlock::outputMeters, 17},  {27, &UpsDataBlock::outputMeters, 28},
    {91, &UpsDataBlock::outputMeters, 39},
};

// The integer part of (x x 10 + 5) x 0.1.
uint32_t roundValue(double x) {
    // Adding 0.5 and truncating rounds half up: 138.56 gives 139.06 and so 139.
    const double r = (x * 10.0 + 5.0) * 0.1;
    // Zero, negative, NaN and infinite results give 0. Results above the uint32 range are clamped
    // to its maximum.
    return r <= 0.0 || !std::isfinite(r) ? 0 : static_cast<uint32_t>(std::min(r, 4294967295.0));
}

bool within(double v, double low, double high) { return v >= low && v <= high; }

// The 64-bit sum keeps values near the uint32 maximum from wrapping. 2499 gives 2 and 2500 gives
// 3.
uint32_t rulesRoundedThousandths(uint32_t v) { return static_cast<uint32_t>((static_cast<uint64_t>(v) + 500) / 1000); }

uint8_t batteryStateOf(uint8_t state) {
    switch (state) {
        case 1: return 0;
        case 2: return 1;
        case 3: return 2;
        case 4: return 3;
        case 6: return 7;
        // 8 stands for any unlisted code. It is also the starting point when ParseXcpBatteryTest
        // takes the lowest mapped state.
        default: return 8;
    }
}

// Requests a UPS without meters cannot serve.
constexpr uint8_t kNoMeterRequests[] = {5, 6, 20, 21, 22, 121, 29, 30, 31, 33};
constexpr uint16_t kModelKeepsShutdownMode = 250;

// A command counts as supported when the command table of the block values lists it.
bool tableLists(const XcpBlockValues& values, uint8_t command) { return XcpCommandLookup(values, command) != nullptr; }

}  // namespace

void StampChangedAlarms(UpsDataBlock& data, uint32_t now) {
    UpsStatusRecord& status = data.workingStatus;
    // Alarm 0 is never stamped. A changed alarm gets the poll time when set and 0 when cleared;
    // unchanged alarms keep their earlier time.
    for (size_t k = 1; k < kUpsAlarmCount; ++k) {
        if (status.alarm(k) != data.reportedStatus.alarm(k)) {
            status.setAlarmTime(k, status.alarm(k) != 0 ? now : 0);
        }
    }
}

void CorrectVoltageScaleAll(UpsMeterRecord& out, OuterLimitScale outer) {
    // Needs either a phase pair (slots 3, 4) or a line pair (slots 6, 7), plus both limits in
    // slots 1 and 2. Otherwise nothing is rescaled.
    if (!(((out.valid(3) && out.valid(4)) || (out.valid(6) && out.valid(7))) && out.valid(1) && out.valid(2))) {
        return;
    }
    const double root3 = std::sqrt(3.0);
    const double high = out.value(1);
    const double low = out.value(2);
    const double phase = out.value(3);
    const double line = out.value(6);
    auto scale = [&](double measured, bool divide) {
        // The outer limits in slots 35 and 34 are rescaled too when asked to always, or when the
        // reading lies outside them.
        const bool outerToo = outer == OuterLimitScale::kAlways || !within(measured, out.value(35), out.value(34));
        for (size_t slot : {2, 1, 0, 35, 34}) {
            if (slot >= 34 && !outerToo) {
                continue;
            }
            const double v = out.value(slot);
            out.setValue(slot, roundValue(divide ? v / root3 : v * root3));
        }
    };
    if (!out.valid(6) || line == 0 || within(line, low, high)) {
        // Limits between lines while the UPS measures per phase.
        if (out.valid(3) && phase != 0 && !within(phase, low, high) && within(phase, low / root3, high / root3)) {
            scale(phase, true);
        }
    } else if (within(line, low * root3, high * root3)) {
        // Limits per phase while the UPS measures between lines.
        scale(line, false);
    }
}

void ScheduleSwitchableSegments(const UpsDataBlock& data, UpsDriverHost& host) {
    // CheckChannelSettings is called only when schedules are configured. If either test fails, the
    // channel files are reset instead.
    if (host.SegmentSchedulesConfigured() && host.CheckChannelSettings()) {
        // The loop is inclusive, so channels 0 through segmentCount can get a next event, capped
        // at the last channel index.
        const size_t last = std::min<size_t>(data.segmentCount, kUpsMaxChannels - 1);
        for (size_t i = 0; i <= last; ++i) {
            if (data.channels.get(UpsChannelTable::kSwitchableRow, i) != 0) {
                host.ComputeChannelNextEvent(static_cast<int>(i));
            }
        }
    } else {
        host.ResetChannelFiles();
    }
}

void DecodeXcpAlarms(UpsDataBlock& data, const XcpBlockValues& values, const uint8_t* block, size_t length,
                     bool readAll, XcpPollMarks& marks) {
    UpsStatusRecord& status = data.workingStatus;
    const std::vector<uint8_t>& map = values.identity.alarmMap;
    const uint16_t model = XcpModelCode(values);
    // Without readAll, map bits past the mapped alarms are ignored.
    const size_t limit = readAll ? 8 * map.size() : std::min(kXcpMappedAlarms, 8 * map.size());
    size_t next = 0;
    for (size_t i = 0; i < limit && next < length; ++i) {
        // Each set bit of the alarm map claims the next byte of the block, in bit order. With map
        // byte 0b00000101, block byte 0 reports alarm 0 and byte 1 reports alarm 2. Cleared bits
        // consume nothing, and reading stops when the block runs out.
        if ((map[i / 8] & (1u << (i % 8))) == 0) {
            continue;
        }
        if (block[next++] == 0) {
            continue;
        }
        // Bits past the mapped table raise the general alarm.
        const uint8_t alarm = i < kXcpMappedAlarms ? XcpAlarmMapTable(i) : ups_alarm::kGeneral;
        status.setAlarm(alarm, AlarmBitSeverity(alarm));
        if (i == kXcpAlarmOnBattery) {
            // Setting discharging here and marking it keeps SetXcpBatteryState from overwriting
            // the state later in the poll.
            data.batteryMeters.set(kBatteryManagementSlot, battery_state::kDischarging);
            marks.batteryStateSet = true;
            if (std::find(std::begin(kOnBatteryAlsoAlarm2), std::end(kOnBatteryAlsoAlarm2), model) !=
                std::end(kOnBatteryAlsoAlarm2)) {
                status.setAlarm(ups_alarm::kOnBattery, AlarmBitSeverity(ups_alarm::kOnBattery));
            }
        }
    }
}

void FinishXcpAlarms(UpsDataBlock& data, UpsDriverHost& host, uint32_t now, XcpPollMarks& marks) {
    UpsStatusRecord& status = data.workingStatus;
    // Every set countdown flag gets the host's last countdown change time.
    const uint32_t changed = host.LastCountdownChangeTime();
    for (size_t j = 0; j < 3; ++j) {
        if (status.u8(UpsStatusRecord::kCountdownFlags[j]) != 0) {
            status.setU32(UpsStatusRecord::kCountdownTimes[j], changed);
        }
    }
    const bool onBattery = status.alarm(ups_alarm::kOnBattery) != 0;
    const bool onBatteryOther = status.alarm(ups_alarm::kOnBatteryOther) != 0;
    uint32_t upsState = 0;
    // Off takes precedence, so a UPS that is both off and on battery reports state 2.
    if (status.alarm(ups_alarm::kOff) != 0) {
        upsState = 2;
    } else if (onBattery || onBatteryOther) {
        upsState = 1;
    }
    data.outputMeters.set(kUpsStateSlot, upsState);
    if (onBattery || onBatteryOther) {
        // While on battery, low battery and shutdown imminent are raised to severity 2 if they are
        // active.
        for (size_t alarm : {ups_alarm::kLowBattery, ups_alarm::kShutdownImminent}) {
            if (status.alarm(alarm) != 0) {
                status.setAlarm(alarm, 2);
            }
        }
        data.batteryMeters.set(kBatteryManagementSlot, battery_state::kDischarging);
        marks.batteryStateSet = true;
        if (onBattery) {
            // These report conditions that cannot hold while on battery.
            for (size_t alarm : {kAlarmTestStarted, ups_alarm::kGeneral, kAlarmMainsOnly2, kAlarmMainsOnly1}) {
                status.setAlarm(alarm, 0);
            }
        }
    }
    // When a test parser saw a running test, the test-started alarm is cleared and the mark is
    // reset.
    if (marks.testStarted) {
        marks.testStarted = false;
        status.setAlarm(kAlarmTestStarted, 0);
    }
    // Stamped once every rule above has had its say: an alarm whose
    // severity a rule raises would otherwise differ from what was reported
    // at every poll, be stamped anew each time and never outlast its
    // notification delay.
    StampChangedAlarms(data, now);
}

void CopyXcpCommonMeters(UpsDataBlock& data, const XcpBlockValues& values, const XcpMeters& m) {
    for (const MeterRow& row : kMeterRows) {
        (data.*row.record).put(row.slot, m[row.meter].valid, m[row.meter].value);
    }
    UpsMeterRecord& output = data.outputMeters;
    UpsMeterRecord& battery = data.batteryMeters;

    // Battery time as minutes x 100 + seconds.
    const uint32_t seconds = m[kMeterBatteryTime].value / 100;
    // Example: 45000 gives 450 seconds, stored as 730 for 7 minutes 30 seconds.
    battery.put(6, m[kMeterBatteryTime].valid, seconds / 60 * 100 + seconds % 60);
    const XcpLimitsValues& limits = values.limits;
    if (limits.byte25.present && limits.byte26.present) {
        // Both values are flagged valid only when they differ; equal values are stored with
        // validity 0.
        const uint8_t differ = limits.byte25.value != limits.byte26.value ? 1 : 0;
        battery.put(10, differ, limits.byte25.value * 100u);
        battery.put(11, differ, limits.byte26.value * 100u);
    }

    const uint8_t phases = values.identity.phaseCount;
    constexpr uint8_t kThreePhases = 3;
    output.put(19, m[21].valid, rulesRoundedThousandths(m[21].value));
    // Meters 82 to 84 overwrite slot 19 and fill slots 20 and 21 when meter 21's validity is not
    // exactly 1, or when the UPS has three phases.
    if (m[21].valid != 1 || phases == kThreePhases) {
        for (size_t p = 0; p < 3; ++p) {
            output.put(19 + p, m[82 + p].valid, rulesRoundedThousandths(m[82 + p].value));
        }
    }
    const XcpValue16& ratedPower = limits.ratedPower50W;
    const uint64_t watts = static_cast<uint64_t>(ratedPower.value) * 50u;
    if (phases == kThreePhases) {
        // A nonzero, valid meter 85 takes priority over the rated power.
        if (m[85].valid == 1 && m[85].value != 0) {
            output.set(18, m[85].value / 3000);
        } else if (ratedPower.present) {
            uint64_t power = watts;
            const XcpIdentity& id = values.identity;
            // A large rating in units of 50 VA that wrapped in 16 bits.
            constexpr uint32_t kLargeRating = 65000;
            // Example: a rating of 200000 with a rated power of 1000 gives 1000 x 5000 / 200000 =
            // 25, below 50. So 3 x 65535 = 196605 is added to 50000 W, and slot 18 gets 246605 /
            // 30 = 8220.
            if (id.ratingPresent && id.rating > kLargeRating &&
                static_cast<uint64_t>(ratedPower.value) * 5000u / id.rating < 50) {
                power += static_cast<uint64_t>(id.rating / 65536u) * 65535u;
            }
            output.set(18, static_cast<uint32_t>(power / 30));
        }
        // Meter 68 fills both slots 9 and 10, and only on three-phase units.
        if (m[68].valid != 0) {
            output.put(9, m[68].valid, m[68].value);
            output.put(10, m[68].valid, m[68].value);
        }
    } else if (ratedPower.present) {
        // Single-phase units divide the rated watts by 10 rather than 30.
        output.set(18, static_cast<uint32_t>(watts / 10));
    }
}

void SetXcpBatteryState(UpsDataBlock& data, const XcpMeters& m, const XcpPollMarks& marks) {
    // A state already set this poll by alarm or battery test decoding stands.
    if (marks.batteryStateSet) {
        return;
    }
    UpsMeterRecord& battery = data.batteryMeters;
    battery.set(kBatteryManagementSlot, battery_state::kResting);
    const XcpMeter& level = m[kMeterBatteryLevel];
    // Without a level meter, a charge in slot 7 under a twentieth of slot 4 counts as at end. With
    // slot 4 at 2000, the limit is 100.
    const bool lowCharge = level.valid == 0 && battery.valid(7) && battery.valid(4) &&
                           battery.value(7) < battery.value(4) / 20;
    if (lowCharge || (level.valid != 0 && level.value == 0)) {
        battery.set(kBatteryManagementSlot, battery_state::kAtEnd);
    }
}

void ApplyXcpOutletStates(UpsDataBlock& data, const uint8_t* block, size_t length) {
    // Byte 0 counts the entries and byte 1 gives each entry's length; entries start at byte 2.
    if (block == nullptr || length < 2 || block[0] == 0) {
        return;
    }
    const size_t entryLength = block[1];
    if (entryLength < 2) {
        return;  // an entry must hold the outlet number and its state
    }
    // Stops at the first entry that lacks both its bytes. Bytes past the second in each entry are
    // ignored.
    for (size_t i = 0; i < block[0]; ++i) {
        const size_t offset = 2 + i * entryLength;
        if (offset + 2 > length) {
            break;
        }
        const uint8_t outlet = block[offset];
        const uint8_t state = block[offset + 1];
        // Only outlets already marked present are updated: 2 for off or pending on, 1 otherwise.
        if (data.channels.get(UpsChannelTable::kPresentRow, outlet) != 0) {
            const bool off = state == XCP_OUTLET_OFF || state == XCP_OUTLET_ON_PENDING;
            data.channels.set(UpsChannelTable::kPresentRow, outlet, off ? 2 : 1);
        }
    }
}

void ApplyXcpModelRules(UpsDataBlock& data, const XcpBlockValues& values) {
    if (XcpModelCode(values) == kModelInputOnBattery) {
        const uint32_t state = data.batteryMeters.value(kBatteryManagementSlot);
        // Model 440 reads input slot 3 as 0 while the battery state is discharging or 1.
        if (state == battery_state::kDischarging || state == 1) {
            data.inputMeters.setValue(3, 0);
        }
    }
}

void SetXcpRequestModes(UpsDriverHost& host, const XcpBlockValues& values, bool noMeters) {
    const uint16_t model = XcpModelCode(values);
    // Without meters, only output requests are queued and the listed meter requests are refused.
    if (noMeters) {
        for (uint8_t id : kNoMeterRequests) {
            host.SetRequestMode(id, request_mode::kRefused);
        }
        host.SetRequestMode(request_id::kOutput, request_mode::kQueued);
    } else {
        for (uint8_t id : {request_id::kOutput, request_id::kInput, request_id::kBattery}) {
            host.SetRequestMode(id, request_mode::kQueued);
        }
    }
    host.SetRequestMode(request_id::kShutdownDelayGet, request_mode::kAtOnce);
    host.SetRequestMode(request_id::kShutdownDelaySet, request_mode::kAtOnce);
    // Each test needs both its XCP command and the extra command character listed in the command
    // table.
    const bool batteryTest = tableLists(values, XCP_CMD_BATTERY_TEST) && tableLists(values, ';');
    const bool systemTest = tableLists(values, XCP_CMD_SYSTEM_TEST) && tableLists(values, '?');
    host.SetRequestMode(request_id::kBatteryTest, batteryTest ? request_mode::kQueued : request_mode::kRefused);
    host.SetRequestMode(request_id::kSystemTest, systemTest ? request_mode::kQueued : request_mode::kRefused);
    // The result requests copy the test requests' modes, so these lines must follow the two above.
    host.SetRequestMode(request_id::kBatteryTestResult, host.RequestMode(request_id::kBatteryTest));
    host.SetRequestMode(request_id::kSystemTestResult, host.RequestMode(request_id::kSystemTest));
    const uint8_t tests = batteryTest || systemTest ? request_mode::kAtOnce : request_mode::kRefused;
    host.SetRequestMode(request_id::kServiceFlagGet, tests);
    host.SetRequestMode(request_id::kServiceFlagSet, tests);
    const bool switches = tableLists(values, XCP_CMD_LOAD_ON_MINUTES) && tableLists(values, XCP_CMD_LOAD_OFF_MINUTES);
    const uint8_t switching = switches ? request_mode::kQueued : request_mode::kRefused;
    host.SetRequestMode(request_id::kShutdownShort, switching);
    host.SetRequestMode(request_id::kShutdownLong, switching);
    // Model 250 keeps whatever permanent shutdown mode the host already had.
    if (model != kModelKeepsShutdownMode) {
        host.SetRequestMode(request_id::kShutdownPerm, switching);
    }
    // Cancel is queued only when load-off is listed; otherwise its mode is left as it was.
    if (tableLists(values, XCP_CMD_LOAD_OFF_MINUTES)) {
        host.SetRequestMode(request_id::kCancelShutdown, request_mode::kQueued);
    }
    host.SetRequestMode(request_id::kLoadControlGet, request_mode::kRefused);
    host.SetRequestMode(request_id::kLoadControlSet, request_mode::kRefused);
    host.SetRequestMode(request_id::kUpsInfo, request_mode::kAtOnce);
}

void SetupXcpSegments(UpsDataBlock& data, UpsDriverHost& host, const XcpBlockValues& values, const uint8_t* block,
                      size_t length, bool outletControl) {
    // Segments are switchable only when all four load on and off commands are listed.
    const bool switchable = tableLists(values, XCP_CMD_LOAD_OFF_MINUTES) && tableLists(values, XCP_CMD_LOAD_OFF_NOW) &&
                            tableLists(values, XCP_CMD_LOAD_ON_MINUTES) && tableLists(values, XCP_CMD_LOAD_ON_NOW);
    const uint8_t switchMark = switchable ? 1 : 0;
    UpsChannelTable& channels = data.channels;
    // Clearing first drops the present, switchable and restart-delay marks left by an earlier
    // setup.
    channels.clear();
    size_t last = 0;
    if (block == nullptr || length == 0) {
        data.segmentCount = 1;
        host.SetSegmentRequestModes(1, 0);
    } else {
        // A zero count still yields one segment.
        const uint16_t count = std::max<uint16_t>(block[0], 1);
        data.segmentCount = count;
        if (outletControl) {
            host.SetSegmentRequestModes(1, 1);
            // Each listed outlet takes a restart delay. An entry names its
            // outlet in its first byte, as the poll and the restart-delay
            // read take it; bytes 2 and 3 hold the outlet's off delay, whose
            // low byte named no segment.
            constexpr size_t kNamedSegmentByte = 0;
            const size_t entryLength = length >= 2 ? block[1] : 0;
            // An entry length of 0 reads no entries.
            for (size_t i = 0; i < block[0] && entryLength > kNamedSegmentByte; ++i) {
                const size_t offset = 2 + i * entryLength;
                // Stops at the first entry that does not lie wholly inside the block.
                if (offset + entryLength > length) {
                    break;
                }
                channels.set(UpsChannelTable::kRestartDelayRow, block[offset + kNamedSegmentByte], 1);
            }
        } else {
            host.SetSegmentRequestModes(1, 0);
        }
        // Example: count 3 gives last 3, so channels 0 to 3 are marked present. Count 1 marks
        // channel 0 only.
        last = count == 1 ? 0 : std::min<size_t>(count, kUpsMaxChannels - 1);
    }
    for (size_t i = 0; i <= last; ++i) {
        channels.set(UpsChannelTable::kPresentRow, i, 1);
        channels.set(UpsChannelTable::kSwitchableRow, i, switchMark);
    }
    // Must run after the switchable marks are set, since it reads them.
    ScheduleSwitchableSegments(data, host);
}

void PrepareXcpSystemTestResult(UpsTestResultRecord& result, uint32_t testTime) {
    constexpr size_t kTrailer = 259;  // a 16-bit field, then byte 261
    result.setU32(UpsTestResultRecord::kTime, testTime);
    // Together, the two clears zero everything from the first entry byte to the end of the record.
    result.clearRange(UpsTestResultRecord::kEntries, kLastEntryByte + 1 - UpsTestResultRecord::kEntries);
    result.clearRange(kTrailer, UpsTestResultRecord::kSize - kTrailer);
}

bool ParseXcpTestResults(const uint8_t* block, size_t length, UpsTestResultRecord& result, XcpPollMarks& marks) {
    // Byte 0 counts the tests and byte 1 gives each entry's length. The first byte of each entry
    // is its outcome.
    const uint8_t tests = length > 0 ? block[0] : 0;
    const size_t entryLength = length >= 2 ? block[1] : 0;
    // The count is stored before the entries are checked. A false return therefore leaves the
    // count and any earlier entries written, but not the combined code.
    result.setU8(UpsTestResultRecord::kCount, tests);
    uint8_t combined = 0;
    for (size_t i = 0; i < tests; ++i) {
        const size_t offset = 2 + i * entryLength;
        // An entry length of 0 makes every test read byte 2.
        if (offset >= length) {
            return false;
        }
        const uint8_t outcome = block[offset];
        // Outcomes past byte 258 still count toward the combined code but are not stored.
        if (UpsTestResultRecord::kEntries + i <= kLastEntryByte) {
            result.setU8(UpsTestResultRecord::kEntries + i, outcome);
        }
        combined = CombineTestResult(combined, outcome);
        if (outcome == kTestRunning) {
            marks.testStarted = true;
        }
    }
    result.setU8(UpsTestResultRecord::kCode, combined);
    return true;
}

void ParseXcpBatteryTest(UpsDataBlock& data, const uint8_t* block, size_t length, uint32_t testTime,
                         UpsTestResultRecord* result, XcpPollMarks& marks) {
    // Byte 0 the result; byte 18 a count k of detail bytes from 19; byte
    // 19 + k a count m of battery string states from 20 + k.
    constexpr size_t kDetailCount = 18;
    constexpr size_t kDetails = 19;
    // Example: with 3 detail bytes, byte 18 holds 3 and the details take bytes 19 to 21. Byte 22
    // then holds the state count, and the states start at byte 23.
    const size_t details = length >= kDetails ? block[kDetailCount] : 0;
    const size_t states = length > kDetails + details ? block[kDetails + details] : 0;
    const uint8_t outcome = length > 0 ? block[0] : 0;
    if (outcome == kTestRunning) {
        marks.testStarted = true;
    }
    if (result != nullptr) {
        result->setU8(UpsTestResultRecord::kCode, outcome);
        // The code and count bytes both hold the outcome, and the first entry byte holds the
        // detail count.
        result->setU8(UpsTestResultRecord::kCount, outcome);
        result->setU32(UpsTestResultRecord::kTime, testTime);
        result->setU8(UpsTestResultRecord::kEntries, static_cast<uint8_t>(details));
        constexpr size_t kCopyTo = UpsTestResultRecord::kEntries + 1;
        result->clearRange(kCopyTo, UpsTestResultRecord::kSize - kCopyTo);
        const size_t available = length > kDetails ? length - kDetails : 0;
        // The copy is limited by the detail count, the bytes left in the block and the room left
        // in the record.
        const size_t copy = std::min({details, available, UpsTestResultRecord::kSize - kCopyTo});
        for (size_t i = 0; i < copy; ++i) {
            result->setU8(kCopyTo + i, block[kDetails + i]);
        }
    }
    if (states > 0) {
        // Starts at 8, the value for an unknown code, so the result is the lowest mapped state.
        // States 1 and 3 give min(0, 2) = 0.
        uint8_t lowest = 8;
        for (size_t j = 0; j < states && kDetails + 1 + details + j < length; ++j) {
            lowest = std::min(lowest, batteryStateOf(block[kDetails + 1 + details + j]));
        }
        data.batteryMeters.set(kBatteryManagementSlot, lowest);
        // The mark makes SetXcpBatteryState leave this state in place.
        marks.batteryStateSet = true;
    }
}

}  // namespace comm
