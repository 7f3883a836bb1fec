#pragma once
// The consoles' UPS detection: request 136 starts a detection in one of five
// slots, each on a thread of its own; request 147 fetches the result of the
// slot started last. A detection on the port the service's own UPS uses
// takes the port over: the UPS is disconnected and the device manager kept
// off it until the last such detection has finished, then connected again.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "comm/detection/serial_port_list.h"
#include "common/settings_records.h"
#include "platform/clock.h"
#include "platform/syslog_log.h"
#include "protocol/nidi_payloads_100_158.h"

namespace service {

using DetectedUpsRecord = protocol::NIDIAutoDetectedUPSType;

// Connection byte of a detection request.
namespace detect_connection {
inline constexpr uint8_t kAsConfigured = 0;
inline constexpr uint8_t kNetwork = 1;
inline constexpr uint8_t kSerial = 2;
inline constexpr uint8_t kUsb = 3;
}  // namespace detect_connection

// The probes a detection runs; the real ones talk to the UPS, tests put
// fakes in.
class UpsProbes {
public:
    virtual ~UpsProbes() = default;
    virtual DetectedUpsRecord Serial(const std::string& portName, uint32_t maximumPorts) = 0;
    virtual DetectedUpsRecord Usb(const std::string& deviceAddress) = 0;
    virtual DetectedUpsRecord NetXcp(const std::string& address, const std::string& code) = 0;
    virtual DetectedUpsRecord Snmp(const std::string& address, const std::string& readCommunity,
                                   const std::string& writeCommunity) = 0;
    // The record a request that names nothing to probe gets.
    virtual DetectedUpsRecord Default() = 0;
};

// The probes of the comm library, finding the product file from the
// install root, the serial ports in ports and waiting on the clock given.
std::unique_ptr<UpsProbes> MakeSystemUpsProbes(const std::string& installRoot, platform::Clock& clock,
                                               const comm::SerialPortSource& ports = {});

// The port a detection request names is the one the service's UPS uses:
// the same name, or two names (a COM name of ports, a device path) of the
// same device.
bool IsDetectionPortInUse(const DetectedUpsRecord& request, const common::ServiceConfigRecord& config,
                          const comm::SerialPortSource& ports = {});
// Runs the probe the request asks for and returns its record.
DetectedUpsRecord DetectUpsForRequest(const DetectedUpsRecord& request, const common::ServiceConfigRecord& config,
                                      UpsProbes& probes);

struct DetectionParts {
    std::function<common::ServiceConfigRecord()> config;
    UpsProbes& probes;
    // The device manager's side of a detection on the UPS's own port.
    std::function<void(bool on)> setDetectionRunning;
    std::function<void()> disconnectUps;
    std::function<void()> connectUps;
    platform::EventLog* log = nullptr;
    // Where the serial ports are listed.
    comm::SerialPortSource serialPorts;
};

class DetectionRequests {
public:
    static constexpr size_t kSlots = 5;
    // Reply codes.
    static constexpr uint8_t kDone = 0;
    static constexpr uint8_t kNotValid = 3;
    static constexpr uint8_t kStillRunning = 11;
    static constexpr uint8_t kNoFreeSlot = 12;

    explicit DetectionRequests(DetectionParts parts);
    // Waits for every detection to end.
    ~DetectionRequests();
    DetectionRequests(const DetectionRequests&) = delete;
    DetectionRequests& operator=(const DetectionRequests&) = delete;

    static bool Serves(uint8_t id);
    // Requests 136 and 147 on their payload (length is the buffer's size);
    // the result of 147 replaces the request's bytes.
    uint8_t HandleRequest(uint8_t id, uint8_t* data, size_t length);

    // Request 136: kDone when a detection was started, kNoFreeSlot when all
    // five slots are busy or no thread could be started.
    uint8_t StartDetection(const DetectedUpsRecord& request);
    // Request 147: the record of the slot started last (kDone), or
    // kStillRunning while it runs.
    uint8_t GetDetectionResult(DetectedUpsRecord& out);
    // The service's stop: waits for every detection thread to end.
    void StopAll();

    size_t runningCount() const;

private:
    struct Slot {
        std::thread thread;
        std::atomic<uint8_t> state{0};        // 0 idle, 1 running
        std::atomic<bool> finished{true};     // the thread's body has returned
        DetectedUpsRecord record;             // under mutex_
    };
    void run(size_t index);
    void takePort();
    void releasePort();

    DetectionParts parts_;
    mutable std::mutex mutex_;  // slots' threads and records, lastStarted_
    std::array<Slot, kSlots> slots_;
    size_t lastStarted_ = 0;
    std::mutex portMutex_;  // portUsers_ and the disconnect/connect around it
    int portUsers_ = 0;
};

}  // namespace service
