// The legacy XCP driver's poll: alarms, meters, status and outlet states
// into the UPS data block, with the rules it shares with the XCP UPS driver
// and its own differences.

#include "comm/drivers/legacy_xcp.h"
#include "comm/xcp/xcp_query.h"

namespace comm {

namespace {

constexpr size_t kMeterLoadPercent = 47;
constexpr size_t kMeterEnergy = 91;

// Data-log requests this driver serves: the first (mains lost) and the
// third (mains back); the second stays set.
constexpr int kDataLogMainsLost = 0;
constexpr int kDataLogMainsBack = 2;

// Input voltages per phase: copied only when the UPS gave them.
struct PresentOnlyRow {
    size_t meter;
    size_t slot;
};
constexpr PresentOnlyRow kPresentOnlyInputs[] = {{71, 22}, {56, 3}, {57, 4}, {58, 5}};

uint32_t roundedThousandths(uint32_t v) { return static_cast<uint32_t>((static_cast<uint64_t>(v) + 500) / 1000); }

}  // namespace

UpsResult LegacyXcp::Poll() {
    // Every time stamp of the poll is the time it began.
    const uint32_t now = Now();
    LegacyXcpReply block;
    if (!Read(XCP_BLOCK_ALARMS, block)) {
        return ups_result::NoAnswer;
    }
    marks_.batteryStateSet = false;
    for (size_t k = 1; k < kUpsAlarmCount; ++k) {
        data_.workingStatus.setAlarm(k, 0);
    }
    data_.batteryMeters.setValidity(kBatteryManagementSlot, 0);
    data_.pollingSuspended = 1;
    data_.outputMeters.setValidity(kUpsStateSlot, 1);
    DecodeXcpAlarms(data_, values_, block.data.data(), block.data.size(), true, marks_);
    FinishXcpAlarms(data_, host_, now, marks_);
    data_.pollingSuspended = 0;

    XcpMeters meters{};
    if (!ReadMeters(meters)) {
        return ups_result::NoAnswer;
    }
    CopyMeters(meters);
    ServeDataLogRequests();
    CorrectVoltageScaleAll(data_.outputMeters);
    GetBatteryTestResult(nullptr);
    ReadStatusCode();
    SetXcpBatteryState(data_, meters, marks_);
    ReadOutletStates();
    ApplyXcpModelRules(data_, values_);
    return ups_result::Done;
}

bool LegacyXcp::ReadMeters(XcpMeters& meters) {
    LegacyXcpReply block;
    if (Read(XCP_BLOCK_LIMITS, block)) {
        ParseXcpLimitsBlock(values_, block.data.data(), block.data.size());
        DeriveNominalValues(values_, data_.inputMeters, data_.outputMeters);
    }
    if (!Read(XCP_BLOCK_METERS, block)) {
        return false;
    }
    DecodeXcpMeters(values_.identity.meterMap, block.data.data(), block.data.size(), meters);
    return true;
}

void LegacyXcp::CopyMeters(const XcpMeters& m) {
    for (const PresentOnlyRow& row : kPresentOnlyInputs) {
        if (m[row.meter].valid != 0) {
            data_.inputMeters.put(row.slot, m[row.meter].valid, m[row.meter].value);
        }
    }
    CopyXcpCommonMeters(data_, values_, m);
    UpsMeterRecord& output = data_.outputMeters;
    // Phase voltages, else the UPS's other reading of them.
    for (size_t p = 0; p < 3; ++p) {
        const XcpMeter& phase = m[78 + p].valid != 0 ? m[78 + p] : m[59 + p];
        output.put(3 + p, phase.valid, phase.value);
    }
    output.put(23, m[23].valid, roundedThousandths(m[23].value));
    if (m[kMeterLoadPercent].valid != 0) {
        output.set(36, m[kMeterLoadPercent].value / 100);
    }
    if (m[kMeterEnergy].valid != 0) {
        xcpDriver_.UpdateEnergyStatistics(m[kMeterEnergy].value / 100);
    } else {
        UpsEnergyStatistics statistics = host_.Statistics();
        statistics.dayStartTime = 0;
        host_.SetStatistics(statistics);
    }
}

void LegacyXcp::ServeDataLogRequests() {
    // Served also while data logging is off: these records mark the power
    // failure itself.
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
    for (int which : {kDataLogMainsLost, kDataLogMainsBack}) {
        const bool serve = which == kDataLogMainsLost ? allZero : allAbove;
        if (serve && host_.DataLogRequested(which)) {
            host_.WriteDataLog();
            host_.ClearDataLogRequest(which);
        }
    }
}

void LegacyXcp::ReadStatusCode() {
    LegacyXcpReply block;
    if (!Read(XCP_BLOCK_STATUS, block) || block.data.empty()) {
        return;
    }
    // Unlike the XCP UPS driver's, 0x64 is a normal state here.
    uint32_t state = 0;
    switch (block.data[0]) {
        case 0x60: state = 2; break;
        case 0x61:
        case 0x62: state = 3; break;
        case 0x63: state = 4; break;
        case 0xF0: state = 1; break;
        default: state = 0; break;
    }
    data_.outputMeters.setValue(kUpsStateSlot, state);
}

void LegacyXcp::ReadOutletStates() {
    LegacyXcpReply block;
    if (TableLists(XCP_BLOCK_OUTLETS) && Read(XCP_BLOCK_OUTLETS, block)) {
        ApplyXcpOutletStates(data_, block.data.data(), block.data.size());
    }
}

}  // namespace comm
