// The link to the maker's USB driver: the exchange buffer, the retries of
// an exchange that comes back out of step, the bounds of what a device may
// answer, one caller at a time, the probe, and the system's driver, which
// has no device.

#include "comm/drivers/usb_vendor_link.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "legacy_sim_fixture.h"
#include "platform/clock.h"

using namespace comm;

namespace {

// The driver's devices answer as the test writes: the answer sees the
// buffer as sent and changes it as it likes.
class ScriptedDriver : public VendorUsbDriverIo {
public:
    // Records every path asked for, present or not, and returns no device for paths outside
    // present; a device keeps a reference to this driver, so the driver must outlive it.
    std::unique_ptr<VendorUsbDevice> Open(const std::string& path) override {
        opened.push_back(path);
        if (present.count(path) == 0) {
            return nullptr;
        }
        return std::make_unique<Device>(*this);
    }
    // The fixture's SetUp opens kVendorUsbUpsName and expects success against this default set.
    std::set<std::string> present{"/dev/ORVELUSBUPS-0"};
    // By default the answer leaves the exchange as sent and succeeds.
    std::function<bool(VendorUsbExchange&)> answer = [](VendorUsbExchange&) { return true; };
    std::vector<std::string> opened;
    // Counters the tests read and reset between steps.
    int transfers = 0;
    int resets = 0;

private:
    class Device : public VendorUsbDevice {
    public:
        explicit Device(ScriptedDriver& driver) : driver_(driver) {}
        bool Control(uint32_t code, VendorUsbExchangeBytes* buffer) override {
            // A reset is counted apart from transfers and succeeds only when it is sent without a
            // buffer.
            if (code == kVendorUsbIoctlReset) {
                ++driver_.resets;
                return buffer == nullptr;
            }
            ++driver_.transfers;
            // The bytes are unpacked for the answer and packed back, so the link sees any change
            // the answer made; the answer's result is the call's result.
            VendorUsbExchange exchange = UnpackVendorUsbExchange(*buffer);
            const bool ok = driver_.answer(exchange);
            PackVendorUsbExchange(exchange, *buffer);
            return ok;
        }

    private:
        ScriptedDriver& driver_;
    };
};

class VendorUsbLinkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(link.Open(kVendorUsbUpsName)); }

    platform::VirtualClock clock{1700000000, 0};
    ScriptedDriver driver;
    // The link is constructed from driver and clock, so it is declared after them.
    VendorUsbLink link{driver, clock};
};

TEST(VendorUsbExchange, PacksLittleEndianFieldByField) {
    VendorUsbExchange exchange;
    exchange.control = 0xE7D0;
    exchange.capacity = 1034;
    exchange.length = 3;
    exchange.data[0] = 0xAB;
    exchange.data[1033] = 0x5A;
    VendorUsbExchangeBytes bytes{};
    // Worked layout: control 0xE7D0 gives bytes D0 E7, capacity 1034 (0x040A) gives 0A 04, length
    // sits at byte 4, and data starts at byte 6, so data[1033] lands at byte 1039.
    PackVendorUsbExchange(exchange, bytes);
    EXPECT_EQ(bytes[0], 0xD0);
    EXPECT_EQ(bytes[1], 0xE7);
    EXPECT_EQ(bytes[2], 0x0A);
    EXPECT_EQ(bytes[3], 0x04);
    EXPECT_EQ(bytes[4], 3);
    EXPECT_EQ(bytes[6], 0xAB);
    EXPECT_EQ(bytes[1039], 0x5A);
    const VendorUsbExchange back = UnpackVendorUsbExchange(bytes);
    EXPECT_EQ(back.control, exchange.control);
    EXPECT_EQ(back.capacity, exchange.capacity);
    EXPECT_EQ(back.data, exchange.data);
}

