#pragma once
// The service as the UPS protocol drivers see it: settings, events, timer
// slots, request modes and counters. The drivers call it from inside a
// device-manager operation, with the UPS lock held, so nothing here takes
// that lock again.

#include <cstdint>
#include <functional>
#include <string>

#include "comm/detection/serial_port_list.h"
#include "comm/drivers/ups_driver.h"
#include "platform/clock.h"
#include "platform/install_root.h"
#include "service/events/data_log.h"
#include "service/device/device_manager.h"
#include "service/base/request_router.h"
#include "service/base/settings_store.h"
#include "service/base/timer_table.h"

namespace service {

class ShutdownCountdowns;

struct DriverHostParts {
    SettingsStore& settings;
    RequestModeTable& modes;
    DeviceManager& device;
    TimerTable& timers;
    DataLog& dataLog;
    platform::Clock& clock;
    platform::InstallPaths paths;
    std::function<void(uint8_t event, int16_t parameter, uint8_t extra)> raiseEvent;
    std::function<bool()> stopping;
    // The channels and their schedules; none: a UPS has its segments on
    // and no schedules.
    ShutdownCountdowns* channels;
    // The machine's serial ports, which give a COM name its device.
    comm::SerialPortSource serialPorts;
};

class ServiceDriverHost : public comm::UpsDriverHost {
public:
    explicit ServiceDriverHost(DriverHostParts parts) : parts_(std::move(parts)) {}

    comm::UpsLinkSettings LinkSettings() const override;
    uint16_t Retries() const override;
    comm::UpsPollingTriple PollingTriple() const override;
    void SetPollingTriple(const comm::UpsPollingTriple& triple) override;
    uint32_t LastSystemTestTime() const override;
    void SetLastSystemTestTime(uint32_t seconds) override;
    uint32_t LastBatteryTestTime() const override;
    void SetLastBatteryTestTime(uint32_t seconds) override;
    bool WriteServiceConfig() override;
    uint32_t DataLogInterval() const override;
    std::string InstallRoot() const override { return parts_.paths.root(); }

    bool Stopping() const override { return parts_.stopping && parts_.stopping(); }
    uint16_t CommState() const override { return parts_.device.commState(); }
    void ClearCommunicationLostMark() override;

    uint8_t RaiseEvent(uint8_t event) override { return RaiseEventEx(event, -1, 0); }
    uint8_t RaiseEventEx(uint8_t event, int16_t parameter, uint8_t extra) override;
    void SetTimerSlot(int slot, int32_t seconds) override;
    uint8_t RequestMode(uint8_t id) const override { return parts_.modes.get(id); }
    void SetRequestMode(uint8_t id, uint8_t mode) override { parts_.modes.set(id, mode); }
    void SetUpsTopology(uint8_t code) override { parts_.device.setUpsKind(code); }

    // Called by the drivers inside a device-manager operation.
    void SetSegmentRequestModes(uint16_t segments, uint16_t unit) override;
    bool SegmentSchedulesConfigured() const override;
    bool CheckChannelSettings() override;
    void ComputeChannelNextEvent(int channel) override;
    void ResetChannelFiles() override;
    bool IsChannelOnNow(int channel) override;
    uint16_t ChannelRestartDelayMinutes(int channel) const override;
    uint32_t LastCountdownChangeTime() const override;

    comm::UpsEnergyStatistics Statistics() const override;
    void SetStatistics(const comm::UpsEnergyStatistics& statistics) override;
    bool ReadStatisticsFile() override;
    bool WriteStatisticsFile() override;
    bool DataLogRequested(int) const override { return false; }
    void ClearDataLogRequest(int) override {}
    void WriteDataLog() override;

private:
    // The drivers ask for the segment request modes before they fill in the
    // channel list; the modes are applied again once the list is there.
    void applySegmentRequestModes();

    DriverHostParts parts_;
    bool segmentModesAsked_ = false;
    uint16_t segmentModesSegments_ = 0;
    uint16_t segmentModesUnit_ = 0;
};

}  // namespace service
