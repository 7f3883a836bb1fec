/*
 * Serves the consoles' UPS detection requests. HandleRequest routes a start to StartDetection,
 * which claims one of five idle slots and runs run() on a new thread, and routes a fetch to
 * GetDetectionResult, which reads the slot started last. Each run reads the settings and asks
 * IsDetectionPortInUse whether the request touches the service's own port. If it does, the probe
 * is wrapped in takePort/releasePort, which count concurrent users so the first disconnects the
 * UPS and the last reconnects it. DetectUpsForRequest maps the connection byte to one UpsProbes
 * call, and SystemUpsProbes forwards that call to the comm library. Slot records are guarded by
 * mutex_ and the port counter by portMutex_.
 */
#include "service/device/detection_requests.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "comm/detection/ups_detection.h"
#include "protocol/nidi.h"

namespace service {

namespace {

// The USB probe looks for any UPS.
constexpr const char* kAnyUsbDevice = "255";
// Settings' network protocol flag.
constexpr uint8_t kNetworkSnmp = 0;
constexpr uint8_t kNetworkXcp = 1;
// Protocol byte of a network request.
constexpr uint8_t kProtocolSnmp = 3;
// Settings' port type values. An as-configured request whose port type is neither of these gets
// the Default probe.
constexpr uint8_t kPortSerial = 0;
constexpr uint8_t kPortNetworkCard = 3;
// A named port is probed on its own; the count matters only for a scan.
constexpr uint32_t kMaximumSerialPorts = 128;
// The settings' device name is compared over the width of the request's
// address field.
constexpr size_t kComparedNameWidth = 32;

// Returns the text of a fixed char field up to its first NUL, read over at most width bytes. A
// field filled to the width without a terminator still gives a bounded string: a 64-byte name
// compared at width 32 keeps at most its first 32 characters.
template <size_t N>
std::string fieldText(const std::array<char, N>& field, size_t width = N) {
    return std::string(field.data(), strnlen(field.data(), std::min(width, N)));
}

// The device a serial port name opens, links followed; empty for a name
// that is neither a listed port nor a path.
std::string serialDeviceOf(const std::string& name, const comm::SerialPortSource& ports) {
    // A listed port name maps to its device through the port source. When that gives nothing, a
    // name starting with '/' is taken as the path itself.
    std::string device = comm::SerialDevicePathOf(name, ports);
    if (device.empty() && name.rfind('/', 0) == 0) device = name;
    if (device.empty()) return {};
    std::error_code error;
    // Links are resolved so that two names of one device compare equal. If canonical fails, for
    // example because the path does not exist, the unresolved path is compared instead.
    const std::filesystem::path real = std::filesystem::canonical(device, error);
    return error ? device : real.string();
}

}  // namespace

// Decides by connection type. Serial compares the names first and then the resolved devices.
// Network compares the address with the configured IP. USB and as-configured always count as in
// use, and unknown types never do.
bool IsDetectionPortInUse(const DetectedUpsRecord& request, const common::ServiceConfigRecord& config,
                          const comm::SerialPortSource& ports) {
    switch (request.ConnectionType) {
        case detect_connection::kSerial: {
            const std::string asked = request.Address.str();
            const std::string configured = fieldText(config.deviceName, kComparedNameWidth);
            if (asked == configured) return true;
            // Probing the port under another of its names would open it
            // beside the service's own connection.
            const std::string device = serialDeviceOf(asked, ports);
            // An asked name that resolves to nothing never matches, even when the configured name
            // resolves to nothing too.
            return !device.empty() && device == serialDeviceOf(configured, ports);
        }
        case detect_connection::kNetwork:
            // Exact string match. The configured address is read up to its NUL across the whole
            // field width.
            return request.Address.str() == fieldText(config.ipAddress);
        case detect_connection::kUsb:
            // A USB probe looks for any UPS, so it counts as in use whatever port is configured.
            return true;
        case detect_connection::kAsConfigured:
            // Probing the configured UPS is probing the port the service
            // itself talks to.
            return true;
        default:
            return false;
    }
}

DetectedUpsRecord DetectUpsForRequest(const DetectedUpsRecord& request, const common::ServiceConfigRecord& config,
                                      UpsProbes& probes) {
    switch (request.ConnectionType) {
        case detect_connection::kAsConfigured:
            if (config.portType == kPortSerial) {
                // A serial configuration is probed as "COM" plus the last standard device number,
                // which also serves as the port count. For example, 3 gives "COM3" with a count of
                // 3.
                const uint32_t number = config.lastStandardDeviceNum;
                return probes.Serial("COM" + std::to_string(number), number);
            }
            if (config.portType == kPortNetworkCard) {
                const std::string address = fieldText(config.ipAddress);
                if (config.networkProtocolFlag == kNetworkSnmp) {
                    return probes.Snmp(address, fieldText(config.readCommunity), fieldText(config.writeCommunity));
                }
                if (config.networkProtocolFlag == kNetworkXcp) {
                    return probes.NetXcp(address, fieldText(config.writeCommunity));
                }
            }
            // Reached by any other port type, and by a network card whose protocol flag is neither
            // SNMP nor XCP.
            return probes.Default();
        case detect_connection::kNetwork:
            // Only protocol 3 selects SNMP. Any other protocol byte on a network request goes to
            // the XCP probe, with the set community string as its code.
            if (request.Protocol == kProtocolSnmp) {
                return probes.Snmp(request.Address.str(), request.GetCommunityString.str(),
                                   request.SetCommunityString.str());
            }
            return probes.NetXcp(request.Address.str(), request.SetCommunityString.str());
        case detect_connection::kSerial:
            // The count is only a ceiling; a named port is probed on its own.
            return probes.Serial(request.Address.str(), kMaximumSerialPorts);
        case detect_connection::kUsb:
            return probes.Usb(kAnyUsbDevice);
        default:
            return probes.Default();
    }
}

namespace {

// Forwards each probe to the comm library together with the install root, the clock and hooks
// whose only field set here is the port list. The clock is held by reference, so it must outlive
// the probes.
class SystemUpsProbes : public UpsProbes {
public:
    SystemUpsProbes(std::string installRoot, platform::Clock& clock, const comm::SerialPortSource& ports)
        : installRoot_(std::move(installRoot)), clock_(clock) {
        hooks_.ports = ports;
    }

