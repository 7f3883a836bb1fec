// The XCP UPS driver over the USB HID transport, against a fake HID UPS:
// identification, status, meters and alarms as the service sees them, and
// the loss of communication when the device stops answering.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/hid/transport_hid.h"
#include "comm/drivers/xcp_block_decode.h"
#include "comm/drivers/xcp_ups.h"
#include "fake_ups_host.h"
#include "platform/clock.h"
#include "sim/fake_hid_ups.h"

namespace {

namespace hidpath = sim::hidpath;
namespace ups_result = comm::ups_result;

// Output slot the driver keeps the status block's state code in.
constexpr size_t kStateSlot = 33;

class HidXcpUpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ups = sim::MakeStandardHidUps(clock);
        bus.add(ups);
        host.link.portType = comm::kPortUsb;
        comm::XcpUps::Options options;
        // The driver's own open, with the fake devices where HID looks.
        options.linkOpener = [this](int32_t type, const std::string& address, const std::string* second,
                                    int32_t* code) {
            auto connection = comm::XcpCreateConnection(clock);
            connection->hidDevices = &bus;
            *code = comm::XcpReopen(type, address.c_str(), second != nullptr ? second->c_str() : nullptr, 0, 0xFC,
                                    connection.get());
            if (*code != comm::XCPERR_NOERROR) {
                connection.reset();
            }
            return connection;
        };
        driver = std::make_unique<comm::XcpUps>(host, data, values, clock, options);
    }

    // Past the first poll time: the next request re-reads the device.
    comm::UpsResult poll() {
        clock.advance(6000);
        return driver->Poll();
    }

    platform::VirtualClock clock{1700000000, 0};
    sim::FakeHidBus bus;
    std::shared_ptr<sim::FakeHidUps> ups;
    commtest::FakeUpsHost host;
    comm::UpsDataBlock data;
    comm::XcpBlockValues values;
    std::unique_ptr<comm::XcpUps> driver;
};

TEST_F(HidXcpUpsTest, IdentifiesAndPollsTheHidUps) {
    ASSERT_EQ(driver->Connect(), ups_result::Done);
    ASSERT_NE(driver->connection(), nullptr);
    EXPECT_EQ(driver->connection()->connectionType, comm::XCP_TYPE_HID);
    EXPECT_EQ(comm::XcpModelCode(values), 470);
    EXPECT_EQ(values.identity.rating, 1500u);
    EXPECT_EQ(values.identity.modelText, "Smart-UPS 1500 RT");

    ASSERT_EQ(poll(), ups_result::Done);
    EXPECT_EQ(data.outputMeters.value(3), 23000u);   // output volts
    EXPECT_EQ(data.inputMeters.value(3), 23000u);    // input volts
    EXPECT_EQ(data.inputMeters.value(24), 5000u);    // input hertz
    EXPECT_EQ(data.outputMeters.value(36), 25u);     // load percent
    EXPECT_EQ(data.batteryMeters.value(3), 2730u);   // battery volts
    EXPECT_EQ(data.batteryMeters.value(8), 10000u);  // charge percent
    EXPECT_EQ(data.batteryMeters.value(6), 3000u);   // 30 min 00 s of runtime
    EXPECT_EQ(data.outputMeters.value(kStateSlot), 0u);
    for (size_t alarm = 1; alarm < comm::kUpsAlarmCount; ++alarm) {
        EXPECT_EQ(data.workingStatus.alarm(alarm), 0) << alarm;
    }

    // Mains lost: the on-battery alarm; boosting shows in the status.
    sim::SetHidUpsMains(*ups, false);
    ups->set(hidpath::kBoost, 1);
    ups->set(hidpath::kCharge, 80);
    ASSERT_EQ(poll(), ups_result::Done);
    EXPECT_EQ(data.workingStatus.alarm(2), 2);
    EXPECT_EQ(data.batteryMeters.value(8), 8000u);
    EXPECT_EQ(data.outputMeters.value(kStateSlot), 3u);
    EXPECT_EQ(data.inputMeters.value(3), 0u);
}

TEST_F(HidXcpUpsTest, ThreeFailedReportReadsLoseCommunication) {
    ASSERT_EQ(driver->Connect(), ups_result::Done);
    ASSERT_EQ(poll(), ups_result::Done);
    ups->failReads(true);
    clock.advance(6000);
    comm::XcpUpsBlock block;
    EXPECT_EQ(driver->ReadRawBlock('3', block), comm::XCPERR_UPSCOMMLOST);
    EXPECT_EQ(driver->Poll(), ups_result::NoAnswer);
}

}  // namespace
