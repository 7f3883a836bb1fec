// Where a UPS reached over the SHUT serial link is treated otherwise than a
// USB HID one with the same reports: the device is set up as the SHUT link
// sets it up (its own items, roles and maps), then driven through the HID
// emulation it shares, and compared with the same UPS under the USB rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/hid/hid_blocks.h"
#include "comm/hid/hid_commands.h"
#include "comm/hid/hid_identify.h"
#include "comm/shut/shut_items.h"
#include "hid_test_fixture.h"

namespace shut_rules_test {

using sim::HidDescriptorBuilder;
using sim::HidFieldShape;
namespace hidpath = sim::hidpath;

// The usage pages used by the fake descriptors' items.
constexpr uint16_t kPower = 0x84;
constexpr uint16_t kBattery = 0x85;
constexpr uint16_t kSerialVendor = 0x0463;
// The model code that setUp writes over the one identification found.
constexpr uint16_t kPlainModel = 500;

// Builds a field with logical range 0 to 2^bits − 1: 16 bits give 65535 and 24 bits give 16777215.
// Every call here uses fewer than 32 bits.
HidFieldShape value(uint8_t report, uint16_t page, uint16_t usage, int64_t initial, uint8_t bits = 16) {
    HidFieldShape shape;
    shape.page = page;
    shape.usage = usage;
    shape.reportId = report;
    shape.bits = bits;
    shape.logicalMax = static_cast<int32_t>((1u << bits) - 1);
    shape.value = initial;
    return shape;
}

// A one-bit field whose logical maximum is 1.
HidFieldShape flag(uint8_t report, uint16_t page, uint16_t usage, int64_t initial) {
    HidFieldShape shape = value(report, page, usage, initial, 1);
    shape.logicalMax = 1;
    return shape;
}

class ShutRulesTest : public commtest::HidLinkTest {
protected:
    // The standard UPS as the serial makers build it.
    void addSerialUps() {
        sim::StandardHidUpsOptions options;
        options.vendorId = kSerialVendor;
        options.productId = 0xFFFF;
        options.outlets = 1;
        addUps(options);
    }

    // Connected, then (serial) set up with the SHUT items and rules;
    // model, when given, is the model code identification found.
    void setUp(bool serial, uint16_t model = 0) {
        // Order matters here. Items and roles are resolved onto the device before HidIdentify, so
        // identification already sees the serial setup. The model code is forced only after that,
        // and the block list is then built from the result.
        ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
        comm::HidDevice& d = device();
        if (serial) {
            d.serialLink = true;
            // refs collects the resolved items and stays in the fixture for ShutAssignRoles and
            // later cases.
            comm::ShutResolveItems(d, refs);
            comm::ShutAssignRoles(d, refs);
        }
        ASSERT_EQ(comm::HidIdentify(*connection, d), comm::XCPERR_NOERROR);
        if (model != 0) {
            d.identity.modelCode = model;
        }
        ASSERT_EQ(comm::HidBuildBlockList(*connection, d), comm::XCPERR_NOERROR);
    }

    // Closes the connection and forgets the device, for the next case.
    void disconnect() {
        // Dropping the connection and replacing the bus lets the next loop pass add a UPS from
        // scratch.
        connection.reset();
        bus = sim::FakeHidBus();
    }

    // The values written to a field since the last clear.
    std::vector<int64_t> written(const std::string& path) const {
        std::vector<int64_t> values;
        // Values are kept in write order, so a test sees both whether a field was written and how
        // often.
        for (const sim::FakeHidWrite& w : ups->writesOf(path)) {
            values.push_back(w.value);
        }
        return values;
    }

    comm::ShutItemRefs refs;
};

TEST_F(ShutRulesTest, AnOrderedOffOfAModel500CancelsTheOnDelayOverTheSerialLinkOnly) {
    const struct {
        const char* name;
        bool serial;
        std::vector<int64_t> onDelay;
    } cases[] = {
        // Over USB a model 500 keeps its on delay: it may restart the load.
        {"usb", false, {}},
        {"serial", true, {-1}},
    };
    // Command 0x8B writes 0 to the shutdown delay on both links. Only over the serial link does it
    // also write -1 to the startup delay.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addSerialUps();
        setUp(c.serial, kPlainModel);
        // Writes made during setup are discarded.
        ups->clearWrites();
        EXPECT_EQ(command(0x8B, {}), comm::CDR_ACCEPTED);
        EXPECT_EQ(written(hidpath::kStartupDelay), c.onDelay);
        EXPECT_EQ(written(hidpath::kShutdownDelay), (std::vector<int64_t>{0}));
        disconnect();
    }
}

