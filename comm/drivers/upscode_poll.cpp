// The UPScode II driver's poll: status codes and meters into the UPS data
// block.

#include "comm/drivers/upscode_driver.h"
#include "comm/drivers/xcp_block_decode.h"

namespace comm {

namespace {

// Alarms 1 to 5 keep their state until a status line changes them; the
// poll clears the rest.
constexpr size_t kFirstClearedAlarm = 6;

// Values stored in the output meters' state slot; ApplyStatus picks one per status line and Poll
// never reads them back.
constexpr uint32_t kStateNormal = 0;
constexpr uint32_t kStateOnBattery = 1;
constexpr uint32_t kStateBypass = 2;
constexpr uint32_t kStateBoost = 3;
constexpr uint32_t kStateBuck = 4;

constexpr uint8_t kTopologyLineInteractive = 0;
constexpr uint8_t kTopologyOnline = 2;
constexpr uint8_t kTopologyStandby = 3;

const char* const kOn = "11";
const char* const kOff = "00";

}  // namespace

// Sends the status command until its reply parses, then rewrites the working status and meters
// only when the reply carries MOFFF; a reply without it leaves the data block untouched and still
// returns done.
UpsResult UpsCode::Poll() {
    const uint32_t now = Now();
    std::vector<UpsCodePair> pairs;
    const UpsResult result =
        SendUntil(upscode_row::kStatus, [&] { return ParseUpsCodeStatus(replyLines_, pairs); });
    if (result != ups_result::Done) {
        return result;
    }
    bool meters = false;
    for (const UpsCodePair& pair : pairs) {
        meters = meters || pair.name == "MOFFF";
    }
    if (!meters) {
        return ups_result::Done;
    }

    UpsStatusRecord& status = data_.workingStatus;
    // Alarms from kFirstClearedAlarm upward are zeroed so that only the codes in this reply set
    // them again; lower ones keep their last state.
    for (size_t k = kFirstClearedAlarm; k < kUpsAlarmCount; ++k) {
        status.setAlarm(k, 0);
    }
    // The flag stays 1 while the records are half rewritten and goes back to 0 at the end; no
    // return lies between the two.
    data_.pollingSuspended = 1;
    // Invalidating the state slot lets stateIfUnset in ApplyStatus tell whether an earlier line of
    // this same reply already chose a state.
    data_.outputMeters.setValidity(kUpsStateSlot, 0);
    data_.batteryMeters.setValidity(kBatteryManagementSlot, 0);
    // Pairs are applied in reply order, so a later line can overwrite what an earlier one stored;
    // names starting with S are status lines, the rest meters or nominal values.
    for (const UpsCodePair& pair : pairs) {
        if (pair.name[0] == 'S') {
            ApplyStatus(pair.name, pair.value);
        } else {
            StoreValue(pair.name, pair.value);
        }
    }
    host_.SetUpsTopology(topology_);
    CorrectVoltageScaleAll(data_.outputMeters);

    UpsMeterRecord& battery = data_.batteryMeters;
    // While on battery, a low-battery or shutdown-imminent alarm that is set is raised to severity
    // 2.
    if (status.alarm(ups_alarm::kOnBattery) != 0 || status.alarm(ups_alarm::kOnBatteryOther) != 0) {
        for (size_t alarm : {ups_alarm::kLowBattery, ups_alarm::kShutdownImminent}) {
            if (status.alarm(alarm) != 0) {
                status.setAlarm(alarm, 2);
            }
        }
        // Once the UPS has reported STBM, the driver never guesses the battery mode again and
        // leaves the reported one in place.
        if (!batteryModeSeen_) {
            battery.set(kBatteryManagementSlot, battery_state::kDischarging);
        }
    } else if (!batteryModeSeen_ && !battery.valid(kBatteryManagementSlot)) {
        // With no reported mode, battery slot 7 (filled from MBIII) below a twentieth of slot 4
        // (from NBAHN) counts as at end: 4 against 100 gives 4 < 5, so at end; either slot invalid
        // gives resting.
        const bool atEnd = battery.valid(7) && battery.valid(4) && battery.value(7) < battery.value(4) / 20;
        battery.set(kBatteryManagementSlot, atEnd ? battery_state::kAtEnd : battery_state::kResting);
    }

    StampChangedAlarms(data_, now);
    // Any alarm from index 2 upward being on clears the general alarm and its time stamp, after
    // StampChangedAlarms has already stamped this poll's changes.
    for (size_t k = 2; k < kUpsAlarmCount; ++k) {
        if (status.alarm(k) != 0) {
            status.setAlarm(ups_alarm::kGeneral, 0);
            status.setAlarmTime(ups_alarm::kGeneral, 0);
            break;
        }
    }
    data_.pollingSuspended = 0;
    return ups_result::Done;
}

// Maps one status line onto alarms, the output meters' state slot and topology_; values other than
// "11" and "00" leave most flags as they were.
void UpsCode::ApplyStatus(const std::string& name, const std::string& value) {
    UpsStatusRecord& status = data_.workingStatus;
    UpsMeterRecord& output = data_.outputMeters;
    auto setAlarm = [&status](size_t alarm, bool on) { status.setAlarm(alarm, on ? AlarmBitSeverity(alarm) : 0); };
    auto setState = [&output](uint32_t state) { output.set(kUpsStateSlot, state); };
    auto stateIfUnset = [&output](uint32_t state) {
        if (!output.valid(kUpsStateSlot)) {
            output.set(kUpsStateSlot, state);
        }
    };

    // Values are looked up in the alarm code table; a code without an alarm sets nothing and never
    // clears one.
    if (name == "STAT" || name == "STMF") {
        const uint8_t alarm = UpsCodeAlarmFor(value);
        if (alarm != 0) {
            setAlarm(alarm, true);
        }
    } else if (name == "STBL") {
        if (value == kOn || value == kOff) {
            setAlarm(ups_alarm::kLowBattery, value == kOn);
        }
    } else if (name == "STBM") {
        // Any value besides CH, DI, FT and RS is ignored; a match stores its index 0 to 3 as the
        // battery mode.
        static const char* const kModes[] = {"CH", "DI", "FT", "RS"};
        for (uint32_t mode = 0; mode < 4; ++mode) {
            if (value == kModes[mode]) {
                data_.batteryMeters.set(kBatteryManagementSlot, mode);
                batteryModeSeen_ = true;
            }
        }
    } else if (name == "STBO") {
        if (value == kOn) {
            setAlarm(ups_alarm::kOnBatteryOther, true);
            setState(kStateOnBattery);
        } else if (value == kOff) {
            setAlarm(ups_alarm::kOnBatteryOther, false);
            stateIfUnset(kStateNormal);
        }
    } else if (name == "STBP") {
        // STBP marks the UPS online whatever its value; topology_ ends as whichever of STBP, STLR
        // or STUF came last, except that STUF never replaces online.
        topology_ = kTopologyOnline;
        if (value == kOn) {
            setState(kStateBypass);
            setAlarm(ups_alarm::kOff, true);
        } else if (value == kOff) {
            setAlarm(ups_alarm::kOff, false);
        }
    } else if (name == "STEA") {
        if (value != kOff) {
            setAlarm(ups_alarm::kGeneral, true);
        }
    } else if (name == "STLR") {
        topology_ = kTopologyLineInteractive;
        // An on-battery state already set in this reply by STUF or STBO wins over STLR's normal,
        // buck or boost, so the order of lines decides the state.
        if (output.valid(kUpsStateSlot) && output.value(kUpsStateSlot) == kStateOnBattery) {
            return;
        }
        if (value == "NO") {
            setState(kStateNormal);
        } else if (value == "SD") {
            setState(kStateBuck);
        } else if (value == "SU") {
            setState(kStateBoost);
        }
    } else if (name == "STOK") {
        if (value == kOn || value == kOff) {
            setAlarm(ups_alarm::kGeneral, value == kOn);
        }
    } else if (name == "STUF") {
        if (topology_ != kTopologyOnline) {
            topology_ = kTopologyStandby;
        }
        if (value == kOn) {
            setAlarm(ups_alarm::kOnBattery, true);
            setState(kStateOnBattery);
        } else if (value == kOff) {
            setAlarm(ups_alarm::kOnBattery, false);
            stateIfUnset(kStateNormal);
        }
    }
}

}  // namespace comm