    DetectedUpsRecord Serial(const std::string& portName, uint32_t maximumPorts) override {
        return comm::DetectSerialUps(installRoot_, portName.c_str(), maximumPorts, clock_, hooks_);
    }
    DetectedUpsRecord Usb(const std::string& deviceAddress) override {
        return comm::DetectUsbUps(installRoot_, deviceAddress.c_str(), clock_, hooks_);
    }
    DetectedUpsRecord NetXcp(const std::string& address, const std::string& code) override {
        return comm::DetectNetXcpUps(installRoot_, address.c_str(), code.c_str(), clock_, hooks_);
    }
    DetectedUpsRecord Snmp(const std::string& address, const std::string& readCommunity,
                           const std::string& writeCommunity) override {
        return comm::DetectSnmpUps(installRoot_, address.c_str(), readCommunity.c_str(), writeCommunity.c_str(),
                                   clock_, hooks_);
    }
    DetectedUpsRecord Default() override { return comm::DefaultDetectedUps(); }

private:
    std::string installRoot_;
    platform::Clock& clock_;
    comm::DetectionHooks hooks_;
};

}  // namespace

std::unique_ptr<UpsProbes> MakeSystemUpsProbes(const std::string& installRoot, platform::Clock& clock,
                                               const comm::SerialPortSource& ports) {
    return std::make_unique<SystemUpsProbes>(installRoot, clock, ports);
}

DetectionRequests::DetectionRequests(DetectionParts parts) : parts_(std::move(parts)) {}

// Joins every detection thread, so that no thread runs on after the parts it uses are gone.
DetectionRequests::~DetectionRequests() { StopAll(); }

bool DetectionRequests::Serves(uint8_t id) {
    return id == protocol::msg::UPSAutoDetectStart || id == protocol::msg::UPSAutoDetectResult;
}

// Any id other than start is treated as a result fetch, so callers check Serves first. The record
// is packed back over the request's buffer only on kDone; a failed pack turns the reply into
// Refused.
uint8_t DetectionRequests::HandleRequest(uint8_t id, uint8_t* data, size_t length) {
    if (id == protocol::msg::UPSAutoDetectStart) {
        return StartDetection(protocol::NIDIUnpackRecord<DetectedUpsRecord>(data, length));
    }
    DetectedUpsRecord result;
    const uint8_t code = GetDetectionResult(result);
    if (code == kDone && !protocol::NIDIPackRecord(result, data, length)) return protocol::nidi_result::Refused;
    return code;
}

uint8_t DetectionRequests::StartDetection(const DetectedUpsRecord& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* free = nullptr;
    size_t freeIndex = 0;
    for (size_t i = 0; i < kSlots; ++i) {
        Slot& slot = slots_[i];
        // A finished thread is joined when its slot is looked at again.
        if (slot.thread.joinable() && slot.finished.load()) slot.thread.join();
        if (free == nullptr && slot.state.load() == 0 && !slot.thread.joinable()) {
            free = &slot;
            freeIndex = i;
        }
    }
    if (free == nullptr) return kNoFreeSlot;
    // Record and state are set before the thread starts. run() then finds the request, and a fetch
    // sees the slot as running from the first moment.
    free->record = request;
    free->state.store(1);
    free->finished.store(false);
    lastStarted_ = freeIndex;
    try {
        free->thread = std::thread([this, freeIndex] { run(freeIndex); });
    } catch (const std::system_error& error) {
        // The slot goes back to idle with no thread, so the next start can take it again.
        free->state.store(0);
        free->finished.store(true);
        if (parts_.log != nullptr) {
            parts_.log->report(platform::EventLevel::Error,
                               std::string("A UPS detection thread could not be started: ") + error.what());
        }
        return kNoFreeSlot;
    }
    return kDone;
}

uint8_t DetectionRequests::GetDetectionResult(DetectedUpsRecord& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the slot started last is read. Before any start this is slot 0, which is idle, so the
    // fetch answers kDone with a default-built record.
    const Slot& slot = slots_[lastStarted_];
    switch (slot.state.load()) {
        case 1:
            return kStillRunning;
        case 0:
            out = slot.record;
            return kDone;
        // States other than 0 and 1 answer kNotValid.
        default:
            return kNotValid;
    }
}

// Reads the atomic states without the lock, so the count is a momentary one and may change at
// once.
size_t DetectionRequests::runningCount() const {
    size_t running = 0;
    for (const auto& slot : slots_) running += slot.state.load() == 1 ? 1 : 0;
    return running;
}

void DetectionRequests::StopAll() {
    // Joined without the lock: a thread takes it once more to leave its result.
    for (auto& slot : slots_) {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Moving the handle out leaves the slot unjoinable. StartDetection then treats the
            // slot as free once its state is idle.
            thread = std::move(slot.thread);
        }
        if (thread.joinable()) thread.join();
    }
}

