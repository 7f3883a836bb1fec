/*
 * Carries requests to the vendor USB device through one control call that packs a header and data
 * into a fixed exchange buffer. VendorUsbLink owns the opened device behind a mutex. Transfer
 * first takes an atomic busy mark so that a look for unasked input yields to a real request, then
 * locks and calls IoctlTransferLocked, which builds the control word, retries on a direction
 * mismatch and checks the reply length. Device names become paths under /dev/ only from a narrow
 * character set, and ProbeUsbDriver turns whether the devices open into request modes on the host.
 */
#include "comm/drivers/usb_vendor_link.h"

#include <algorithm>
#include <cstring>

#include "comm/drivers/driver_request_ids.h"

namespace comm {

namespace {

constexpr const char* kDevicePrefix = "/dev/";
constexpr size_t kLongestDeviceName = 64;


// The kernel driver does not exist here.
class NoVendorUsbDriver : public VendorUsbDriverIo {
public:
    std::unique_ptr<VendorUsbDevice> Open(const std::string&) override { return nullptr; }
};

// Holds the transfer mark for one caller.
class BusyMark {
public:
    explicit BusyMark(std::atomic<int>& busy) : busy_(busy) {}
    ~BusyMark() {
        if (held_) {
            busy_ = 0;
        }
    }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

    // Swaps 0 for 1 atomically, so one holder at a time; the destructor clears the mark only when
    // this object took it, which releases it on every return path of Transfer.
    bool tryTake() {
        int expected = 0;
        held_ = busy_.compare_exchange_strong(expected, 1);
        return held_;
    }

private:
    std::atomic<int>& busy_;
    bool held_ = false;
};

}  // namespace

// Only the first kVendorUsbNameMatch characters are compared; a shorter name never matches.
bool IsVendorUsbUpsName(const std::string& deviceName) {
    return deviceName.compare(0, kVendorUsbNameMatch, kVendorUsbUpsName, kVendorUsbNameMatch) == 0;
}

// Header fields go at offsets 0, 2 and 4 and the data after kVendorUsbHeaderSize;
// UnpackVendorUsbExchange reads the same layout back.
void PackVendorUsbExchange(const VendorUsbExchange& exchange, VendorUsbExchangeBytes& out) {
    detail::storeU16(&out[0], exchange.control);
    detail::storeU16(&out[2], exchange.capacity);
    detail::storeU16(&out[4], exchange.length);
    std::copy(exchange.data.begin(), exchange.data.end(), out.begin() + kVendorUsbHeaderSize);
}

VendorUsbExchange UnpackVendorUsbExchange(const VendorUsbExchangeBytes& bytes) {
    VendorUsbExchange exchange;
    exchange.control = detail::loadU16(&bytes[0]);
    exchange.capacity = detail::loadU16(&bytes[2]);
    exchange.length = detail::loadU16(&bytes[4]);
    std::copy(bytes.begin() + kVendorUsbHeaderSize, bytes.end(), exchange.data.begin());
    return exchange;
}

std::string VendorUsbDevicePath(const std::string& deviceName) {
    // Only letters, digits, '-' and '_' pass, so a name with '/' or '.' is refused and the path
    // stays one level under /dev/: "abc_1" becomes "/dev/abc_1".
    if (deviceName.empty() || deviceName.size() > kLongestDeviceName) {
        return {};
    }
    for (unsigned char c : deviceName) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
        if (!plain) {
            return {};
        }
    }
    return kDevicePrefix + deviceName;
}

VendorUsbDriverIo& SystemVendorUsbDriver() {
    // One shared instance whose Open returns null, so a link built on it never opens a device.
    static NoVendorUsbDriver driver;
    return driver;
}

VendorUsbLink::VendorUsbLink(VendorUsbDriverIo& io, platform::Clock& clock) : io_(io), clock_(clock) {}

std::unique_ptr<VendorUsbDevice> VendorUsbLink::OpenDevice(const std::string& deviceName) {
    const std::string path = VendorUsbDevicePath(deviceName);
    return path.empty() ? nullptr : io_.Open(path);
}

bool VendorUsbLink::Open(const std::string& deviceName) {
    // The device is opened before the lock is taken; a failed open keeps any device already held,
    // and IsOpen then still reports true.
    std::unique_ptr<VendorUsbDevice> device = OpenDevice(deviceName);
    std::lock_guard<std::mutex> lock(mutex_);
    if (device != nullptr) {
        device_ = std::move(device);
    }
    open_ = device_ != nullptr;
    return open_;
}

void VendorUsbLink::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    device_.reset();
    open_ = false;
}

bool VendorUsbLink::IsOpen() const { return open_.load(); }

int VendorUsbLink::IoctlTransfer(const uint8_t* request, size_t requestLength, uint8_t* reply, uint32_t* replyCount,
                                 bool callerFlag, uint16_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device_ == nullptr) {
        return kVendorUsbFailed;
    }
    return IoctlTransferLocked(*device_, request, requestLength, reply, replyCount, callerFlag, value);
}

