// The XCP UPS driver's poll: alarms, meters, status and outlet states into
// the UPS data block, and the energy statistics.

#include <time.h>

#include <algorithm>
#include <cmath>

#include "comm/xcp/xcp_query.h"
#include "comm/drivers/xcp_ups.h"

namespace comm {

namespace {

// Service alarms the poll treats specially.
constexpr size_t kAlarmGeneral = 1;
constexpr size_t kAlarmOnBattery = 2;
constexpr size_t kAlarmOnBatteryOther = 3;
constexpr size_t kAlarmLowBattery = 4;
constexpr size_t kAlarmOff = 5;
constexpr size_t kAlarmShutdownImminent = 14;
constexpr size_t kAlarmMainsOnly1 = 70;
constexpr size_t kAlarmMainsOnly2 = 73;
constexpr size_t kAlarmTestStarted = 77;
// XCP alarm "on battery", which also sets the battery state.
constexpr size_t kXcpAlarmOnBattery = 168;
constexpr uint16_t kOnBatteryAlsoAlarm2[] = {520, 525, 526};

// Output slot 33: the UPS state; battery slot 9: the battery-management state.
constexpr size_t kUpsStateSlot = 33;
constexpr uint32_t kBatteryDischarging = 5;
constexpr uint32_t kBatteryResting = 4;
constexpr uint32_t kBatteryAtEnd = 6;
constexpr uint16_t kModelInputOnBattery = 440;

// Meter map entries (the record's XCP meter numbers).
constexpr size_t kMeterBatteryTime = 35;
constexpr size_t kMeterBatteryLevel = 36;
constexpr size_t kMeterLoadPercent = 47;
constexpr size_t kMeterEnergy = 91;

struct MeterRow {
    size_t meter;
    UpsMeterRecord UpsDataBlock::*record;
    size_t slot;
};
// Meters copied slot for slot (validity and value).
const MeterRow kMeterRows[] = {
    {56, &UpsDataBlock::inputMeters, 3},    {57, &UpsDataBlock::inputMeters, 4},
    {58, &UpsDataBlock::inputMeters, 5},    {3, &UpsDataBlock::inputMeters, 6},
    {4, &UpsDataBlock::inputMeters, 7},     {5, &UpsDataBlock::inputMeters, 8},
    {18, &UpsDataBlock::inputMeters, 11},   {19, &UpsDataBlock::inputMeters, 12},
    {20, &UpsDataBlock::inputMeters, 13},   {9, &UpsDataBlock::inputMeters, 27},
    {10, &UpsDataBlock::inputMeters, 28},   {11, &UpsDataBlock::inputMeters, 29},
    {53, &UpsDataBlock::inputMeters, 31},   {54, &UpsDataBlock::inputMeters, 32},
    {55, &UpsDataBlock::inputMeters, 33},   {28, &UpsDataBlock::inputMeters, 24},
    {30, &UpsDataBlock::inputMeters, 30},   {33, &UpsDataBlock::batteryMeters, 3},
    {32, &UpsDataBlock::batteryMeters, 7},  {34, &UpsDataBlock::batteryMeters, 8},
    {62, &UpsDataBlock::batteryMeters, 12}, {0, &UpsDataBlock::outputMeters, 6},
    {1, &UpsDataBlock::outputMeters, 7},    {2, &UpsDataBlock::outputMeters, 8},
    {65, &UpsDataBlock::outputMeters, 11},  {66, &UpsDataBlock::outputMeters, 12},
    {67, &UpsDataBlock::outputMeters, 13},  {37, &UpsDataBlock::outputMeters, 15},
    {38, &UpsDataBlock::outputMeters, 16},  {39, &UpsDataBlock::outputMeters, 17},
    {27, &UpsDataBlock::outputMeters, 28},  {91, &UpsDataBlock::outputMeters, 39},
};

void copyMeter(UpsMeterRecord& record, size_t slot, const XcpMeter& meter) {
    record.put(slot, meter.valid, meter.value);
}

// Thousandths rounded to whole units.
uint32_t roundedThousandths(uint32_t v) { return static_cast<uint32_t>((static_cast<uint64_t>(v) + 500) / 1000); }

uint32_t nonNegative(float v) {
    if (!std::isfinite(v) || v <= 0.0f) {
        return 0;
    }
    if (v >= 4294967295.0f) {
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(v);
}

// The integer part of (x x 10 + 5) x 0.1.
uint32_t roundValue(double x) {
    const double r = (x * 10.0 + 5.0) * 0.1;
    return r <= 0.0 || !std::isfinite(r) ? 0 : static_cast<uint32_t>(std::min(r, 4294967295.0));
}

bool within(uint32_t v, double low, double high) { return v >= low && v <= high; }

}  // namespace

UpsResult XcpUps::Poll() {
    XcpUpsBlock block;
    if (!Read(XCP_BLOCK_ALARMS, block)) {
        return ups_result::NoAnswer;
    }
    batteryStateSet_ = false;
    for (size_t k = 1; k < kUpsAlarmCount; ++k) {
        data_.workingStatus.setAlarm(k, 0);
    }
    data_.batteryMeters.setValidity(kBatteryStateSlot, 0);
    data_.pollingSuspended = 1;
    data_.outputMeters.setValidity(kUpsStateSlot, 1);
    DecodeAlarms(block);
    FinishAlarms();
    data_.pollingSuspended = 0;

    XcpMeters meters{};
    if (UpsLists(XCP_BLOCK_METERS)) {
        if (!ReadMeters(meters)) {
            return ups_result::NoAnswer;
        }
        CopyMeters(meters);
        GetBatteryTestResult(nullptr);
    }
    ServeDataLogRequests();
    CorrectVoltageScale();
    ReadStatusCode();
    SetBatteryState(meters);
    ReadOutletStates();
    if (ModelCode() == kModelInputOnBattery) {
        const uint32_t state = data_.batteryMeters.value(kBatteryStateSlot);
        if (state == kBatteryDischarging || state == 1) {
            data_.inputMeters.setValue(3, 0);
        }
    }
    return ups_result::Done;
}

void XcpUps::DecodeAlarms(const XcpUpsBlock& block) {
    UpsStatusRecord& status = data_.workingStatus;
    const std::vector<uint8_t>& map = values_.identity.alarmMap;
    const uint16_t model = ModelCode();
    size_t next = 0;
    for (size_t i = 0; i < kXcpMappedAlarms && i < 8 * map.size() && next < block.length; ++i) {
        if ((map[i / 8] & (1u << (i % 8))) == 0) {
            continue;
        }
        if (block.data[next++] == 0) {
            continue;
        }
        const uint8_t alarm = XcpAlarmMapTable(i);
        status.setAlarm(alarm, AlarmBitSeverity(alarm));
        if (i == kXcpAlarmOnBattery) {
            data_.batteryMeters.set(kBatteryStateSlot, kBatteryDischarging);
            batteryStateSet_ = true;
            if (std::find(std::begin(kOnBatteryAlsoAlarm2), std::end(kOnBatteryAlsoAlarm2), model) !=
                std::end(kOnBatteryAlsoAlarm2)) {
                status.setAlarm(kAlarmOnBattery, AlarmBitSeverity(kAlarmOnBattery));
            }
        }
    }
}

void XcpUps::FinishAlarms() {
    UpsStatusRecord& status = data_.workingStatus;
    const uint32_t changed = host_.LastCountdownChangeTime();
    for (size_t j = 0; j < 3; ++j) {
        if (status.u8(UpsStatusRecord::kCountdownFlags[j]) != 0) {
            status.setU32(UpsStatusRecord::kCountdownTimes[j], changed);
        }
    }
    const uint32_t now = Now();
    for (size_t k = 1; k < kUpsAlarmCount; ++k) {
        if (status.alarm(k) != data_.reportedStatus.alarm(k)) {
            status.setAlarmTime(k, status.alarm(k) != 0 ? now : 0);
        }
    }

    const bool onBattery = status.alarm(kAlarmOnBattery) != 0;
    const bool onBatteryOther = status.alarm(kAlarmOnBatteryOther) != 0;
    uint32_t upsState = 0;
    if (status.alarm(kAlarmOff) != 0) {
        upsState = 2;
    } else if (onBattery || onBatteryOther) {
        upsState = 1;
    }
    data_.outputMeters.set(kUpsStateSlot, upsState);
    if (onBattery || onBatteryOther) {
        for (size_t alarm : {kAlarmLowBattery, kAlarmShutdownImminent}) {
            if (status.alarm(alarm) != 0) {
                status.setAlarm(alarm, 2);
            }
        }
        data_.batteryMeters.set(kBatteryStateSlot, kBatteryDischarging);
        batteryStateSet_ = true;
        if (onBattery) {
            // These report conditions that cannot hold while on battery.
            for (size_t alarm : {kAlarmTestStarted, kAlarmGeneral, kAlarmMainsOnly2, kAlarmMainsOnly1}) {
                status.setAlarm(alarm, 0);
            }
        }
    }
    if (testStarted_) {
        testStarted_ = false;
        status.setAlarm(kAlarmTestStarted, 0);
    }
}

bool XcpUps::ReadMeters(XcpMeters& meters) {
    if (host_.Stopping()) {
        return false;
    }
    XcpUpsBlock block;
    if (Read(XCP_BLOCK_LIMITS, block)) {
        ParseXcpLimitsBlock(values_, block.data.data(), block.length);
        DeriveNominalValues(values_, data_.inputMeters, data_.outputMeters);
    }
    if (!Read(XCP_BLOCK_METERS, block)) {
        return false;
    }
    DecodeXcpMeters(values_.identity.meterMap, block.data.data(), block.length, meters);
    return true;
}

void XcpUps::CopyMeters(const XcpMeters& m) {
    UpsMeterRecord& input = data_.inputMeters;
    UpsMeterRecord& output = data_.outputMeters;
    UpsMeterRecord& battery = data_.batteryMeters;

    if (m[71].valid != 0) {
        copyMeter(input, 22, m[71]);
    }
    for (const MeterRow& row : kMeterRows) {
        copyMeter(data_.*row.record, row.slot, m[row.meter]);
    }

    // Battery time as minutes x 100 + seconds.
    const uint32_t seconds = m[kMeterBatteryTime].value / 100;
    battery.put(6, m[kMeterBatteryTime].valid, seconds / 60 * 100 + seconds % 60);

    const XcpLimitsValues& limits = values_.limits;
    if (limits.byte25.present && limits.byte26.present) {
        const uint8_t differ = limits.byte25.value != limits.byte26.value ? 1 : 0;
        battery.put(10, differ, limits.byte25.value * 100u);
        battery.put(11, differ, limits.byte26.value * 100u);
    }

    // Phase voltages, or the voltages between lines when those are missing.
    for (size_t p = 0; p < 3; ++p) {
        copyMeter(output, 3 + p, m[78 + p]);
        if (m[p].valid == 0 && m[78 + p].valid == 0) {
            copyMeter(output, 3 + p, m[59 + p]);
        }
    }
    CopyPowerMeters(m);
    CopyLoadPercent(m);
}

void XcpUps::CopyPowerMeters(const XcpMeters& m) {
    UpsMeterRecord& output = data_.outputMeters;
    const uint8_t phases = values_.identity.phaseCount;
    constexpr uint8_t kThreePhases = 3;

    output.put(19, m[21].valid, roundedThousandths(m[21].value));
    if (m[21].valid != 1 || phases == kThreePhases) {
        for (size_t p = 0; p < 3; ++p) {
            output.put(19 + p, m[82 + p].valid, roundedThousandths(m[82 + p].value));
        }
    }
    const XcpValue16& ratedPower = values_.limits.ratedPower50W;
    const uint64_t watts = static_cast<uint64_t>(ratedPower.value) * 50u;
    if (phases == kThreePhases) {
        if (m[85].valid == 1 && m[85].value != 0) {
            output.set(18, m[85].value / 3000);
        } else if (ratedPower.present) {
            uint64_t power = watts;
            const XcpIdentity& id = values_.identity;
            // A large rating in units of 50 VA that wrapped in 16 bits.
            constexpr uint32_t kLargeRating = 65000;
            if (id.ratingPresent && id.rating > kLargeRating &&
                static_cast<uint64_t>(ratedPower.value) * 5000u / id.rating < 50) {
                power += static_cast<uint64_t>(id.rating / 65536u) * 65535u;
            }
            output.set(18, static_cast<uint32_t>(power / 30));
        }
        if (m[68].valid != 0) {
            copyMeter(output, 9, m[68]);
            copyMeter(output, 10, m[68]);
        }
    } else if (ratedPower.present) {
        output.set(18, static_cast<uint32_t>(watts / 10));
    }

    copyMeter(output, 23, m[23]);
    int32_t code = XCPERR_NOERROR;
    output.set(23, nonNegative(XcpGetOutputPower(0, &code, connection_.get()) / 10.0f));
    if (phases == kThreePhases) {
        output.set(24, 0);
        output.set(25, 0);
    } else if (phases == 2) {
        output.set(24, 0);
    }

    if (m[kMeterEnergy].valid != 0) {
        UpdateEnergyStatistics(m[kMeterEnergy].value / 100);
    } else {
        UpsEnergyStatistics statistics = host_.Statistics();
        statistics.dayStartTime = 0;
        host_.SetStatistics(statistics);
    }
}

void XcpUps::CopyLoadPercent(const XcpMeters& m) {
    UpsMeterRecord& output = data_.outputMeters;
    constexpr size_t kFirstSlot = 36;
    for (uint32_t phase = 1; phase <= 3; ++phase) {
        int32_t code = XCPERR_NOERROR;
        const float load = XcpGetLoadPercent(phase, 0, &code, connection_.get());
        const size_t slot = kFirstSlot + phase - 1;
        if (code == XCPERR_NOERROR) {
            output.set(slot, nonNegative(load));
        } else if (phase > 1) {
            output.setValidity(slot, 0);  // a phase this UPS lacks
        } else if (m[kMeterLoadPercent].valid != 0) {
            output.set(slot, m[kMeterLoadPercent].value / 100);
        } else {
            for (size_t s = kFirstSlot; s < kFirstSlot + 3; ++s) {
                output.setValidity(s, 0);
            }
            return;
        }
    }
}

void XcpUps::ServeDataLogRequests() {
    if (host_.DataLogInterval() == 0) {
        return;
    }
    const uint8_t phases = values_.identity.phaseCount;
    if (phases < 1 || phases > 3) {
        return;
    }
    bool allZero = true;
    bool allAbove = true;
    for (size_t slot = 3; slot < 3u + phases; ++slot) {
        allZero = allZero && data_.inputMeters.value(slot) == 0;
        allAbove = allAbove && data_.inputMeters.value(slot) > 0;
    }
    for (int which = 0; which < 3; ++which) {
        const bool serve = which == 0 ? allZero : allAbove;
        if (serve && host_.DataLogRequested(which)) {
            host_.WriteDataLog();
            host_.ClearDataLogRequest(which);
        }
    }
}

void XcpUps::CorrectVoltageScale() {
    UpsMeterRecord& out = data_.outputMeters;
    if (!(((out.valid(3) && out.valid(4)) || (out.valid(6) && out.valid(7))) && out.valid(1) && out.valid(2))) {
        return;
    }
    const double root3 = std::sqrt(3.0);
    const double high = out.value(1);
    const double low = out.value(2);
    const uint32_t phase = out.value(3);
    const uint32_t line = out.value(6);
    auto scale = [&](std::initializer_list<size_t> slots, bool divide) {
        for (size_t slot : slots) {
            const double v = out.value(slot);
            out.setValue(slot, roundValue(divide ? v / root3 : v * root3));
        }
    };
    const bool lineUsable = out.valid(6) && line != 0 && !within(line, low, high);
    if (!lineUsable) {
        // Limits given between lines while the UPS reports phase voltages.
        if (out.valid(3) && phase != 0 && !within(phase, low, high) && within(phase, low / root3, high / root3)) {
            scale({2, 1, 0}, true);
            if (!within(phase, out.value(35), out.value(34))) {
                scale({35, 34}, true);
            }
        }
    } else if (within(line, low * root3, high * root3)) {
        // Limits given per phase while the UPS reports voltages between lines.
        scale({2, 1, 0}, false);
        if (!within(line, out.value(35), out.value(34))) {
            scale({35, 34}, false);
        }
    }
}

void XcpUps::ReadStatusCode() {
    XcpUpsBlock block;
    if (!Read(XCP_BLOCK_STATUS, block)) {
        return;
    }
    uint32_t state = 0;
    switch (block.data[0]) {
        case 0x60:
        case 0x64: state = 2; break;
        case 0x61:
        case 0x62: state = 3; break;
        case 0x63: state = 4; break;
        case 0xF0: state = 1; break;
        default: state = 0; break;
    }
    data_.outputMeters.setValue(kUpsStateSlot, state);
}

void XcpUps::SetBatteryState(const XcpMeters& m) {
    if (batteryStateSet_) {
        return;
    }
    UpsMeterRecord& battery = data_.batteryMeters;
    battery.set(kBatteryStateSlot, kBatteryResting);
    const XcpMeter& level = m[kMeterBatteryLevel];
    const bool lowCharge = level.valid == 0 && battery.valid(7) && battery.valid(4) &&
                           battery.value(7) < battery.value(4) / 20;
    if (lowCharge || (level.valid != 0 && level.value == 0)) {
        battery.set(kBatteryStateSlot, kBatteryAtEnd);
    }
}

void XcpUps::ReadOutletStates() {
    XcpUpsBlock block;
    if (!UpsLists(XCP_BLOCK_OUTLETS) || !Read(XCP_BLOCK_OUTLETS, block) ||
        block.data[0] == 0) {
        return;
    }
    const size_t entryLength = block.length >= 2 ? block.data[1] : 0;
    if (entryLength < 2) {
        return;  // an entry must hold the outlet number and its state
    }
    for (size_t i = 0; i < block.data[0]; ++i) {
        const size_t offset = 2 + i * entryLength;
        if (offset + 2 > block.length) {
            break;
        }
        const uint8_t outlet = block.data[offset];
        const uint8_t state = block.data[offset + 1];
        if (data_.channels.get(UpsChannelTable::kPresentRow, outlet) != 0) {
            const bool off = state == XCP_OUTLET_OFF || state == XCP_OUTLET_ON_PENDING;
            data_.channels.set(UpsChannelTable::kPresentRow, outlet, off ? 2 : 1);
        }
    }
}

void XcpUps::UpdateEnergyStatistics(uint32_t reading) {
    UpsEnergyStatistics s = host_.Statistics();
    const uint32_t now = Now();
    bool started = false;
    if (s.dayStartTime == 0) {
        if (!host_.ReadStatisticsFile()) {
            s = UpsEnergyStatistics{reading, reading, 0, now, reading, now};
            host_.SetStatistics(s);
            host_.WriteStatisticsFile();
            started = true;
        } else {
            s = host_.Statistics();
        }
    }
    if (!started) {
        const uint32_t previous = previousEnergyReading_;
        uint32_t added = 0;
        if (reading > previous) {
            if (previous > 0) {
                added = reading - previous;
            } else {
                added = reading >= s.dayStartReading ? reading - s.dayStartReading : 1;
            }
        } else if (reading < previous) {
            added = 1;  // the meter was reset
        }
        s.totalA += added;
        s.totalB += added;
        host_.SetStatistics(s);
    }
    previousEnergyReading_ = reading;

    const time_t t = static_cast<time_t>(clock_.wallSeconds());
    struct tm local {};
    constexpr int kLastHour = 23;
    constexpr int kLastMinute = 59;
    constexpr int64_t kDayStartGuard = 59;
    if (localtime_r(&t, &local) != nullptr && local.tm_hour == kLastHour && local.tm_min == kLastMinute &&
        static_cast<int64_t>(now) - static_cast<int64_t>(s.dayStartTime) > kDayStartGuard) {
        const uint32_t amount = reading >= s.dayStartReading ? reading - s.dayStartReading : reading + 1;
        s.lastDayAmount = static_cast<uint16_t>(amount & 0xFFFF);
        host_.SetStatistics(s);
        constexpr uint8_t kEventPowerAnomalies = 19;
        if (s.lastDayAmount != 0) {
            host_.RaiseEvent(kEventPowerAnomalies);
        }
        s.dayStartReading = reading;
        s.dayStartTime = now;
        host_.SetStatistics(s);
        host_.WriteStatisticsFile();
    }
}

}  // namespace comm
