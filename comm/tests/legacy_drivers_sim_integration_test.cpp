// The legacy XCP and UPScode II drivers against the simulator program on a
// pty, and the contact-closure driver on a pty, which has no modem lines.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/drivers/contact_ups.h"
#include "comm/drivers/legacy_xcp.h"
#include "comm/drivers/upscode_driver.h"
#include "comm/drivers/xcp_ups.h"
#include "legacy_sim_fixture.h"
#include "platform/pty.h"
#include "upssim_process.h"

using namespace comm;
using commtest::UpssimProcess;

namespace {

class LegacyDriversSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UpssimProcess::built()) {
            FAIL() << "upssim is not built";
        }
        host.systemTestTime = static_cast<uint32_t>(clock.wallSeconds()) - 1000;
        host.batteryTestTime = host.systemTestTime;
    }

    // Starts the simulator; false (with a failure) when it does not come up.
    bool start(const std::vector<std::string>& options) {
        ups = std::make_unique<UpssimProcess>(options);
        if (!ups->ready() || ups->kind() != "PTY") {
            ADD_FAILURE() << "upssim did not start";
            return false;
        }
        host.link.deviceName = ups->where();
        return true;
    }

    commtest::PacedClock clock;
    commtest::LegacyHost host;
    commtest::FakeLegacySettings settings;
    UpsDataBlock data;
    VendorUsbLink usb{SystemVendorUsbDriver(), clock};
    std::unique_ptr<UpssimProcess> ups;
};

TEST_F(LegacyDriversSimTest, UpsCodeDriverPollsAndSwitchesTheSimulator) {
    ASSERT_TRUE(start({"--protocol", "upscode", "--segments", "2"}));
    settings.upsClass = 2;
    UpsCode driver(host, settings, data, usb, clock);
    ASSERT_EQ(driver.Connect(), ups_result::Done);
    EXPECT_EQ(data.outputMeters.value(0), 23000u);
    ASSERT_EQ(driver.Poll(), ups_result::Done);
    EXPECT_EQ(data.outputMeters.value(3), 23000u);
    EXPECT_EQ(data.workingStatus.alarm(2), 0);

    ASSERT_TRUE(ups->control("mains off"));
    ASSERT_EQ(driver.Poll(), ups_result::Done);
    EXPECT_EQ(data.workingStatus.alarm(2), 2);
    EXPECT_EQ(data.outputMeters.value(33), 1u);

    EXPECT_EQ(driver.ShutdownLoad(1, 30), ups_result::Done);
    EXPECT_TRUE(ups->waitForLog("RX 80 04 03 00 00 3C C3"));
    EXPECT_TRUE(ups->waitForLog("RX 80 07 01 00 88"));
    driver.Disconnect();
}

// A UPS with two load segments, its load control on: segments 1 and 2 as
// it lists them, and every segment command of a whole-UPS shutdown (restart
// after, off after, per segment) is one the UPS takes.
TEST_F(LegacyDriversSimTest, UpsCodeAddressesTheSegmentsTheUpsHas) {
    ASSERT_TRUE(start({"--protocol", "upscode", "--segments", "2"}));
    settings.upsClass = 2;
    UpsCode driver(host, settings, data, usb, clock);
    ASSERT_EQ(driver.Connect(), ups_result::Done);
    EXPECT_EQ(data.segmentCount, 2);
    for (size_t segment : {1, 2}) {
        EXPECT_EQ(data.channels.get(UpsChannelTable::kPresentRow, segment), 1) << segment;
    }
    EXPECT_EQ(data.channels.get(UpsChannelTable::kPresentRow, 3), 0);
    EXPECT_EQ(driver.ShutdownUps(0, 120, 5), ups_result::Done);
    EXPECT_EQ(driver.SwitchSegment(UpsSegmentSwitch{0, 0, 0}), ups_result::Done);
    driver.Disconnect();
}

TEST_F(LegacyDriversSimTest, LegacyXcpDriverFindsTheSpeedAndPolls) {
    ASSERT_TRUE(start({"--protocol", "legacy-xcp", "--baud", "1200"}));
    XcpBlockValues values;
    XcpUps xcp(host, data, values, clock);
    LegacyXcp driver(host, settings, data, values, xcp, usb, clock);
    ASSERT_EQ(driver.Connect(), ups_result::Done);
    EXPECT_EQ(settings.lastGoodSpeed, 19200);
    EXPECT_EQ(values.identity.modelText, "Sim 1500");
    ASSERT_EQ(driver.Poll(), ups_result::Done);
    EXPECT_NE(data.outputMeters.value(3), 0u);

    ASSERT_TRUE(ups->control("mains off"));
    ASSERT_EQ(driver.Poll(), ups_result::Done);
    EXPECT_NE(data.workingStatus.alarm(2), 0);
    driver.Disconnect();
}

TEST_F(LegacyDriversSimTest, ContactDriverRefusesAPtyWithoutModemLines) {
    std::string error;
    std::unique_ptr<platform::PtyPair> pty = platform::PtyPair::open(&error);
    ASSERT_NE(pty, nullptr) << error;
    host.link.deviceName = pty->slavePath();
    settings.upsClass = 10;
    Contact driver(host, settings, data, clock);
    EXPECT_EQ(driver.Connect(), ups_result::NoAnswer);
    EXPECT_FALSE(driver.connected());
    EXPECT_NE(driver.lastError().find("modem-status"), std::string::npos);
    // Nothing looks like a healthy UPS: no alarm was cleared, none set.
    driver.PollLines();
    EXPECT_EQ(data.upsIdentified.load(), 0);
}

}  // namespace
