#pragma once
// The contact-closure driver of the service: a UPS of class 10 or above
// that only signals through the modem-status lines of a COM port (a dry
// contact). The lines become alarms; the shutdown signal is the break state
// with DTR turned from its resting level.
//
// Such a UPS needs real modem lines: a port without them (a pty, a
// three-wire cable) is refused at connect instead of passing for a UPS that
// says nothing is wrong.

#include <cstdint>
#include <memory>
#include <string>

#include "comm/drivers/legacy_link.h"
#include "comm/xcp/serial_port.h"
#include "comm/drivers/ups_driver.h"
#include "platform/clock.h"

namespace comm {

struct ContactOptions {
    // The model name (of the product file) of the maker's contact-closure
    // UPS that drops every line for low battery: a setting; empty: none.
    std::string fixedModelText;
    SerialOpener serialOpener;  // tests put a fake line here
};

// The timer slot whose handler sends the shutdown signal.
inline constexpr int kContactShutdownTimerSlot = 7;

class Contact : public UpsDriver {
public:
    Contact(UpsDriverHost& host, LegacyDriverSettings& settings, UpsDataBlock& data, platform::Clock& clock,
            ContactOptions options = {});
    Contact(const Contact&) = delete;
    Contact& operator=(const Contact&) = delete;

    // --- UpsDriver ---
    UpsResult Connect() override;
    void Disconnect() override;
    // The lines are read by PollLines; a poll has nothing more to ask.
    UpsResult Poll() override { return ups_result::Done; }
    void GetUpsInfo(UpsInfoRecord& info) override;
    // Arms the shutdown signal (whole UPS only, and only when wired).
    UpsResult ShutdownLoad(uint16_t segment, uint16_t seconds) override;
    // What a dry contact cannot do.
    UpsResult ShutdownUps(uint16_t, uint16_t, uint16_t) override { return ups_result::NotSupported; }
    UpsResult CancelShutdown(uint16_t) override { return ups_result::NotSupported; }
    UpsResult SwitchSegment(const UpsSegmentSwitch&) override { return ups_result::NotSupported; }
    UpsResult RestoreSegments() override { return ups_result::NotSupported; }
    UpsResult GetRestartDelay(uint16_t, uint16_t&) override { return ups_result::NotSupported; }
    UpsResult SetRestartDelay(uint16_t, uint16_t) override { return ups_result::NotSupported; }
    UpsResult StartSystemTest() override { return ups_result::NotSupported; }
    UpsResult GetSystemTestResult(UpsTestResultRecord&) override { return ups_result::NotSupported; }
    UpsResult StartBatteryTest() override { return ups_result::NotSupported; }
    UpsResult GetBatteryTestResult(UpsTestResultRecord*) override { return ups_result::NotSupported; }
    void ClearData() override {}
    bool CheckLink() override { return false; }

    // The request worker's step: the lines into alarms 0, 3 and 4.
    void PollLines();
    // Timer slot 7: break on, DTR to the reverse of its resting level.
    void SendShutdownSignal();

    bool connected() const { return port_ != nullptr; }
    bool fixedModel() const { return fixedModel_; }
    // Why the last connect failed, for the service's log.
    const std::string& lastError() const { return lastError_; }

private:
    void SetAlarm(size_t alarm, uint8_t severity, uint32_t now);
    void ClearAlarm(size_t alarm);

    UpsDriverHost& host_;
    LegacyDriverSettings& settings_;
    UpsDataBlock& data_;
    platform::Clock& clock_;
    ContactOptions options_;
    std::unique_ptr<SerialPort> port_;
    uint32_t onBatteryLevel_ = 0;   // the CTS level that means on battery
    uint32_t lowBatteryLevel_ = 0;  // the DCD level that means low battery
    bool signalDtr_ = false;        // DTR as the shutdown signal sets it
    bool fixedModel_ = false;
    std::string lastError_;
};

}  // namespace comm
