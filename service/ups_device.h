#pragma once
// The UPS as the service's requests see it: the UPS data block the protocol
// drivers fill, and the device operations the requests call. The drivers
// themselves plug in through UpsDriver; until one is installed the service
// runs without a UPS, as for a UPS class that has no driver: connect and
// poll succeed, the status says no UPS is connected, everything else is
// not supported.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "protocol/nidi.h"
#include "service/request_router.h"
#include "service/settings_store.h"
#include "service/stop_event.h"

namespace service {

// One-byte results of the UPS operations.
namespace ups_result {
inline constexpr uint8_t Done = 0;
inline constexpr uint8_t NotSupported = 1;
inline constexpr uint8_t Refused = 3;
inline constexpr uint8_t NoAnswer = 7;
inline constexpr uint8_t Busy = 11;
inline constexpr uint8_t NoConnection = 255;
}  // namespace ups_result

constexpr size_t kStatusRecordSize = 506;
constexpr size_t kMeterRecordSize = 500;
constexpr size_t kAlarmOffset = 20;           // alarm k is byte 20 + k of a status record
constexpr uint8_t kAlarmNotConnected = 255;  // alarm 0 while no UPS is connected
constexpr uint8_t kUpsKindUnknown = 4;
constexpr uint8_t kUpsKindConnecting = 1;

struct UpsDataBlock {
    std::array<uint8_t, kStatusRecordSize> reportedStatus{};
    std::array<uint8_t, kStatusRecordSize> workingStatus{};
    std::array<uint8_t, kMeterRecordSize> outputMeters{};
    std::array<uint8_t, kMeterRecordSize> inputMeters{};
    std::array<uint8_t, kMeterRecordSize> batteryMeters{};
    std::array<int32_t, 3> phaseLoadPercent{-1, -1, -1};
};

// A UPS protocol driver as the device manager calls it.
class UpsDriver {
public:
    virtual ~UpsDriver() = default;
    virtual uint8_t Connect() = 0;
    virtual void Disconnect() = 0;
    // Writes the poll's status and meters into data.
    virtual uint8_t Poll(UpsDataBlock& data) = 0;
    // Fills the identity record (zeroed by the caller).
    virtual void GetUpsInfo(protocol::NIDIUPSInfoDataType& info) = 0;
};

class DeviceManager {
public:
    DeviceManager(SettingsStore& settings, RequestModeTable& modes, const ServiceOptions& options,
                  platform::Clock& clock);

    void setDriver(std::unique_ptr<UpsDriver> driver);
    // A poll that finds the UPS silent waits between attempts on this event,
    // so that stopping the worker ends the wait.
    void setStopEvent(const StopEvent* stop) { stop_ = stop; }

    // Start-up: clears the data; for UPS classes below 10 alarm 0 says that
    // no UPS is connected.
    void InitUpsData();

    uint8_t UpsConnect();
    void UpsDisconnect();
    // Polls unless the last poll is at most the poll rate old; retries a UPS
    // that does not answer up to the settings' retry count, 10 s apart.
    uint8_t UpsPoll();
    uint8_t UpsGetInfo(protocol::NIDIUPSInfoDataType& info);

    std::array<uint8_t, kStatusRecordSize> reportedStatus() const;
    // Meter record of request 4, 5 or 6.
    std::array<uint8_t, kMeterRecordSize> meters(uint8_t requestId) const;
    std::array<int32_t, 3> phaseLoadPercent() const;
    uint8_t upsKind() const { return upsKind_.load(); }
    bool detectionRunning() const { return detectionRunning_.load(); }

    void setFirstConnectPending(bool pending) { firstConnectPending_ = pending; }

private:
    static constexpr int64_t kRetryWaitMs = 10000;

    SettingsStore& settings_;
    RequestModeTable& modes_;
    const ServiceOptions& options_;
    platform::Clock& clock_;
    const StopEvent* stop_ = nullptr;

    // Driver operations run one at a time; the data block has its own lock
    // so that readers never wait for a slow UPS.
    std::mutex driverMutex_;
    std::unique_ptr<UpsDriver> driver_;
    int64_t lastPollTime_ = 0;
    bool polledOnce_ = false;
    mutable std::mutex dataMutex_;
    UpsDataBlock data_;

    std::atomic<uint8_t> upsKind_{kUpsKindUnknown};
    std::atomic<bool> detectionRunning_{false};
    std::atomic<bool> connecting_{false};
    std::atomic<bool> firstConnectPending_{false};
};

}  // namespace service