TEST_F(ShutRulesTest, AModel500KeepsItsTemperatureMeterOverTheSerialLink) {
    // An index into meterMap. A nonzero entry means the meter is offered.
    constexpr uint16_t kTemperatureMeter = 63;
    const struct {
        const char* name;
        bool serial;
        bool offered;
    } cases[] = {
        {"usb", false, false},
        {"serial", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addSerialUps();
        setUp(c.serial, kPlainModel);
        // Confirms the index is in range before it is read.
        ASSERT_GT(device().meterMap.size(), kTemperatureMeter);
        EXPECT_EQ(device().meterMap[kTemperatureMeter] != 0, c.offered);
        disconnect();
    }
}

TEST_F(ShutRulesTest, AnEnergyMeterIsReportedAsTheUpsCountsIt) {
    constexpr uint16_t kEnergyMeter = 136;
    // 7,200,000 watt-seconds divided by 3,600,000 is 2 kWh, the USB expectation. Over serial the
    // raw count is reported.
    constexpr int64_t kWattSeconds = 7200000;
    const struct {
        const char* name;
        bool serial;
        float value;
    } cases[] = {
        {"usb, in kilowatt-hours", false, 2.0f},
        {"serial, unconverted", true, static_cast<float>(kWattSeconds)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HidDescriptorBuilder b;
        b.application("UPS", kPower, 0x04);
        b.collection("PowerSummary", kPower, 0x24);
        b.field("Voltage", value(1, kPower, 0x30, 27));
        b.end();
        b.collection("FFFF:04", 0xFFFF, 0x04);
        b.collection("Output", kPower, 0x1C);
        b.collection("FFFF:03", 0xFFFF, 0x03, 1);
        // The energy count is a 24-bit field in report 6 on page 0xFFFF, nested inside the output
        // collection.
        b.field("FFFF:7C", value(6, 0xFFFF, 0x7C, kWattSeconds, 24));
        b.end();
        b.end();
        b.end();
        b.end();
        addDevice(b, kSerialVendor, "Test UPS");
        setUp(c.serial);
        // index starts past the end, so a missing meter fails the assert. The loop keeps the last
        // slot whose meter matches.
        size_t index = device().slots.meters.size();
        for (size_t i = 0; i < device().slots.meters.size(); ++i) {
            index = device().slots.meters[i].meter == kEnergyMeter ? i : index;
        }
        ASSERT_LT(index, device().slots.meters.size()) << "no energy meter";
        // Block '4' holds one 4-byte float per meter slot, so the slot's value sits at byte 4 ×
        // index.
        const std::vector<uint8_t> meters = block('4');
        EXPECT_FLOAT_EQ(f32(meters, 4 * index), c.value);
        disconnect();
    }
}

TEST_F(ShutRulesTest, ARestartDelayStartsTheOutputTwentySecondsAfterTheOff) {
    addSerialUps();
    setUp(true);
    // The stored delay is filled with 90, yet the startup delay written is 50, the requested 30
    // plus 20 seconds. This shows the serial path ignores the stored value.
    device().identity.storedRestartDelay.fill(90);  // not used over the serial link
    ups->clearWrites();
    uint8_t result = 0;
    // HidSetDelay reports through result, which is checked next.
    comm::HidSetDelay(*connection, device(), comm::HID_SET_RESTART_DELAY, 30, 0, result);
    EXPECT_EQ(result, comm::CDR_ACCEPTED);
    EXPECT_EQ(written(hidpath::kShutdownDelay), (std::vector<int64_t>{30}));
    EXPECT_EQ(written(hidpath::kStartupDelay), (std::vector<int64_t>{50}));
}

TEST_F(ShutRulesTest, AnOutletHasNoSettingsBeyondItsDelays) {
    addSerialUps();
    setUp(true);
    uint8_t result = 0;
    comm::HidSetDelay(*connection, device(), comm::HID_SET_AUTO_RESTART, 1, 1, result);
    // Over the serial link the auto-restart setting on an outlet is refused with CDR_BUSY.
    EXPECT_EQ(result, comm::CDR_BUSY);
}

TEST_F(ShutRulesTest, CommandsPauseAsTheSerialUpsNeeds) {
    // Virtual time from the command to its first write.
    const struct {
        // usbMs and serialMs are the expected virtual milliseconds from the command to its first
        // HID write. Serial waits 100 ms after off-with-restart's parameters and 1000 ms before
        // the alarm and alert switches. The outlet setting waits 100 ms only over USB.
        const char* name;
        uint8_t command;
        std::vector<uint8_t> params;
        int64_t usbMs;
        int64_t serialMs;
    } cases[] = {
        {"off with restart, after its parameters", 0x8A, {30, 0}, 0, 100},
        {"outlet off setting, no pause", 0x97, {1, 1, 30, 0}, 100, 0},
        {"outlet on after a delay, no pause", 0x97, {4, 1, 30, 0}, 100, 0},
        {"audible alarm, before", 0x95, {6, 1}, 0, 1000},
        {"alert switch, before", 0x9A, {3}, 0, 1000},
    };
    for (const auto& c : cases) {
        for (bool serial : {false, true}) {
            // Each case runs on both links, each time with a fresh UPS.
            SCOPED_TRACE(std::string(c.name) + (serial ? " (serial)" : " (usb)"));
            addSerialUps();
            setUp(serial);
            ups->clearWrites();
            // Virtual time makes the measured pauses exact.
            const int64_t start = clock.nowMs();
            command(c.command, c.params);
            const std::vector<sim::FakeHidWrite> writes = ups->writes();
            ASSERT_FALSE(writes.empty());
            EXPECT_EQ(writes.front().atMs - start, serial ? c.serialMs : c.usbMs);
            disconnect();
        }
    }
}

// A UPS with a power summary and the status flags the maps differ on.
HidDescriptorBuilder flagsUps(bool withTest) {
    // The below-limit flag sits in report 2 of the power summary, the overload flag in report 3 of
    // the converter's input, and the test item in report 4 only when withTest is set.
    HidDescriptorBuilder b;
    b.application("UPS", kPower, 0x04);
    b.collection("PowerSummary", kPower, 0x24);
    b.field("Voltage", value(1, kPower, 0x30, 27));
    b.field("RemainingCapacity", value(1, kBattery, 0x66, 90, 8));
    b.collection("PresentStatus", kPower, 0x02);
    b.field("BelowRemainingCapacityLimit", flag(2, kBattery, 0x42, 1));
    b.end();
    b.end();
    b.collection("PowerConverter", kPower, 0x16);
    b.collection("Input", kPower, 0x1A, 2);
    b.collection("PresentStatus", kPower, 0x02);
    b.field("Overload", flag(3, kPower, 0x65, 1));
    b.end();
    b.end();
    b.end();
    if (withTest) {
        b.collection("BatterySystem", kPower, 0x10);
        b.collection("Battery", kPower, 0x12);
        b.field("Test", value(4, kPower, 0x58, 0, 8));
        b.end();
        b.end();
    }
    b.end();
    return b;
}

TEST_F(ShutRulesTest, AlarmsComeFromTheSerialMapWithItsSeverities) {
    addDevice(flagsUps(false), kSerialVendor, "Test UPS");
    setUp(true);
    const comm::HidAlarmEntry* low = nullptr;
    const comm::HidAlarmEntry* inputOverload = nullptr;
    // The loop keeps the last entry for each alarm number.
    for (const comm::HidAlarmEntry& a : device().slots.alarms) {
        low = a.alarm == 56 ? &a : low;
        inputOverload = a.alarm == 325 ? &a : inputOverload;
    }
    ASSERT_NE(low, nullptr);
    ASSERT_NE(inputOverload, nullptr);
    // Over serial, input overload carries code 16, which must also appear in alarm block '5'.
    EXPECT_EQ(inputOverload->code, 16);
    const comm::HidReportItem* item = device().itemAt(low->item);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->usage, 0x42u);  // the power summary's below-limit flag
    const std::vector<uint8_t> alarms = block('5');
    ASSERT_FALSE(alarms.empty());
    EXPECT_NE(std::find(alarms.begin(), alarms.end(), 16), alarms.end());
}

// The battery test as a console orders it: the command is offered only by a
// UPS with a test item, and then it writes the test value there.
TEST_F(ShutRulesTest, ABatteryTestIsOfferedOnlyWithATestItemAndWritesIt) {
    const struct {
        const char* name;
        bool serial;
        bool withTest;
        uint8_t result;
        std::vector<int64_t> written;
    } cases[] = {
        {"usb with a test item", false, true, comm::CDR_ACCEPTED, {1}},
        {"serial with a test item", true, true, comm::CDR_ACCEPTED, {1}},
        {"usb without", false, false, comm::CDR_NOTIMPLEMENTED, {}},
        {"serial without", true, false, comm::CDR_NOTIMPLEMENTED, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addDevice(flagsUps(c.withTest), kSerialVendor, "Test UPS");
        setUp(c.serial);
        // With a test item, command 0xB1 with parameters 0, 0, 1 writes 1 to it on both links.
        // Without one it returns CDR_NOTIMPLEMENTED and writes nothing.
        EXPECT_EQ(command(0xB1, {0, 0, 1}), c.result);
        EXPECT_EQ(written(hidpath::kBatteryTest), c.written);
        disconnect();
    }
}

TEST_F(ShutRulesTest, NoRatingFromTheProductTextAndNoBatteryClassing) {
    const struct {
        const char* name;
        bool serial;
        uint32_t va;
        float batteryVolts;
    } cases[] = {
        {"usb", false, 1000, 26.0f},
        {"serial", true, 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The product text ends in 1000. Over USB that gives a 1000 VA rating and 26 V nominal
        // battery, while over serial both stay 0.
        addDevice(flagsUps(true), kSerialVendor, "Test UPS 1000");
        setUp(c.serial);
        EXPECT_EQ(device().identity.vaRating, c.va);
        EXPECT_FLOAT_EQ(device().identity.nominalBatteryVolts, c.batteryVolts);
        disconnect();
    }
}

// A UPS with a bypass input (its "used" flag), the switch-on control, and
// one outlet that can be switched but reports no on/off state.
HidDescriptorBuilder bypassUps(int64_t used, int64_t switchedOn) {
    HidDescriptorBuilder b;
    b.application("UPS", kPower, 0x04);
    b.collection("PowerSummary", kPower, 0x24);
    b.field("Voltage", value(1, kPower, 0x30, 27));
    b.collection("PresentStatus", kPower, 0x02);
    b.field("ACPresent", flag(2, kBattery, 0xD0, 1));
    b.end();
    b.end();
    b.collection("PowerConverter", kPower, 0x16);
    b.collection("Input", kPower, 0x1A, 2);
    // switchedOn feeds the input's switch-on control and used feeds its Used flag. The outlet has
    // only a Switchable item.
    b.field("SwitchOnControl", value(3, kPower, 0x50, switchedOn, 8));
    b.collection("PresentStatus", kPower, 0x02);
    b.field("Used", flag(4, kPower, 0x6D, used));
    b.end();
    b.end();
    b.end();
    b.collection("OutletSystem", kPower, 0x18);
    b.collection("Outlet", kPower, 0x20, 2);
    b.collection("PresentStatus", kPower, 0x02);
    b.field("Switchable", value(5, kPower, 0x6C, 1, 8));
    b.end();
    b.end();
    b.end();
    b.end();
    return b;
}

TEST_F(ShutRulesTest, StatusOfTheBypassAndOfAnOutletWithoutOnOffState) {
    const struct {
        // With the switch-on control set, byte 0 gains 0x04 (0x64 against 0x60) on both links.
        // Over serial, byte 3 also gains 0x04 beside 0x40, and the outlet reports 2 in byte 1 and
        // 4 in byte 3, where USB reports 0.
        const char* name;
        bool serial;
        int64_t used;
        int64_t switchedOn;
        uint8_t d0;
        uint8_t d3Bypass;
        uint8_t outletD1;
        uint8_t outletD3;
    } cases[] = {
        {"usb, bypass switched on", false, 1, 1, 0x64, 0x40, 0, 0},
        {"serial, bypass switched on", true, 1, 1, 0x64, 0x44, 2, 4},
        {"usb, on bypass", false, 1, 0, 0x60, 0x40, 0, 0},
        {"serial, on bypass", true, 1, 0, 0x60, 0x44, 2, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addDevice(bypassUps(c.used, c.switchedOn), kSerialVendor, "Test UPS");
        setUp(c.serial);
        const std::vector<uint8_t> whole = block('3');
        ASSERT_GE(whole.size(), 4u);
        EXPECT_EQ(whole[0], c.d0);
        EXPECT_EQ(whole[3] & 0x44, c.d3Bypass);
        // Block '3' with parameter 1 is the outlet's status.
        const std::vector<uint8_t> outlet = block('3', {1});
        ASSERT_GE(outlet.size(), 4u);
        // The outlet's byte 0 is 0x50 on both links.
        EXPECT_EQ(outlet[0], 0x50);
        EXPECT_EQ(outlet[1], c.outletD1);
        EXPECT_EQ(outlet[3], c.outletD3);
        disconnect();
    }
}

TEST_F(ShutRulesTest, ACapacityLimitThatCannotBeWrittenIsOutOfRange) {
    const struct {
        const char* name;
        bool serial;
        uint8_t result;
    } cases[] = {
        {"usb", false, comm::CDR_PARAMINVALID},
        {"serial", true, comm::CDR_PARAMOUTOFRANGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addSerialUps();
        setUp(c.serial);
        // With every write failing the limit cannot be set. The two links differ only in the
        // result code and in the time taken.
        ups->failWrites(true);
        const int64_t start = clock.nowMs();
        EXPECT_EQ(command(0x95, {227, 1, 20, 0, 0, 0}), c.result);
        // Serial UPSs are given a second before and after the write.
        EXPECT_EQ(clock.nowMs() - start, c.serial ? 2000 : 0);
        disconnect();
    }
}

}  // namespace shut_rules_test
