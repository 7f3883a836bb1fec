#pragma once
// HID devices as the UPS transports see them: the report descriptor, feature
// reports read and written by report id, input reports, the device's ids and
// its strings.
//
// The Linux implementation uses hidraw: /sys/class/hidraw lists the devices,
// ioctls give the descriptor, the ids and the feature reports, and the USB
// device's strings come from sysfs. Tests put a fake in place of HidDeviceIo.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct HidDeviceInfo {
    uint32_t busType = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t version = 0;  // the device release number, 0 when unknown
};

// Longest report descriptor a device can have (the HID class limit).
constexpr size_t kHidMaxDescriptorSize = 4096;
// Longest string taken from a device.
constexpr size_t kHidMaxStringLength = 255;

// One open HID device. Reports are laid out with the report id in byte 0
// (0 for a device without numbered reports) and the report's data after it.
class HidDevice {
public:
    virtual ~HidDevice() = default;

    // The report descriptor's bytes; false when it could not be read.
    virtual bool reportDescriptor(std::vector<uint8_t>& out) = 0;
    virtual bool info(HidDeviceInfo& out) = 0;

    // Reads the feature report whose id is in buffer[0] into buffer (at most
    // length bytes). Returns the bytes read, -1 on failure.
    virtual long getFeature(uint8_t* buffer, size_t length) = 0;
    // Sends a feature report (id in byte 0). Returns the bytes sent, -1 on failure.
    virtual long setFeature(const uint8_t* buffer, size_t length) = 0;
    // One input report, waiting at most timeoutMs of real time. Returns its
    // length, 0 when none came in time, -1 on failure.
    virtual long readInput(uint8_t* buffer, size_t length, int64_t timeoutMs) = 0;
    // Drops input reports that are queued and not yet read.
    virtual bool flushInput() = 0;

    // The device's strings; false when it has none or it could not be read.
    virtual bool manufacturer(std::string& out) = 0;
    virtual bool product(std::string& out) = 0;
    virtual bool serialNumber(std::string& out) = 0;
    // A string descriptor by its index (index 0 is the language list: false).
    virtual bool indexedString(unsigned index, std::string& out) = 0;
};

// Where HID devices are found.
class HidDeviceIo {
public:
    virtual ~HidDeviceIo() = default;

    // The paths of the HID devices present now, in a stable order.
    virtual std::vector<std::string> enumerate() = 0;
    // Opens one for reading and writing; null (and *error) on failure.
    virtual std::unique_ptr<HidDevice> open(const std::string& path, std::string* error) = 0;
};

// hidraw: devices are /dev/<name> for every <name> in the class folder.
class HidrawDeviceIo : public HidDeviceIo {
public:
    explicit HidrawDeviceIo(std::string classDir = "/sys/class/hidraw", std::string devDir = "/dev");

    std::vector<std::string> enumerate() override;
    std::unique_ptr<HidDevice> open(const std::string& path, std::string* error) override;

private:
    std::string classDir_;
    std::string devDir_;
};

// The machine's hidraw devices.
HidDeviceIo& hidrawDevices();

// Cleans a device string for display and storage: control characters
// become blanks, and it is cut at kHidMaxStringLength bytes.
std::string hidCleanString(const std::string& text);

}  // namespace platform
