#pragma once
// A fake USB kit and the UPS behind it, for tests of the USB-kit transport.
// Request frames arrive as control transfers; the test's responder says what
// the device sends back on the interrupt pipe and when: replies come in
// pieces, each after a delay on the fake's clock. Attach, detach and power
// events reach the kit's listener from a thread of their own, as a real kit
// sends them.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb_device.h"
#include "sim/bytes.h"

namespace sim {

struct FakeUsbPiece {
    int64_t delayMs = 0;  // after the previous piece (the first: after the request)
    Bytes bytes;
};

struct FakeUsbRequest {
    int64_t atMs = 0;
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    Bytes frame;
};

class FakeUsbKitDevice : public platform::UsbDevice {
public:
    using Responder = std::function<std::vector<FakeUsbPiece>(const Bytes& frame)>;

    FakeUsbKitDevice(platform::Clock& clock, uint16_t vendorId, uint16_t productId);

    uint16_t vendorId() const { return vendorId_; }
    // String descriptors 2 (product) and 3 (serial number); empty: none.
    void setStrings(const std::string& product, const std::string& serial);
    void respond(Responder responder);
    void failSetInterface(bool fail);
    std::vector<FakeUsbRequest> requests() const;
    uint32_t pipeClears() const;

    platform::UsbResult setInterface(uint8_t interfaceNumber, uint8_t alternateSetting) override;
    platform::UsbResult deviceDescriptor(platform::UsbDeviceDescriptor& out) override;
    platform::UsbResult controlTransfer(const std::array<uint8_t, 8>& setup, uint8_t* data, size_t size,
                                        size_t& transferred, uint32_t timeoutMs) override;
    platform::UsbResult interruptRead(uint8_t endpoint, uint8_t* buffer, size_t size, size_t& transferred,
                                      uint32_t timeoutMs) override;
    platform::UsbResult clearPipe(uint8_t endpoint) override;

private:
    struct Pending {
        int64_t dueMs;
        Bytes bytes;
    };

    platform::Clock& clock_;
    uint16_t vendorId_;
    uint16_t productId_;
    mutable std::mutex mutex_;
    std::map<uint8_t, std::string> strings_;
    Responder responder_;
    bool failSetInterface_ = false;
    std::vector<FakeUsbRequest> requests_;
    std::deque<Pending> pending_;
    uint32_t pipeClears_ = 0;
};

// The kit side: which device is plugged in, and the events it sends.
class FakeUsbBus {
public:
    // device null: nothing is plugged in.
    explicit FakeUsbBus(std::shared_ptr<FakeUsbKitDevice> device);
    ~FakeUsbBus();

    // Makes a kit for the transport (its factory).
    std::unique_ptr<platform::UsbKit> makeKit();

    void detach();
    void powerEvent(uint32_t event);
    // How many kits were started and are still registered.
    int registered() const;

    // Called by the kits.
    bool start(const std::vector<platform::UsbMatch>& matches, platform::UsbKitListener& listener);
    void stop(platform::UsbKitListener& listener);

private:
    // Runs one callback on a thread of its own, as a kit's event thread would.
    void onEventThread(const std::function<void()>& callback);

    std::shared_ptr<FakeUsbKitDevice> device_;
    mutable std::mutex mutex_;
    std::vector<platform::UsbKitListener*> listeners_;
    platform::UsbKitListener* owner_ = nullptr;  // the listener that took the device
};

}  // namespace sim
