#pragma once
// For the tests of the drivers that frame their own protocol: the settings
// they read beyond the driver host's, one of sim's older devices reached on
// a fake serial line (in-process, on the test's virtual clock), and the
// maker's USB driver with such a device behind it.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "comm/drivers/legacy_link.h"
#include "comm/drivers/usb_vendor_link.h"
#include "fake_ups_host.h"
#include "platform/clock.h"
#include "sim/fake_line_device.h"
#include "sim/simulator.h"

namespace commtest {

class FakeLegacySettings : public comm::LegacyDriverSettings {
public:
    uint8_t upsClass = 5;
    uint16_t baudOverride = 0;
    uint16_t lastGoodSpeed = 0;
    uint8_t shutdownLine = 1;
    uint8_t lowBatteryLine = 1;
    std::string modelName;

    uint8_t UpsClass() const override { return upsClass; }
    uint16_t BaudOverride() const override { return baudOverride; }
    uint16_t LastGoodSpeed() const override { return lastGoodSpeed; }
    void SetLastGoodSpeed(uint16_t baud) override { lastGoodSpeed = baud; }
    uint8_t ContactShutdownLine() const override { return shutdownLine; }
    uint8_t ContactLowBatteryLine() const override { return lowBatteryLine; }
    std::string ProductModelName() const override { return modelName; }
};

// The driver host, also noting the timer slots armed.
class LegacyHost : public FakeUpsHost {
public:
    std::vector<std::pair<int, int32_t>> timerSlots;
    void SetTimerSlot(int slot, int32_t seconds) override { timerSlots.emplace_back(slot, seconds); }
};

// What the device logged as received ("RX ..." lines, without "RX ").
inline std::vector<std::string> ReceivedItems(const std::vector<std::string>& log, size_t from = 0) {
    std::vector<std::string> out;
    for (size_t i = from; i < log.size(); ++i) {
        if (log[i].rfind("RX ", 0) == 0) {
            out.push_back(log[i].substr(3));
        }
    }
    return out;
}

// One of sim's devices on a fake serial line.
class SimOnLine {
public:
    SimOnLine(sim::SimulatorConfig config, platform::Clock& clock)
        : simulator(withLogLines(std::move(config))), device(simulator, clock) {}

    comm::SerialOpener opener() {
        return [this](const std::string&, uint32_t baud, platform::Clock&, std::string*) { return device.open(baud); };
    }
    const std::vector<std::string>& log() { return simulator.log().lines(); }
    // Where the log stands now, for received() from here on.
    size_t mark() { return log().size(); }
    std::vector<std::string> received(size_t from = 0) { return ReceivedItems(log(), from); }
    std::string control(const std::string& line) { return simulator.control(line, device.now()); }

    sim::Simulator simulator;
    sim::FakeLineDevice device;

private:
    static sim::SimulatorConfig withLogLines(sim::SimulatorConfig config) {
        config.keepLogLines = true;
        return config;
    }
};

// The maker's USB kernel driver with a simulated device behind it: each
// request goes to the device, its answer comes back in the same exchange.
class SimVendorUsbDriver : public comm::VendorUsbDriverIo {
public:
    SimVendorUsbDriver(sim::Simulator& simulator, platform::Clock& clock) : simulator_(simulator), clock_(clock) {}

    std::unique_ptr<comm::VendorUsbDevice> Open(const std::string& path) override {
        opened.push_back(path);
        if (!present || path != "/dev/" + std::string(comm::kVendorUsbUpsName)) {
            return nullptr;
        }
        return std::make_unique<Device>(*this);
    }

    bool present = true;
    bool failing = false;  // every I/O control fails
    std::vector<std::string> opened;
    int exchanges = 0;

private:
    class Device : public comm::VendorUsbDevice {
    public:
        explicit Device(SimVendorUsbDriver& driver) : driver_(driver) {}
        bool Control(uint32_t code, comm::VendorUsbExchangeBytes* buffer) override {
            if (driver_.failing) {
                return false;
            }
            if (code != comm::kVendorUsbIoctlTransfer || buffer == nullptr) {
                return code == comm::kVendorUsbIoctlReset;
            }
            ++driver_.exchanges;
            comm::VendorUsbExchange exchange = comm::UnpackVendorUsbExchange(*buffer);
            const sim::SimTime now{static_cast<double>(driver_.clock_.nowMs()) / 1000.0, driver_.clock_.nowMs()};
            if ((exchange.control & comm::kVendorUsbRequestPresent) != 0) {
                const size_t length = std::min<size_t>(exchange.length, exchange.data.size());
                const sim::Bytes request(exchange.data.begin(), exchange.data.begin() + length);
                const sim::Bytes reply =
                    driver_.simulator_.receive(request, driver_.simulator_.line().baud, now);
                pending_.insert(pending_.end(), reply.begin(), reply.end());
            }
            exchange.length = 0;
            if ((exchange.control & comm::kVendorUsbReplyPresent) != 0) {
                const size_t count = std::min<size_t>(pending_.size(), exchange.capacity);
                std::copy(pending_.begin(), pending_.begin() + static_cast<long>(count), exchange.data.begin());
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(count));
                exchange.length = static_cast<uint16_t>(count);
            }
            comm::PackVendorUsbExchange(exchange, *buffer);
            return true;
        }

    private:
        SimVendorUsbDriver& driver_;
        std::deque<uint8_t> pending_;
    };

    sim::Simulator& simulator_;
    platform::Clock& clock_;
};

// A plug-and-play identification text with its check characters.
inline std::string PnpText(const std::string& body, bool lowerCase = false) {
    std::string text = "(" + body;
    unsigned sum = 0;
    for (unsigned char c : text) {
        sum += c & 0x7F;
    }
    char check[3];
    std::snprintf(check, sizeof check, lowerCase ? "%02x" : "%02X", (sum + 0x29) & 0xFF);
    return text + check + ")";
}

}  // namespace commtest
