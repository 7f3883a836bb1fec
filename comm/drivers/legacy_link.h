#pragma once
// What the service's drivers that frame their own protocol (legacy XCP and
// UPScode II) share: the port they talk on, a COM port or the maker's USB
// device, with one request/reply exchange at a time; and the settings they
// read beyond the driver host's.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/xcp/serial_port.h"
#include "comm/drivers/ups_driver.h"
#include "comm/drivers/usb_vendor_link.h"
#include "platform/clock.h"

namespace comm {

// Settings-record fields and service options these drivers read that the
// driver host does not carry.
class LegacyDriverSettings {
public:
    virtual ~LegacyDriverSettings() = default;
    virtual uint8_t UpsClass() const = 0;
    // Option "B" (bit 15 set) or "P" (clear) with a baud rate in bits 0-14;
    // 0 = none.
    virtual uint16_t BaudOverride() const = 0;
    // The baud-rate field of the settings record: the last speed that worked.
    virtual uint16_t LastGoodSpeed() const = 0;
    virtual void SetLastGoodSpeed(uint16_t baud) = 0;
    // Contact closure: whether the shutdown signal is wired, and whether the
    // low-battery line is.
    virtual uint8_t ContactShutdownLine() const = 0;
    virtual uint8_t ContactLowBatteryLine() const = 0;
    // The model name of the product/model file.
    virtual std::string ProductModelName() const = 0;
};

inline constexpr uint16_t kBaudOverrideFixed = 0x8000;  // option "B"
inline constexpr uint16_t kBaudOverrideRate = 0x7FFF;

// Sets the polling triple to 100, 20, 10 when any of its values is 0.
void EnsurePollingTriple(UpsDriverHost& host);
// How often a UPS command is tried: the low byte of the retry count, once
// after communication was marked lost, and at least once.
uint32_t CommandTries(const UpsDriverHost& host);

// Why an exchange ended.
enum class LinkResult {
    Ok,        // bytes (maybe none) came back
    NoPort,    // nothing is open
    UsbLost,   // the USB device failed: the caller disconnects
};

class LegacyLink {
public:
    LegacyLink(VendorUsbLink& usb, platform::Clock& clock, SerialOpener opener = {});

    // COM port: the previous one is closed first.
    bool OpenSerial(const std::string& name, uint32_t baud);
    void CloseSerial();
    SerialHandle port() const { return port_.get(); }
    // The maker's USB device (kept by the USB link for the process).
    bool OpenUsb(const std::string& name);
    void CloseUsb();
    bool usbMode() const { return usbMode_; }
    bool hasPort() const { return usbMode_ || port_ != nullptr; }
    void Close();

    // One exchange: purge, write, collect the reply into reply (at most
    // capacity bytes), with the polling triple's waits; *got gets the count.
    LinkResult Exchange(const uint8_t* request, size_t length, uint8_t* reply, size_t capacity, size_t* got,
                        const UpsPollingTriple& triple);
    // True while a request and its reply are on the line.
    bool transacting() const { return transacting_.load() != 0; }
    // Bytes waiting in the COM port's input queue, without waiting.
    uint32_t InputWaiting();

    VendorUsbLink& usb() { return usb_; }
    platform::Clock& clock() { return clock_; }

private:
    VendorUsbLink& usb_;
    platform::Clock& clock_;
    SerialOpener opener_;
    std::unique_ptr<SerialPort> port_;
    bool usbMode_ = false;
    std::atomic<uint8_t> transacting_{0};
};

}  // namespace comm
