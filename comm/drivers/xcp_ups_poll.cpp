// The XCP UPS driver's poll: alarms, meters, status and outlet states into
// the UPS data block, and the energy statistics.

#include <time.h>

#include <cmath>

#include "comm/xcp/xcp_query.h"
#include "comm/drivers/xcp_ups.h"

namespace comm {

namespace {

// Polls an XCP UPS and writes what it reports into the driver's data block in a fixed order:
// alarms, meters, data-log requests, the status code, battery state and outlet states, with model
// rules applied last. Poll returns NoAnswer when the alarm block cannot be read, or the meter
// block cannot be read for a UPS that lists it, and the later steps are then left undone. Meter
// values arrive as an XcpMeters table indexed by XCP meter number and are copied into fixed slots
// of the input and output records. The energy meter feeds UpdateEnergyStatistics, which keeps
// running totals and a per-day amount in the host's statistics and carries previousEnergyReading_
// between calls.
constexpr size_t kMeterLoadPercent = 47;
constexpr size_t kMeterEnergy = 91;

void copyMeter(UpsMeterRecord& record, size_t slot, const XcpMeter& meter) {
    record.put(slot, meter.valid, meter.value);
}

// Clamps a float to uint32: NaN, infinities, zero and negatives give 0, values at or above the top
// of the range saturate, and the rest are truncated, e.g. 12.9 gives 12.
uint32_t nonNegative(float v) {
    if (!std::isfinite(v) || v <= 0.0f) {
        return 0;
    }
    if (v >= 4294967295.0f) {
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(v);
}

}  // namespace

UpsResult XcpUps::Poll() {
    XcpUpsBlock block;
    if (!Read(XCP_BLOCK_ALARMS, block)) {
        return ups_result::NoAnswer;
    }
    // The battery-state mark is reset and every alarm from index 1 on is cleared before decoding,
    // so only alarms present in this block end up set.
    marks_.batteryStateSet = false;
    for (size_t k = 1; k < kUpsAlarmCount; ++k) {
        data_.workingStatus.setAlarm(k, 0);
    }
    data_.batteryMeters.setValidity(kBatteryManagementSlot, 0);
    // pollingSuspended is 1 only while alarms are decoded and finished; the UPS state slot is
    // marked valid here, before ReadStatusCode may set its value.
    data_.pollingSuspended = 1;
    data_.outputMeters.setValidity(kUpsStateSlot, 1);
    // Alarms past the mapped ones are not read here.
    DecodeXcpAlarms(data_, values_, block.data.data(), block.length, false, marks_);
    FinishXcpAlarms(data_, host_, Now(), marks_);
    data_.pollingSuspended = 0;

    XcpMeters meters{};
    // A UPS that does not list the meter block skips meters entirely, and SetXcpBatteryState then
    // receives the value-initialized table.
    if (UpsLists(XCP_BLOCK_METERS)) {
        if (!ReadMeters(meters)) {
            return ups_result::NoAnswer;
        }
        CopyMeters(meters);
        GetBatteryTestResult(nullptr);
    }
    ServeDataLogRequests();
    // Slots 34 and 35 that already hold the measured voltage stay as given.
    CorrectVoltageScaleAll(data_.outputMeters, OuterLimitScale::kWhenOutside);
    ReadStatusCode();
    SetXcpBatteryState(data_, meters, marks_);
    ReadOutletStates();
    ApplyXcpModelRules(data_, values_);
    return ups_result::Done;
}

bool XcpUps::ReadMeters(XcpMeters& meters) {
    // A stopping host is reported as a failed read, which makes Poll return NoAnswer.
    if (host_.Stopping()) {
        return false;
    }
    XcpUpsBlock block;
    // The limits block is optional: when it reads, nominal values are derived again before meters
    // are decoded; otherwise the earlier values stay.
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

    // Input slot 22 is written only when meter 71 is valid, so an earlier value survives
    // otherwise.
    if (m[71].valid != 0) {
        copyMeter(input, 22, m[71]);
    }
    // Input voltages per phase, copied also when the UPS did not give them.
    for (size_t p = 0; p < 3; ++p) {
        copyMeter(input, 3 + p, m[56 + p]);
    }
    CopyXcpCommonMeters(data_, values_, m);

    // Phase voltages, or the voltages between lines when those and the
    // output voltage of the phase are missing.
    for (size_t p = 0; p < 3; ++p) {
        copyMeter(output, 3 + p, m[78 + p]);
        // Meter 59+p replaces 78+p only when both meter p and meter 78+p are invalid; e.g. for the
        // second phase, invalid meters 1 and 79 bring in meter 60.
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

    // The link's output power replaces the meter's value.
    copyMeter(output, 23, m[23]);
    int32_t code = XCPERR_NOERROR;
    // The link's reading is divided by 10 and clamped. Slots 24 and 25 are zeroed for three
    // phases, and only slot 24 for two phases.
    output.set(23, nonNegative(XcpGetOutputPower(0, &code, connection_.get()) / 10.0f));
    if (phases == kThreePhases) {
        output.set(24, 0);
        output.set(25, 0);
    } else if (phases == 2) {
        output.set(24, 0);
    }

    if (m[kMeterEnergy].valid != 0) {
        // The energy meter is divided by 100 before use. Without it, dayStartTime is zeroed, so
        // the next valid reading loads the statistics again.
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
    // Fills slots 36 to 38 from the link. If phase 1 fails, meter 47 divided by 100 is used, or
    // else all three slots are invalidated and the loop stops. A failure on phase 2 or 3
    // invalidates only that slot.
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
    // Requests are served only with a nonzero interval and a phase count from 1 to 3.
    if (host_.DataLogInterval() == 0) {
        return;
    }
    const uint8_t phases = values_.identity.phaseCount;
    if (phases < 1 || phases > 3) {
        return;
    }
    bool allZero = true;
    bool allAbove = true;
    // Input slots from 3 on, one per phase, decide which requests are served: request 0 when every
    // phase voltage is zero, requests 1 and 2 when all are above zero; e.g. two phases at 0 and
    // 230 serve none.
    for (size_t slot = 3; slot < 3u + phases; ++slot) {
        allZero = allZero && data_.inputMeters.value(slot) == 0;
        allAbove = allAbove && data_.inputMeters.value(slot) > 0;
    }
    for (int which = 0; which < 3; ++which) {
        const bool serve = which == 0 ? allZero : allAbove;
        if (serve && host_.DataLogRequested(which)) {
            // Each served request writes the log once and is then cleared.
            host_.WriteDataLog();
            host_.ClearDataLogRequest(which);
        }
    }
}

void XcpUps::ReadStatusCode() {
    XcpUpsBlock block;
    if (!Read(XCP_BLOCK_STATUS, block)) {
        return;
    }
    uint32_t state = 0;
    // Only the first status byte is read, and codes not listed give state 0; e.g. 0x61 gives 3.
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

void XcpUps::ReadOutletStates() {
    XcpUpsBlock block;
    // Outlet states are applied only when the UPS lists the outlet block and that block reads.
    if (UpsLists(XCP_BLOCK_OUTLETS) && Read(XCP_BLOCK_OUTLETS, block)) {
        ApplyXcpOutletStates(data_, block.data.data(), block.length);
    }
}

void XcpUps::UpdateEnergyStatistics(uint32_t reading) {
    UpsEnergyStatistics s = host_.Statistics();
    const uint32_t now = Now();
    bool started = false;
    // A zero dayStartTime means the statistics are not loaded. They are read back from the file,
    // or, when that fails, a fresh record is built from this reading and the current time, written
    // out, and no increase is counted this time.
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
        // The increase is the difference from the previous reading. With no previous reading (0)
        // it is counted from dayStartReading, or is 1 if the reading is below that. A drop counts
        // 1 and an equal reading 0; e.g. previous 500 and reading 520 add 20 to both totals.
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
    // In the local 23:59 minute the day is closed: its amount is stored, an event is raised if
    // nonzero, and the day restarts at this reading and time. Because dayStartTime becomes now,
    // the 59-second guard stops later polls in that minute from closing it again.
    if (localtime_r(&t, &local) != nullptr && local.tm_hour == kLastHour && local.tm_min == kLastMinute &&
        static_cast<int64_t>(now) - static_cast<int64_t>(s.dayStartTime) > kDayStartGuard) {
        // E.g. dayStartReading 1000 and reading 1300 give 300, while a reading below the start
        // gives reading + 1.
        const uint32_t amount = reading >= s.dayStartReading ? reading - s.dayStartReading : reading + 1;
        // Amounts above 65535 keep only their low 16 bits, e.g. 70000 becomes 4464.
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