TEST(VendorUsbNames, DevicePathsAndUpsNames) {
    EXPECT_EQ(VendorUsbDevicePath("ORVELUSBUPS-0"), "/dev/ORVELUSBUPS-0");
    EXPECT_EQ(VendorUsbDevicePath("HCD0"), "/dev/HCD0");
    // Empty names and names with a slash, a blank or a newline give an empty path.
    for (const char* bad : {"", "../ttyS0", "a/b", "ORVEL USB", "x\n"}) {
        EXPECT_EQ(VendorUsbDevicePath(bad), "") << bad;
    }
    EXPECT_TRUE(IsVendorUsbUpsName("ORVELUSBUPS-0"));
    EXPECT_TRUE(IsVendorUsbUpsName("ORVELUSBUPS-7"));  // twelve characters decide
    EXPECT_FALSE(IsVendorUsbUpsName("ORVELUSB"));
    EXPECT_FALSE(IsVendorUsbUpsName("/dev/ttyS0"));
}

TEST_F(VendorUsbLinkTest, ExchangeCarriesRequestAndReply) {
    VendorUsbExchange seen;
    driver.answer = [&seen](VendorUsbExchange& e) {
        seen = e;
        e.length = 2;
        e.data[0] = 0x11;
        e.data[1] = 0x22;
        return true;
    };
    const uint8_t request[] = {0xAB, 0x01, 0x31, 0x23};
    uint8_t reply[2000] = {};
    uint32_t count = sizeof reply;
    EXPECT_EQ(link.Transfer(request, sizeof request, reply, &count, true, 2000), kVendorUsbOk);
    // The control word is three high flag bits ORed with the 2000 passed as the last argument; the
    // capacity is lowered to kVendorUsbMaxData and length holds the four request bytes.
    EXPECT_EQ(seen.control, 0x8000 | 0x4000 | 0x2000 | 2000);
    EXPECT_EQ(seen.capacity, kVendorUsbMaxData);  // 2000 lowered
    EXPECT_EQ(seen.length, 4);
    EXPECT_EQ(seen.data[3], 0x23);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(reply[1], 0x22);
}

TEST_F(VendorUsbLinkTest, OutOfStepExchangesAreResetAndRepeatedSixTimes) {
    int outOfStep = 2;
    driver.answer = [&outOfStep](VendorUsbExchange& e) {
        // The first two answers clear kVendorUsbReplyPresent, and each costs a reset and one more
        // transfer: three transfers and two resets. With every answer out of step, the link stops
        // after kExchangeAttempts transfers and fails.
        if (outOfStep > 0) {
            --outOfStep;
            e.control = static_cast<uint16_t>(e.control & ~kVendorUsbReplyPresent);
        }
        return true;
    };
    uint8_t reply[8];
    uint32_t count = sizeof reply;
    const uint8_t request[] = {1};
    EXPECT_EQ(link.IoctlTransfer(request, 1, reply, &count, true, 0), kVendorUsbOk);
    EXPECT_EQ(driver.transfers, 3);
    EXPECT_EQ(driver.resets, 2);

    outOfStep = 100;
    driver.transfers = driver.resets = 0;
    EXPECT_EQ(link.IoctlTransfer(request, 1, reply, &count, true, 0), kVendorUsbFailed);
    EXPECT_EQ(driver.transfers, VendorUsbLink::kExchangeAttempts);
}

TEST_F(VendorUsbLinkTest, AnswersBeyondWhatTheBuffersHoldFail) {
    driver.answer = [](VendorUsbExchange& e) {
        // With 8 bytes asked for and 9 answered the transfer fails, nothing is copied past the
        // eighth byte and count keeps 8.
        e.length = 9;  // more than the 8 asked for
        return true;
    };
    uint8_t reply[10] = {};
    uint32_t count = 8;
    const uint8_t request[] = {1};
    EXPECT_EQ(link.Transfer(request, 1, reply, &count, true, 0), kVendorUsbFailed);
    EXPECT_EQ(reply[8], 0);
    EXPECT_EQ(count, 8u);

    // A request longer than the buffer is not sent at all.
    const std::vector<uint8_t> overlong(kVendorUsbMaxData + 1, 0x41);
    driver.transfers = 0;
    EXPECT_EQ(link.Transfer(overlong.data(), overlong.size(), reply, &count, true, 0), kVendorUsbFailed);
    EXPECT_EQ(driver.transfers, 0);

    // A failing device call also fails the transfer.
    driver.answer = [](VendorUsbExchange&) { return false; };
    EXPECT_EQ(link.Transfer(request, 1, reply, &count, true, 0), kVendorUsbFailed);
}

