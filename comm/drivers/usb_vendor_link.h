#pragma once
// The link to a USB UPS served by the maker's own kernel driver: one device
// handle for the process, and one request/reply exchange per call through
// the driver's exchange buffer. The legacy XCP and UPScode II drivers talk
// through it, and the service probes for the driver with it.
//
// The kernel driver exists only on the maker's platform. Here the device
// sits behind VendorUsbDriverIo: the system's one reports that no such
// device is present, tests put a fake device in its place.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "comm/drivers/ups_driver.h"
#include "platform/clock.h"

namespace comm {

// Device names the service uses: the UPS itself, and the driver's host
// controller (which shows that the driver is installed).
inline constexpr const char* kVendorUsbUpsName = "ORVELUSBUPS-0";
inline constexpr const char* kVendorUsbHostName = "HCD0";
// A device name naming the maker's USB UPS matches this many characters of
// kVendorUsbUpsName.
inline constexpr size_t kVendorUsbNameMatch = 12;
bool IsVendorUsbUpsName(const std::string& deviceName);

// Device I/O control codes of the driver.
inline constexpr uint32_t kVendorUsbIoctlTransfer = 0x222010;
inline constexpr uint32_t kVendorUsbIoctlReset = 0x222000;

// The exchange buffer, the same in and out: control word, reply capacity,
// request length in / reply length out, then the bytes.
inline constexpr size_t kVendorUsbExchangeSize = 1040;
inline constexpr size_t kVendorUsbMaxData = 1034;
inline constexpr size_t kVendorUsbHeaderSize = 6;
static_assert(kVendorUsbHeaderSize + kVendorUsbMaxData == kVendorUsbExchangeSize);

// Control-word bits; the caller's 16-bit value (the service's drivers pass
// their reply timeout in ms) fills the bits below them.
inline constexpr uint16_t kVendorUsbCallerFlag = 0x8000;
inline constexpr uint16_t kVendorUsbRequestPresent = 0x4000;
inline constexpr uint16_t kVendorUsbReplyPresent = 0x2000;
inline constexpr uint16_t kVendorUsbValueMask = 0x1FFF;

struct VendorUsbExchange {
    uint16_t control = 0;
    uint16_t capacity = 0;
    uint16_t length = 0;
    std::array<uint8_t, kVendorUsbMaxData> data{};
};
using VendorUsbExchangeBytes = std::array<uint8_t, kVendorUsbExchangeSize>;
void PackVendorUsbExchange(const VendorUsbExchange& exchange, VendorUsbExchangeBytes& out);
VendorUsbExchange UnpackVendorUsbExchange(const VendorUsbExchangeBytes& bytes);

// One open handle of the kernel driver.
class VendorUsbDevice {
public:
    virtual ~VendorUsbDevice() = default;
    // Device I/O control with the exchange buffer in and out (the reset
    // takes none: null). False when the call failed.
    virtual bool Control(uint32_t code, VendorUsbExchangeBytes* buffer) = 0;
};

class VendorUsbDriverIo {
public:
    virtual ~VendorUsbDriverIo() = default;
    // Opens a device by its path; null when there is none.
    virtual std::unique_ptr<VendorUsbDevice> Open(const std::string& path) = 0;
};

// Where the driver's devices would appear: "/dev/" and the device name;
// empty for a name that is not a plain device name (letters, digits, '-',
// '_'), so that a setting cannot point the open anywhere else.
std::string VendorUsbDevicePath(const std::string& deviceName);

// The system's driver: no such device is present.
VendorUsbDriverIo& SystemVendorUsbDriver();

// Results of the transfer routines.
inline constexpr int kVendorUsbOk = 0;
inline constexpr int kVendorUsbFailed = 5;    // the device failed or answered out of step
inline constexpr int kVendorUsbNoDevice = 7;  // none is open

class VendorUsbLink {
public:
    explicit VendorUsbLink(VendorUsbDriverIo& io = SystemVendorUsbDriver(),
                           platform::Clock& clock = platform::realClock());
    VendorUsbLink(const VendorUsbLink&) = delete;
    VendorUsbLink& operator=(const VendorUsbLink&) = delete;

    // Opens a device by name without keeping it (null when there is none).
    std::unique_ptr<VendorUsbDevice> OpenDevice(const std::string& deviceName);
    // Keeps the device open for the process; true when open.
    bool Open(const std::string& deviceName);
    void Close();
    bool IsOpen() const;

    // One exchange: the request (or none) in, the reply (or none) out.
    // replyCount gives the reply buffer's size and gets the reply's length.
    // kVendorUsbOk or kVendorUsbFailed.
    int IoctlTransfer(const uint8_t* request, size_t requestLength, uint8_t* reply, uint32_t* replyCount,
                      bool callerFlag, uint16_t value);
    // As IoctlTransfer, one caller at a time: a caller with a request waits
    // for the one before; one without a request returns at once with no
    // reply while another runs. kVendorUsbNoDevice when none is open.
    int Transfer(const uint8_t* request, size_t requestLength, uint8_t* reply, uint32_t* replyCount,
                 bool callerFlag, uint16_t value);

    // How long a caller waits for the transfer before it, at most.
    static constexpr int64_t kBusyWaitStepMs = 10;
    static constexpr int64_t kBusyWaitLimitMs = 60000;
    // Exchanges that came back out of step are repeated after a reset this
    // many times in all.
    static constexpr int kExchangeAttempts = 6;

private:
    int IoctlTransferLocked(VendorUsbDevice& device, const uint8_t* request, size_t requestLength, uint8_t* reply,
                            uint32_t* replyCount, bool callerFlag, uint16_t value);

    VendorUsbDriverIo& io_;
    platform::Clock& clock_;
    std::mutex mutex_;  // guards device_
    std::unique_ptr<VendorUsbDevice> device_;
    // Whether device_ is set, readable without waiting for a transfer.
    std::atomic<bool> open_{false};
    std::atomic<int> busy_{0};
};

// Marks request ids 100 and 101 in the request-mode table by what is there:
// both served at once with the XCP communication driver in use or the
// maker's UPS device present, only 100 with just the driver's host device.
void ProbeUsbDriver(VendorUsbLink& link, bool xcpDriverInUse, UpsDriverHost& host);

}  // namespace comm