// Counts detections on the service's own port. Only the first one disconnects the UPS: with two
// running, the second just raises the count to 2.
void DetectionRequests::takePort() {
    std::lock_guard<std::mutex> lock(portMutex_);
    if (portUsers_++ > 0) return;
    // The flag first, so that no request connects in between.
    if (parts_.setDetectionRunning) parts_.setDetectionRunning(true);
    if (parts_.disconnectUps) parts_.disconnectUps();
}

void DetectionRequests::releasePort() {
    std::lock_guard<std::mutex> lock(portMutex_);
    // Another detection may still hold the port: the last one gives it back.
    if (--portUsers_ > 0) return;
    if (parts_.setDetectionRunning) parts_.setDetectionRunning(false);
    if (parts_.connectUps) parts_.connectUps();
}

// Copies the request under the lock, since StartDetection wrote it there. When no config source is
// set, the config is a default record. The probe runs without mutex_, so fetches keep answering
// kStillRunning while it runs.
void DetectionRequests::run(size_t index) {
    Slot& slot = slots_[index];
    DetectedUpsRecord request;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request = slot.record;
    }
    const common::ServiceConfigRecord config = parts_.config ? parts_.config() : common::ServiceConfigRecord{};
    const bool ownPort = IsDetectionPortInUse(request, config, parts_.serialPorts);
    if (ownPort) takePort();
    const DetectedUpsRecord result = DetectUpsForRequest(request, config, parts_.probes);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The result and the idle state are stored together under the lock, so a fetch never sees
        // state 0 while the record still holds the request.
        slot.record = result;
        slot.state.store(0);
    }
    if (ownPort) releasePort();
    // Set last, after the port is given back, so that StartDetection joins the thread only when
    // the thread has nothing left to do.
    slot.finished.store(true);
}

}  // namespace service
