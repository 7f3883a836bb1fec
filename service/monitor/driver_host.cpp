/*
 * ServiceDriverHost is the service as the UPS protocol drivers see it, forwarding each call to the
 * settings store, device manager, timer table, request-mode table, data log or channel countdowns
 * held in DriverHostParts. Reads take a copy of the configuration or statistics record, and each
 * change goes through the store's change call; the configuration reaches its file only when
 * WriteServiceConfig is called. Every channel call works when no channels object was given, with a
 * fixed answer. A segment request-mode request is stored and applied again before each channel
 * check or reset, because the drivers can ask before the channel list exists.
 */
#include "service/monitor/driver_host.h"

#include "common/little_endian.h"
#include "common/record_file.h"
#include "service/shutdown/shutdown_countdown.h"

namespace service {

comm::UpsLinkSettings ServiceDriverHost::LinkSettings() const {
    const auto r = parts_.settings.config();
    comm::UpsLinkSettings link;
    link.portType = r.portType;
    link.deviceName = std::string(common::textOf(r.deviceName));
    // Detection accepts a port by its COM name, so the setting may hold one;
    // the drivers open devices.
    if (link.deviceName.rfind("COM", 0) == 0) {
        const std::string device = comm::SerialDevicePathOf(link.deviceName, parts_.serialPorts);
        // An empty answer means the port list has no device for that name, and the COM name is
        // kept as it stands.
        if (!device.empty()) link.deviceName = device;
    }
    link.ipAddress = std::string(common::textOf(r.ipAddress));
    link.networkProtocolFlag = r.networkProtocolFlag;
    link.readCommunity = std::string(common::textOf(r.readCommunity));
    link.writeCommunity = std::string(common::textOf(r.writeCommunity));
    return link;
}

uint16_t ServiceDriverHost::Retries() const { return parts_.settings.config().retries; }

comm::UpsPollingTriple ServiceDriverHost::PollingTriple() const {
    const auto r = parts_.settings.config();
    return comm::UpsPollingTriple{r.pollUnitsMs, r.pollStart, r.pollStop};
}

void ServiceDriverHost::SetPollingTriple(const comm::UpsPollingTriple& triple) {
    // The three polling fields change together in one call, so no reader sees a mix of old and new
    // values.
    parts_.settings.ChangeServiceConfig([&](common::ServiceConfigRecord& r) {
        r.pollUnitsMs = triple.unitsMs;
        r.pollStart = triple.start;
        r.pollStop = triple.stop;
    });
}

uint32_t ServiceDriverHost::LastSystemTestTime() const { return parts_.settings.config().lastSystemTestTime; }

void ServiceDriverHost::SetLastSystemTestTime(uint32_t seconds) {
    parts_.settings.ChangeServiceConfig([seconds](common::ServiceConfigRecord& r) { r.lastSystemTestTime = seconds; });
}

uint32_t ServiceDriverHost::LastBatteryTestTime() const { return parts_.settings.config().lastBatteryTestTime; }

void ServiceDriverHost::SetLastBatteryTestTime(uint32_t seconds) {
    parts_.settings.ChangeServiceConfig([seconds](common::ServiceConfigRecord& r) { r.lastBatteryTestTime = seconds; });
}

// Any file result other than kFileOk becomes false, so the driver cannot tell one kind of failure
// from another.
bool ServiceDriverHost::WriteServiceConfig() { return parts_.settings.WriteServiceConfig() == common::kFileOk; }

uint32_t ServiceDriverHost::DataLogInterval() const { return parts_.settings.config().dataLogInterval; }

void ServiceDriverHost::ClearCommunicationLostMark() {
    // Called from the driver's connect, inside a device-manager operation.
    auto& status = parts_.device.dataForDrivers().workingStatus;
    // The mark is set to false only when it is set, so a mark that is already clear does not get a
    // new change time.
    if (status.u8(status_mark::kCommunicationLost) != 0) {
        status_mark::Set(status, status_mark::kCommunicationLost, false,
                         static_cast<uint32_t>(parts_.clock.wallSeconds()));
    }
}

// The answer is always 0. With no raiseEvent callback the event is dropped without notice.
uint8_t ServiceDriverHost::RaiseEventEx(uint8_t event, int16_t parameter, uint8_t extra) {
    if (parts_.raiseEvent) parts_.raiseEvent(event, parameter, extra);
    return 0;
}

void ServiceDriverHost::SetTimerSlot(int slot, int32_t seconds) {
    // A negative slot is ignored, so a driver can pass -1 for "no timer".
    if (slot >= 0) parts_.timers.SetTimerSlot(static_cast<size_t>(slot), seconds);
}

namespace {

// The UPS's restart delays while the driver holds the UPS lock.
RestartDelayPort lockedDelays(DeviceManager& device) {
    // The returned port captures the device manager by reference and calls its Locked variants, so
    // it relies on the UPS lock the driver already holds and must not outlive the manager. The set
    // flag chooses between writing and reading one segment's delay.
    return [&device](uint16_t segment, uint16_t& delay, bool set) {
        return set ? device.SetRestartDelayLocked(segment, delay) : device.GetRestartDelayLocked(segment, delay);
    };
}

}  // namespace

void ServiceDriverHost::SetSegmentRequestModes(uint16_t segments, uint16_t unit) {
    segmentModesAsked_ = true;
    segmentModesSegments_ = segments;
    segmentModesUnit_ = unit;
    // The request is applied now if it can be, and again by each later channel check or reset.
    applySegmentRequestModes();
}

void ServiceDriverHost::applySegmentRequestModes() {
    // With no channels, or before any driver has asked, there is nothing to apply.
    if (parts_.channels == nullptr || !segmentModesAsked_) return;
    // The channel set is pointed at the driver's current channel data before the modes are
    // written, so they go to the live list.
    parts_.channels->channels().setLive(parts_.device.dataForDrivers().channels);
    parts_.channels->channels().SetSegmentRequestModes(segmentModesSegments_, segmentModesUnit_);
}

bool ServiceDriverHost::SegmentSchedulesConfigured() const {
    return parts_.channels != nullptr && parts_.channels->channels().filesValid();
}

bool ServiceDriverHost::CheckChannelSettings() {
    if (parts_.channels == nullptr) return false;
    // The stored request modes are applied first, so channels that appeared after the driver's
    // request also get them.
    applySegmentRequestModes();
    auto& channels = parts_.channels->channels();
    channels.setLive(parts_.device.dataForDrivers().channels);
    // The XCP UPS's delays are not compared.
    const bool xcp = parts_.device.activeDriverLocked() == DriverKind::XcpUps;
    return channels.CheckChannelSettings(xcp ? RestartDelayPort{} : lockedDelays(parts_.device));
}

void ServiceDriverHost::ComputeChannelNextEvent(int channel) {
    if (parts_.channels != nullptr && channel >= 0) parts_.channels->ComputeChannelNextEvent(static_cast<size_t>(channel));
}

void ServiceDriverHost::ResetChannelFiles() {
    if (parts_.channels == nullptr) return;
    applySegmentRequestModes();
    auto& channels = parts_.channels->channels();
    channels.setLive(parts_.device.dataForDrivers().channels);
    channels.ResetChannelFiles(lockedDelays(parts_.device));
}

bool ServiceDriverHost::IsChannelOnNow(int channel) {
    // With no channels, or for a negative channel, the answer is true: the channel counts as on.
    return parts_.channels == nullptr || channel < 0 || parts_.channels->IsChannelOnNow(static_cast<size_t>(channel));
}

uint16_t ServiceDriverHost::ChannelRestartDelayMinutes(int channel) const {
    // With no channels, or for a negative channel, the delay is 0 minutes.
    if (parts_.channels == nullptr || channel < 0) return 0;
    return parts_.channels->channels().restartDelay(static_cast<size_t>(channel));
}

uint32_t ServiceDriverHost::LastCountdownChangeTime() const {
    return parts_.channels != nullptr ? parts_.channels->lastCountdownChangeTime() : 0;
}

comm::UpsEnergyStatistics ServiceDriverHost::Statistics() const {
    const auto r = parts_.settings.statistics();
    return comm::UpsEnergyStatistics{r.currentAnomalies, r.totalAnomalies, r.recentAnomalies,
                                     r.timeOfLastUpdate, r.totalAnomaliesSinceLastReset, r.timeOfLastReset};
}

void ServiceDriverHost::SetStatistics(const comm::UpsEnergyStatistics& s) {
    common::StatisticsRecord r;
    // Each driver field goes to one fixed record field, the same pairing Statistics reads back, so
    // a set followed by a get returns the values that were set.
    r.currentAnomalies = s.dayStartReading;
    r.totalAnomalies = s.totalA;
    r.recentAnomalies = s.lastDayAmount;
    r.timeOfLastUpdate = s.dayStartTime;
    r.totalAnomaliesSinceLastReset = s.totalB;
    r.timeOfLastReset = s.firstTime;
    parts_.settings.SetStatistics(r);
}

bool ServiceDriverHost::ReadStatisticsFile() { return parts_.settings.ReadStatisticsFile(); }

bool ServiceDriverHost::WriteStatisticsFile() { return parts_.settings.WriteStatistics() == common::kFileOk; }

void ServiceDriverHost::WriteDataLog() {
    // An interval of 0 turns the data log off, so nothing is written.
    if (parts_.settings.config().dataLogInterval == 0) return;
    const auto& d = parts_.device.dataForDrivers();
    // One log entry holds the driver's input, output and battery meters, read together from the
    // driver data.
    parts_.dataLog.WriteMeters(MeterSet{d.inputMeters, d.outputMeters, d.batteryMeters});
}

}  // namespace service
