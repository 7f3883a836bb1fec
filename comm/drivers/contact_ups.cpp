/*
 * Drives a UPS that reports only through a COM port's modem-status lines. Connect opens the port
 * at 1200 baud and works out from the UPS class which CTS and DCD levels mean on battery and low
 * battery, and which DTR level is the shutdown signal. It also tells the host which requests to
 * answer at once and which to refuse. PollLines then turns the lines into alarms in
 * data_.workingStatus while it holds the shared pollingSuspended flag. ShutdownLoad arms timer
 * slot 7, whose handler calls SendShutdownSignal, and both need the port that Connect opened.
 */
#include "comm/drivers/contact_ups.h"

#include "comm/drivers/driver_request_ids.h"
#include "comm/drivers/xcp_block_decode.h"

namespace comm {

namespace {

constexpr uint32_t kBaud = 1200;
constexpr uint32_t kAllLines = SERIAL_STATUS_CTS | SERIAL_STATUS_DSR | SERIAL_STATUS_RI | SERIAL_STATUS_DCD;
constexpr size_t kAlarmNoCommunication = 0;
constexpr size_t kAlarmOnBattery = 3;
constexpr size_t kAlarmLowBattery = 4;
constexpr uint8_t kEventLinesActive = 21;
constexpr uint8_t kTopologyDryContact = 6;
constexpr const char* kModelText = "Dry Contact UPS";


// Polling stays suspended while the lines are turned into alarms.
class SuspendPolling {
public:
    // The flag is cleared on every way out of the scope, early returns included.
    explicit SuspendPolling(std::atomic<uint8_t>& flag) : flag_(flag) { flag_ = 1; }
    ~SuspendPolling() { flag_ = 0; }
    SuspendPolling(const SuspendPolling&) = delete;
    SuspendPolling& operator=(const SuspendPolling&) = delete;

private:
    std::atomic<uint8_t>& flag_;
};

}  // namespace

Contact::Contact(UpsDriverHost& host, LegacyDriverSettings& settings, UpsDataBlock& data, platform::Clock& clock,
                 ContactOptions options)
    : host_(host), settings_(settings), data_(data), clock_(clock), options_(std::move(options)) {}

UpsResult Contact::Connect() {
    lastError_.clear();
    const std::string name = host_.LinkSettings().deviceName;
    // The old port closes first so that the exclusive open of the same device can succeed.
    port_.reset();  // the port opens exclusively
    port_ = SerialOpenPort(name, kBaud, clock_, options_.serialOpener);
    if (port_ == nullptr) {
        lastError_ = "cannot open " + name;
        return ups_result::NoAnswer;
    }
    SerialClearBreak(port_.get());

    // The class says which level each line has for its condition, and
    // which DTR level is the signal.
    const uint8_t upsClass = settings_.UpsClass();
    // Example: class 15 gives variant 13 (binary 1101), so DTR high is the signal and CTS low
    // means on battery, and class bit 0 makes DCD high mean low battery. Class 10 gives variant 8,
    // and all three levels are low.
    const uint8_t variant = static_cast<uint8_t>(upsClass - 2);
    signalDtr_ = (variant & 0x04) != 0;
    uint32_t lines = 0;
    // DTR rests at the reverse of its signal level. A port where a line cannot be set or the
    // status cannot be read is closed and refused.
    if (!SerialSetRts(port_.get(), true) || !SerialSetDtr(port_.get(), !signalDtr_) ||
        !SerialGetModemStatus(port_.get(), &lines)) {
        lastError_ = name + " has no modem-status lines for a contact-closure UPS";
        SerialClosePort(port_);
        return ups_result::NoAnswer;
    }
    onBatteryLevel_ = (variant & 0x02) != 0 ? SERIAL_STATUS_CTS : 0;
    lowBatteryLevel_ = (upsClass & 0x01) != 0 ? SERIAL_STATUS_DCD : 0;

    host_.SetRequestMode(request_id::kShutdownDelayGet, request_mode::kAtOnce);
    host_.SetRequestMode(request_id::kShutdownDelaySet, request_mode::kAtOnce);
    // Requests 20 to 22 ask for what a dry contact does not report.
    for (uint8_t id : {20, 21, 22}) {
        host_.SetRequestMode(id, request_mode::kRefused);
    }
    host_.SetUpsTopology(kTopologyDryContact);
    data_.upsIdentified = 1;

    fixedModel_ = !options_.fixedModelText.empty() && settings_.ProductModelName() == options_.fixedModelText;
    // Event 21 reports lines already active at connect, except for the fixed model.
    if (!fixedModel_ && (lines & kAllLines) != 0) {
        host_.RaiseEvent(kEventLinesActive);
    }
    return ups_result::Done;
}

void Contact::Disconnect() { SerialClosePort(port_); }

void Contact::SetAlarm(size_t alarm, uint8_t severity, uint32_t now) {
    UpsStatusRecord& status = data_.workingStatus;
    status.setAlarm(alarm, severity);
    // The first time stamp stays for as long as the alarm remains set.
    if (status.alarmTime(alarm) == 0) {
        status.setAlarmTime(alarm, now);
    }
}

void Contact::ClearAlarm(size_t alarm) {
    data_.workingStatus.setAlarm(alarm, 0);
    data_.workingStatus.setAlarmTime(alarm, 0);
}

void Contact::PollLines() {
    // A poll already in progress or a closed port skips this step.
    if (data_.pollingSuspended.load() != 0 || port_ == nullptr) {
        return;
    }
    SuspendPolling suspend(data_.pollingSuspended);
    uint32_t lines = 0;
    if (!SerialGetModemStatus(port_.get(), &lines)) {
        return;  // unreadable this step: the alarms stay as they were
    }
    const uint32_t now = static_cast<uint32_t>(clock_.wallSeconds());
    UpsStatusRecord& status = data_.workingStatus;
    const bool anyLine = (lines & kAllLines) != 0;
    auto onBattery = [&] {
        // With level 0 the alarm follows CTS low, and with SERIAL_STATUS_CTS it follows CTS high.
        if ((lines & SERIAL_STATUS_CTS) == onBatteryLevel_) {
            SetAlarm(kAlarmOnBattery, AlarmBitSeverity(kAlarmOnBattery), now);
        } else {
            ClearAlarm(kAlarmOnBattery);
        }
    };

    if (fixedModel_) {
        // This model drops every line for low battery.
        if (!anyLine) {
            // For the fixed model the no-communication alarm is never raised, and the time stamp
            // moves only when the severity changes.
            if (status.alarm(kAlarmLowBattery) != AlarmBitSeverity(kAlarmLowBattery)) {
                status.setAlarm(kAlarmLowBattery, AlarmBitSeverity(kAlarmLowBattery));
                status.setAlarmTime(kAlarmLowBattery, now);
            }
            return;
        }
        if (status.alarm(kAlarmLowBattery) != 0) {
            ClearAlarm(kAlarmLowBattery);
        }
        onBattery();
        return;
    }

    if (!anyLine) {
        // Every line down: the cable or the UPS is gone.
        if (status.alarm(kAlarmNoCommunication) != 1) {
            status.setAlarm(kAlarmNoCommunication, 1);
            status.setAlarmTime(kAlarmNoCommunication, now);
        }
        return;
    }
    if (status.alarm(kAlarmNoCommunication) != 0) {
        ClearAlarm(kAlarmNoCommunication);
    }
    onBattery();
    // onBattery runs first so that low battery while on battery gets severity 2. Without the
    // low-battery line setting, the alarm is always cleared.
    if ((lines & SERIAL_STATUS_DCD) == lowBatteryLevel_ && settings_.ContactLowBatteryLine() != 0) {
        const uint8_t severity = status.alarm(kAlarmOnBattery) != 0 ? 2 : AlarmBitSeverity(kAlarmLowBattery);
        SetAlarm(kAlarmLowBattery, severity, now);
    } else {
        ClearAlarm(kAlarmLowBattery);
    }
}

UpsResult Contact::ShutdownLoad(uint16_t segment, uint16_t) {
    if (settings_.ContactShutdownLine() == 0 || segment != 0) {
        return ups_result::NotSupported;
    }
    // seconds is ignored, and the slot is set to 0.
    host_.SetTimerSlot(kContactShutdownTimerSlot, 0);
    return ups_result::Done;
}

void Contact::SendShutdownSignal() {
    SerialSetBreak(port_.get());
    SerialSetDtr(port_.get(), signalDtr_);
}

void Contact::GetUpsInfo(UpsInfoRecord& info) {
    // A model text already given is kept, while serial, part and identity are marked invalid on
    // every call.
    if (info.u8(UpsInfoRecord::kModelValid) == 0) {
        info.setText(UpsInfoRecord::kModel, UpsInfoRecord::kModelChars + 1, kModelText);
        info.setU8(UpsInfoRecord::kModelValid, 1);
    }
    info.setU8(UpsInfoRecord::kSerialValid, 0);
    info.setU8(UpsInfoRecord::kPartValid, 0);
    info.setU8(UpsInfoRecord::kIdentityValid, 0);
}

}  // namespace comm
