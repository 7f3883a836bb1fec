// XCP blocks built from HID items: maps, templates, status, alarms, meters,
// outlets, and the identification rules that need layouts of their own.

#include <gtest/gtest.h>

#include <string>

#include "comm/xcp/xcp_query.h"
#include "hid_test_fixture.h"

namespace hid_blocks_test {

using commtest::HidLinkTest;
using sim::HidDescriptorBuilder;
using sim::HidFieldShape;
namespace hidpath = sim::hidpath;

// 0x84 and 0x85 are the HID power-device and battery-system usage pages; 0xFFFF is the vendor page
// of the items written as FFFF:xx.
constexpr uint16_t kPower = 0x84;
constexpr uint16_t kBattery = 0x85;
constexpr uint16_t kVendor = 0xFFFF;

// A value field whose logical maximum is 2^bits − 1, e.g. 255 for 8 bits and 65535 for the default
// 16; shape members not set here keep their defaults.
HidFieldShape value(uint8_t report, uint16_t page, uint16_t usage, int64_t initial, uint8_t bits = 16) {
    HidFieldShape shape;
    shape.page = page;
    shape.usage = usage;
    shape.reportId = report;
    shape.bits = bits;
    // From 31 bits up the maximum is pinned to 0x7FFFFFFF, which also keeps 1u from being shifted
    // by 32.
    shape.logicalMax = bits >= 31 ? 0x7FFFFFFF : static_cast<int32_t>((1u << bits) - 1);
    shape.value = initial;
    return shape;
}

// A UPS with only a power summary, plus what the test adds inside it.
template <typename Extra>
HidDescriptorBuilder summaryUps(Extra extra) {
    // PowerSummary is closed before extra runs, so the test's collections sit beside it inside the
    // UPS application; extra must close whatever it opens.
    HidDescriptorBuilder b;
    b.application("UPS", kPower, 0x04);
    b.collection("PowerSummary", kPower, 0x24);
    b.field("Voltage", value(1, kPower, 0x30, 27));
    b.field("RemainingCapacity", value(1, kBattery, 0x66, 90, 8));
    b.field("RunTimeToEmpty", value(1, kBattery, 0x68, 600));
    b.end();
    extra(b);
    b.end();
    return b;
}

TEST_F(HidLinkTest, OnlyPresentMetersEnterTheMeterMap) {
    addDevice(summaryUps([](HidDescriptorBuilder&) {}));
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    std::vector<uint16_t> meters;
    for (const comm::HidMeterRecord& m : device().slots.meters) {
        meters.push_back(m.meter);
    }
    // Only the three summary fields give meters; meterMap has 142 entries, the first holding 141,
    // one less than its size.
    EXPECT_EQ(meters, (std::vector<uint16_t>{34, 35, 36}));
    ASSERT_EQ(device().meterMap.size(), 142u);
    EXPECT_EQ(device().meterMap[0], 141);
    EXPECT_EQ(device().meterMap[34], 0x62);
    EXPECT_EQ(device().meterMap[35], 0xF0);
    EXPECT_EQ(device().meterMap[36], 0xE2);
    EXPECT_EQ(block('4').size(), 12u);
}

TEST_F(HidLinkTest, LineToLineVoltagesCountInputPhases) {
    struct Case {
        std::vector<uint8_t> lines;  // instance numbers of FFFF:10 under Input[1]
        uint16_t phases;
    };
    // Two line-to-line instances give 2 or 3 phases depending on their instance numbers, not their
    // count; none at all gives 1.
    const Case cases[] = {{{23, 12}, 2}, {{23, 3}, 3}, {{31}, 3}, {{}, 1}};
    for (const Case& c : cases) {
        // A new bus and connection per case, so no layout carries over into the next case.
        sim::FakeHidBus freshBus;
        auto layout = summaryUps([&](HidDescriptorBuilder& b) {
            b.collection("PowerConverter", kPower, 0x16);
            b.collection("Input", kPower, 0x1A, 1);
            // Report ids count up from 10 so each voltage has a report of its own.
            uint8_t report = 10;
            for (uint8_t line : c.lines) {
                b.collection("FFFF:10", kVendor, 0x10, line);
                b.field("Voltage", value(report++, kPower, 0x30, 400));
                b.end();
            }
            b.end();
            b.end();
        });
        sim::FakeHidIdentity identity;
        freshBus.add(std::make_shared<sim::FakeHidUps>(clock, identity, layout));
        connection = comm::XcpCreateConnection(clock);
        connection->hidDevices = &freshBus;
        ASSERT_EQ(comm::XcpConnect(comm::XCP_TYPE_HID, "HID", nullptr, 0, 0, 1, connection.get()), 0);
        EXPECT_EQ(device().identity.inputPhases, c.phases) << c.lines.size();
        // connection holds a pointer to freshBus, so it is dropped before freshBus goes out of
        // scope at the end of the iteration.
        connection.reset();
    }
}

TEST_F(HidLinkTest, BatteryStateFromTheChargingAndDischargingItems) {
    // A second PowerSummary collection carries PresentStatus, reached by ups->set as
    // UPS.PowerSummary.PresentStatus.
    addDevice(summaryUps([](HidDescriptorBuilder& b) {
        b.collection("PowerSummary", kPower, 0x24);
        b.collection("PresentStatus", kPower, 0x02);
        b.field("Charging", value(20, kBattery, 0x44, 1, 8));
        b.field("Discharging", value(21, kBattery, 0x45, 1, 8));
        b.end();
        b.end();
    }));
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    struct Case {
        int charging;
        int discharging;
        uint8_t state;
    };
    // On battery with a charging item: discharging whatever the charger says.
    const Case cases[] = {{1, 1, 2}, {0, 1, 2}, {1, 0, 1}, {0, 0, 4}};
    // Each case sets both items and polls once, so block ';' shows that pair only.
    for (const Case& c : cases) {
        ups->set("UPS.PowerSummary.PresentStatus.Charging", c.charging);
        ups->set("UPS.PowerSummary.PresentStatus.Discharging", c.discharging);
        nextPoll();
        const std::vector<uint8_t> test = block(';');
        ASSERT_EQ(test.size(), 22u);
        EXPECT_EQ(test[20], c.state) << c.charging << c.discharging;
    }
}

TEST_F(HidLinkTest, EnergyMetersReadInKilowattHours) {
    addDevice(summaryUps([](HidDescriptorBuilder& b) {
        // Two instances of FFFF:03 under Output, 4 and 1, each with a 32-bit item in reports 30
        // and 31.
        b.collection("FFFF:04", kVendor, 0x04);
        b.collection("Output", kPower, 0x1C);
        b.collection("FFFF:03", kVendor, 0x03, 4);
        b.field("FFFF:7C", value(30, kVendor, 0x7C, 7200000, 32));
        b.end();
        b.collection("FFFF:03", kVendor, 0x03, 1);
        b.field("FFFF:7C", value(31, kVendor, 0x7C, 300000, 32));
        b.end();
        b.end();
        b.end();
    }));
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    int32_t code = 0;
    // 2.0 is instance 4's 7,200,000 / 3,600,000, while instance 1's 300,000 gives about 0.083,
    // under a tenth.
    EXPECT_FLOAT_EQ(comm::XcpGetMeter(109, 1, &code, connection.get()), 2.0f);
    EXPECT_EQ(code, comm::XCPERR_NOERROR);
    // Below a tenth of a kilowatt-hour reads 0.
    EXPECT_FLOAT_EQ(comm::XcpGetMeter(136, 1, &code, connection.get()), 0.0f);
}

TEST_F(HidLinkTest, AShutdownCountdownShowsInStatusAndHidesLaterAlarms) {
    addUps();
    ups->set(hidpath::kNeedReplacement, 1);
    ups->set(hidpath::kBatteryTest, 3);
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    int32_t code = 0;
    // Before any countdown, alarm 191 is set and 173 is not.
    block('3');
    EXPECT_TRUE(comm::XcpGetAlarm(191, 1, &code, connection.get()));
    EXPECT_FALSE(comm::XcpGetAlarm(173, 0, &code, connection.get()));

    // A 30 s UPS shutdown delay starts the countdown; it shows in the status word at offset 11 and
    // in outputTable[0], the whole-UPS row.
    ups->set(hidpath::kShutdownDelay, 30);
    nextPoll();
    const std::vector<uint8_t> status = block('3');
    ASSERT_EQ(status.size(), 19u);
    EXPECT_EQ(status[4], 0x67);
    EXPECT_EQ(u16(status, 11), 30);
    EXPECT_EQ(connection->outputTable[0].state, 3);
    EXPECT_EQ(connection->outputTable[0].shutdownCountdown, 30);
    EXPECT_TRUE(comm::XcpGetAlarm(173, 1, &code, connection.get()));
    EXPECT_FALSE(comm::XcpGetAlarm(191, 0, &code, connection.get()));
    EXPECT_EQ(code, comm::XCPERR_NOERROR);
}

TEST_F(HidLinkTest, ConfigurationAndLimitBlocksCarryTheIdentity) {
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    // The 80-byte configuration block; the two identity strings fill 16-byte fields at offsets 48
    // and 64, the second padded with spaces.
    const std::vector<uint8_t> config = block('6');
    ASSERT_EQ(config.size(), 80u);
    EXPECT_EQ(u16(config, 0), 470);
    EXPECT_EQ(u16(config, 8), 230);
    EXPECT_EQ(u16(config, 10), 50);
    EXPECT_EQ(u16(config, 16), 0xFCFF);
    EXPECT_EQ(config[26], 1);  // battery count when the UPS has no item for it
    EXPECT_EQ(config[46], 14);
    EXPECT_EQ(std::string(config.begin() + 48, config.begin() + 64), "Smart-UPS 1500 R");
    EXPECT_EQ(std::string(config.begin() + 64, config.begin() + 80), "QV1500RT0042    ");

    // Block '<' is 32 bytes; its offsets 0 and 2 repeat the 230 and 50 found at offsets 8 and 10
    // of the configuration block.
    const std::vector<uint8_t> limits = block('<');
    ASSERT_EQ(limits.size(), 32u);
    EXPECT_EQ(u16(limits, 0), 230);
    EXPECT_EQ(u16(limits, 2), 50);
    EXPECT_EQ(u16(limits, 4), 19);  // 980 W / 50
    EXPECT_EQ(u16(limits, 6), 0x4430);
    EXPECT_EQ(limits[16], 2);  // low-runtime warning without an item
    EXPECT_EQ(limits[17], 1);  // horn setting 2 reads one less
    EXPECT_EQ(u16(limits, 18), 196);
    EXPECT_EQ(u16(limits, 20), 253);
    EXPECT_EQ(limits[31], 0);  // no limit items
}

TEST_F(HidLinkTest, CommandListFollowsWhatTheUpsHas) {
    addDevice(summaryUps([](HidDescriptorBuilder&) {}));
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    std::vector<uint8_t> list = block(0x40);
    // The first byte counts the commands after the 1: ten up to 'C' plus the four after it.
    const std::vector<uint8_t> always = {10 + 4, 1, '1', '3', '4', '5', '6', ';', '<', '?', 0x40, 'C', 0x95, 0x97, 0xA0, 0xCF};
    EXPECT_EQ(list, always);

    connection.reset();
    // The full standard UPS on a bus of its own adds nine commands, 23 in all; 0xA0 comes before
    // 0x9A, so the list is not sorted by value.
    sim::FakeHidBus fullBus;
    fullBus.add(sim::MakeStandardHidUps(clock));
    connection = comm::XcpCreateConnection(clock);
    connection->hidDevices = &fullBus;
    ASSERT_EQ(comm::XcpConnect(comm::XCP_TYPE_HID, "HID", nullptr, 0, 0, 1, connection.get()), 0);
    list = block(0x40);
    const std::vector<uint8_t> all = {23, 1, '1', '3', '4', '5', '6', ';', '<', '?', 0x40, 'C', 'A', 0x88, 0x89,
                                      0x8A, 0x8B, 0x91, 0x93, 0x95, 0x97, 0xA0, 0x9A, 0xB1, 0xCF};
    EXPECT_EQ(list, all);
    EXPECT_EQ(comm::XcpGetOutletCount(nullptr, connection.get()), 1u);
}

TEST_F(HidLinkTest, OutletBlockAndOutletCountdowns) {
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    std::vector<uint8_t> outlets = block('A');
    ASSERT_EQ(outlets.size(), 8u);
    EXPECT_EQ(outlets[0], 1);
    EXPECT_EQ(outlets[1], 6);
    EXPECT_EQ(outlets[2], 1);
    EXPECT_EQ(outlets[3], 1);  // on, nothing pending
    // 0xFFFF in the countdown word goes with nothing pending.
    EXPECT_EQ(u16(outlets, 4), 0xFFFF);

    // The block's countdown word takes the FFFF:5D value 90, while outputTable[1] takes the 20 s
    // DelayBeforeShutdown.
    ups->set(hidpath::outlet(1, "DelayBeforeShutdown"), 20);
    ups->set(hidpath::outlet(1, "FFFF:5D"), 90);
    nextPoll();
    outlets = block('A');
    EXPECT_EQ(outlets[3], 3);
    EXPECT_EQ(u16(outlets, 4), 90);
    EXPECT_EQ(connection->outputTable[1].shutdownCountdown, 20);
    int32_t code = 0;
    EXPECT_EQ(comm::XcpGetOutletState(1, 1, &code, connection.get()), comm::XCP_OUTLET_OFF_PENDING);

    // Clearing the outlet's SwitchOnOff turns the pending state into off.
    ups->set(hidpath::outlet(1, "PresentStatus.SwitchOnOff"), 0);
    nextPoll();
    EXPECT_EQ(comm::XcpGetOutletState(1, 1, &code, connection.get()), comm::XCP_OUTLET_OFF);
    // A UPS without outlets has no outlet block.
    connection.reset();
    sim::FakeHidBus plainBus;
    // summaryUps without extras has no outlet collection.
    plainBus.add(std::make_shared<sim::FakeHidUps>(clock, sim::FakeHidIdentity(), summaryUps([](HidDescriptorBuilder&) {})));
    connection = comm::XcpCreateConnection(clock);
    connection->hidDevices = &plainBus;
    ASSERT_EQ(comm::XcpConnect(comm::XCP_TYPE_HID, "HID", nullptr, 0, 0, 1, connection.get()), 0);
    block('A', {}, &code);
    EXPECT_EQ(code, comm::XCPERR_BLOCKNOTSUPPORTED);
}

}  // namespace hid_blocks_test
