#pragma once
// The USB kit: a layer that watches for USB devices of given vendors, hands
// each one that attaches to a listener on its own event thread, and moves
// bytes over the default pipe and an interrupt pipe.
//
// The Linux implementation uses libusb-1.0 (hotplug where the library has it,
// else one scan at start). Tests put a fake in place of UsbKit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_descriptor.h"

namespace platform {

enum class UsbResult { Ok, Timeout, Failed, NoDevice };

// The 18-byte standard device descriptor as the device sent it.
struct UsbDeviceDescriptor {
    std::array<uint8_t, 18> bytes{};

    uint16_t vendorId() const { return static_cast<uint16_t>(bytes[8] | (bytes[9] << 8)); }
    uint16_t productId() const { return static_cast<uint16_t>(bytes[10] | (bytes[11] << 8)); }
    uint8_t productStringIndex() const { return bytes[15]; }
    uint8_t serialStringIndex() const { return bytes[16]; }
};

// One attached device. Transfers block the calling thread for at most their
// timeout (real time).
class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    // Claims the interface and selects the alternate setting.
    virtual UsbResult setInterface(uint8_t interfaceNumber, uint8_t alternateSetting) = 0;
    virtual UsbResult deviceDescriptor(UsbDeviceDescriptor& out) = 0;
    // A control transfer on the default pipe. setup is the 8-byte setup
    // packet; its direction bit says whether data is read into or sent from
    // data. At most size bytes move; *transferred says how many did.
    virtual UsbResult controlTransfer(const std::array<uint8_t, 8>& setup, uint8_t* data, size_t size,
                                      size_t& transferred, uint32_t timeoutMs) = 0;
    // One interrupt-in transfer. Timeout may come with bytes already moved.
    virtual UsbResult interruptRead(uint8_t endpoint, uint8_t* buffer, size_t size, size_t& transferred,
                                    uint32_t timeoutMs) = 0;
    // Clears a stalled or confused pipe (0 is the default pipe).
    virtual UsbResult clearPipe(uint8_t endpoint) = 0;
};

// Which devices the kit reports: a vendor, and a product or 0 for any.
struct UsbMatch {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// Power events as the kit numbers them.
constexpr uint32_t kUsbPowerResumed = 16;
constexpr uint32_t kUsbPowerWorking = 256;

// Called on the kit's event thread; keep the work short.
class UsbKitListener {
public:
    virtual ~UsbKitListener() = default;
    // A matching device attached; true when the listener takes it.
    virtual bool onAttach(const std::shared_ptr<UsbDevice>& device) = 0;
    virtual void onDetach(const std::shared_ptr<UsbDevice>& device) = 0;
    virtual bool onPowerChange(const std::shared_ptr<UsbDevice>& device, uint32_t event) = 0;
};

class UsbKit {
public:
    virtual ~UsbKit() = default;

    // Registers for the matching devices; the listener hears of every one
    // present now and of later ones. False when the kit could not start.
    // The listener must outlive the registration (until stop()).
    virtual bool start(const std::vector<UsbMatch>& matches, UsbKitListener& listener, std::string* error) = 0;
    // Ends the registration and the event thread; no callback runs after it
    // returns. Safe to call more than once.
    virtual void stop() = 0;
};

// The libusb-1.0 kit.
std::unique_ptr<UsbKit> makeLibusbKit();

// Reads string descriptor index (English, else the first language) of the
// USB device at bus and address, as single-byte characters; false on any
// failure.
bool readUsbStringDescriptor(uint8_t bus, uint8_t address, uint8_t index, std::string& out);

// A one-shot signal that another thread raises and a Clock can wait for.
class UsbSignal {
public:
    UsbSignal();
    bool valid() const { return fd_.valid(); }
    void raise();
    // True when raised (now or within timeoutMs on the clock).
    bool wait(Clock& clock, int64_t timeoutMs);

private:
    UniqueFd fd_;
};

}  // namespace platform