int VendorUsbLink::IoctlTransferLocked(VendorUsbDevice& device, const uint8_t* request, size_t requestLength,
                                       uint8_t* reply, uint32_t* replyCount, bool callerFlag, uint16_t value) {
    // A request the buffer cannot carry whole is not sent cut short.
    if (request != nullptr && requestLength > kVendorUsbMaxData) {
        return kVendorUsbFailed;
    }
    const bool wantsReply = reply != nullptr && replyCount != nullptr;
    VendorUsbExchange sent;
    // Only the bits of value inside kVendorUsbValueMask are kept; the flags say whether a request
    // and a reply travel.
    sent.control = static_cast<uint16_t>((callerFlag ? kVendorUsbCallerFlag : 0) |
                                         (request != nullptr ? kVendorUsbRequestPresent : 0) |
                                         (wantsReply ? kVendorUsbReplyPresent : 0) | (value & kVendorUsbValueMask));
    if (request != nullptr) {
        sent.length = static_cast<uint16_t>(requestLength);
        std::copy(request, request + requestLength, sent.data.begin());
    }
    // The capacity offered is the caller's count capped at kVendorUsbMaxData, and 0 when no reply
    // is wanted, so any reply data then fails the length check below.
    const uint32_t capacity = wantsReply ? std::min<uint32_t>(*replyCount, kVendorUsbMaxData) : 0;
    sent.capacity = static_cast<uint16_t>(capacity);

    constexpr uint16_t kDirectionBits = kVendorUsbRequestPresent | kVendorUsbReplyPresent;
    // A failed control call ends at once; only a reply whose request and reply flags differ from
    // the sent ones resets the device and tries again, up to kExchangeAttempts times.
    for (int attempt = 0; attempt < kExchangeAttempts; ++attempt) {
        VendorUsbExchangeBytes buffer{};
        PackVendorUsbExchange(sent, buffer);
        if (!device.Control(kVendorUsbIoctlTransfer, &buffer)) {
            return kVendorUsbFailed;
        }
        const VendorUsbExchange got = UnpackVendorUsbExchange(buffer);
        if ((got.control & kDirectionBits) != (sent.control & kDirectionBits)) {
            device.Control(kVendorUsbIoctlReset, nullptr);
            continue;
        }
        if ((got.control & kVendorUsbReplyPresent) != 0 && replyCount != nullptr) {
            // The length comes from the device: more than was room for is
            // a broken reply, not one to cut.
            if (got.length > capacity) {
                return kVendorUsbFailed;
            }
            *replyCount = got.length;
            if (reply != nullptr && got.length != 0) {
                std::memcpy(reply, got.data.data(), got.length);
            }
        }
        // Success is returned even when the device sent no reply data.
        return kVendorUsbOk;
    }
    return kVendorUsbFailed;
}

int VendorUsbLink::Transfer(const uint8_t* request, size_t requestLength, uint8_t* reply, uint32_t* replyCount,
                            bool callerFlag, uint16_t value) {
    if (!IsOpen()) {
        return kVendorUsbNoDevice;
    }
    BusyMark mark(busy_);
    if (!mark.tryTake()) {
        if (request == nullptr) {
            // A look for unasked input gives way to a real exchange.
            if (replyCount != nullptr) {
                *replyCount = 0;
            }
            return kVendorUsbOk;
        }
        // A real request waits in kBusyWaitStepMs steps until the mark frees or kBusyWaitLimitMs
        // has passed.
        int64_t waited = 0;
        while (!mark.tryTake()) {
            if (waited >= kBusyWaitLimitMs) {
                return kVendorUsbFailed;
            }
            clock_.sleepMs(kBusyWaitStepMs);
            waited += kBusyWaitStepMs;
        }
    }
    // The mutex is taken after the mark, and the device is checked again since Close may have run
    // in between.
    std::lock_guard<std::mutex> lock(mutex_);
    if (device_ == nullptr) {
        return kVendorUsbNoDevice;
    }
    return IoctlTransferLocked(*device_, request, requestLength, reply, replyCount, callerFlag, value);
}

void ProbeUsbDriver(VendorUsbLink& link, bool xcpDriverInUse, UpsDriverHost& host) {
    // Both modes start refused, so a probe that finds nothing leaves them refused.
    host.SetRequestMode(request_id::kUsbDriver, request_mode::kRefused);
    host.SetRequestMode(request_id::kUsbUps, request_mode::kRefused);
    bool ups = xcpDriverInUse;
    bool driver = xcpDriverInUse;
    // With the XCP driver in use both count as present without opening anything; otherwise each
    // device is opened and dropped at once, and the host device is tried only when the UPS device
    // did not open.
    if (!xcpDriverInUse) {
        ups = link.OpenDevice(kVendorUsbUpsName) != nullptr;
        driver = ups || link.OpenDevice(kVendorUsbHostName) != nullptr;
    }
    if (driver) {
        host.SetRequestMode(request_id::kUsbDriver, request_mode::kAtOnce);
    }
    if (ups) {
        host.SetRequestMode(request_id::kUsbUps, request_mode::kAtOnce);
    }
}

}  // namespace comm
