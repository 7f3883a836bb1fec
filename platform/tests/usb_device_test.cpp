// The libusb kit on a machine without the device: it starts or refuses to,
// reports no attach, and stops with its thread; the attach signal waits on
// the given clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/usb_device.h"

namespace {

class CountingListener : public platform::UsbKitListener {
public:
    bool onAttach(const std::shared_ptr<platform::UsbDevice>&) override {
        ++attaches;
        return false;
    }
    void onDetach(const std::shared_ptr<platform::UsbDevice>&) override {}
    bool onPowerChange(const std::shared_ptr<platform::UsbDevice>&, uint32_t) override { return true; }
    std::atomic<int> attaches{0};
};

TEST(LibusbKit, NoMatchingDeviceAttachesAndStopJoins) {
    CountingListener listener;
    std::unique_ptr<platform::UsbKit> kit = platform::makeLibusbKit();
    std::string error;
    // Vendors no device here has; a start may also fail where the machine
    // has no USB at all.
    if (kit->start({{0x0592, 0}, {0x06DA, 0}}, listener, &error)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    } else {
        EXPECT_FALSE(error.empty());
    }
    kit->stop();
    kit->stop();
    EXPECT_EQ(listener.attaches, 0);
}

TEST(LibusbKit, AStringOfADeviceThatIsNotThereIsNotRead) {
    std::string text;
    EXPECT_FALSE(platform::readUsbStringDescriptor(250, 127, 1, text));
    EXPECT_FALSE(platform::readUsbStringDescriptor(1, 1, 0, text));
}

TEST(UsbSignal, WaitsOnTheClockUntilRaised) {
    platform::VirtualClock clock{1700000000, 0};
    platform::UsbSignal signal;
    ASSERT_TRUE(signal.valid());
    EXPECT_FALSE(signal.wait(clock, 5000));
    EXPECT_EQ(clock.sleptMs(), 5000);
    std::thread raiser([&] { signal.raise(); });
    raiser.join();
    EXPECT_TRUE(signal.wait(clock, 5000));
    EXPECT_TRUE(signal.wait(clock, 0));  // stays raised
}

}  // namespace