TEST_F(VendorUsbLinkTest, OneCallerAtATime) {
    // While one transfer runs: a look without a request returns at once
    // with nothing; a request waits (here for good, so its wait runs out).
    int nestedLook = -1;
    uint32_t lookCount = 99;
    int nestedRequest = -1;
    // The answer re-enters the link while the outer transfer still holds it.
    driver.answer = [&](VendorUsbExchange&) {
        uint8_t buffer[4];
        lookCount = sizeof buffer;
        // A null request of length 0 only looks for a reply.
        nestedLook = link.Transfer(nullptr, 0, buffer, &lookCount, true, 0);
        const uint8_t request[] = {1};
        nestedRequest = link.Transfer(request, 1, buffer, &lookCount, true, 0);
        return true;
    };
    const int64_t before = clock.sleptMs();
    const uint8_t request[] = {1};
    EXPECT_EQ(link.Transfer(request, 1, nullptr, nullptr, true, 0), kVendorUsbOk);
    EXPECT_EQ(nestedLook, kVendorUsbOk);
    EXPECT_EQ(nestedRequest, kVendorUsbFailed);
    // The nested request's wait is spent on the virtual clock, at least kBusyWaitLimitMs of it.
    EXPECT_GE(clock.sleptMs() - before, VendorUsbLink::kBusyWaitLimitMs);
}

TEST_F(VendorUsbLinkTest, NoDeviceOpenGivesSeven) {
    // Once the link is closed, a transfer reports kVendorUsbNoDevice even with no buffers.
    link.Close();
    EXPECT_FALSE(link.IsOpen());
    uint32_t count = 0;
    EXPECT_EQ(link.Transfer(nullptr, 0, nullptr, &count, true, 0), kVendorUsbNoDevice);
}

TEST(VendorUsbSystemDriver, HasNoDevice) {
    platform::VirtualClock clock;
    // With the system driver neither the UPS name nor the host name opens.
    VendorUsbLink link(SystemVendorUsbDriver(), clock);
    EXPECT_FALSE(link.Open(kVendorUsbUpsName));
    EXPECT_EQ(link.OpenDevice(kVendorUsbHostName), nullptr);
    const uint8_t request[] = {0xAB};
    EXPECT_EQ(link.Transfer(request, 1, nullptr, nullptr, true, 0), kVendorUsbNoDevice);
}

TEST(VendorUsbProbe, MarksWhatIsThere) {
    platform::VirtualClock clock;
    struct Case {
        const char* what;
        bool xcpInUse;
        std::set<std::string> present;
        uint8_t mode100;
        uint8_t mode101;
    };
    // Modes start at 7, so a slot the probe left alone would show. A driver in use gives 2 and 2
    // whatever is present, the UPS device gives 2 and 2, only /dev/HCD0 gives 2 and 0, and nothing
    // gives 0 and 0.
    const Case cases[] = {
        {"XCP driver in use", true, {}, 2, 2},
        {"the UPS device", false, {"/dev/ORVELUSBUPS-0"}, 2, 2},
        {"only the driver", false, {"/dev/HCD0"}, 2, 0},
        {"nothing", false, {}, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh driver and link, so opened paths and open state do not carry
        // over.
        ScriptedDriver driver;
        driver.present = c.present;
        VendorUsbLink link(driver, clock);
        commtest::FakeUpsHost host;
        host.modes[100] = host.modes[101] = 7;
        ProbeUsbDriver(link, c.xcpInUse, host);
        EXPECT_EQ(host.modes[100], c.mode100) << c.what;
        EXPECT_EQ(host.modes[101], c.mode101) << c.what;
        EXPECT_FALSE(link.IsOpen()) << c.what;  // a probe keeps nothing open
    }
}

}  // namespace
