// XCP control commands carried out as feature writes on a fake HID UPS: which
// values are written, in which order, with which pauses, and what the
// acknowledge says.

#include <gtest/gtest.h>

#include <string>

#include "hid_test_fixture.h"

namespace {

using commtest::HidLinkTest;
using sim::FakeHidWrite;
namespace hidpath = sim::hidpath;

// The writes as "path=value", in order.
std::vector<std::string> written(const std::vector<FakeHidWrite>& writes) {
    // Drops the write times so order and values compare as plain strings; tests check times
    // separately through atMs.
    std::vector<std::string> out;
    for (const FakeHidWrite& w : writes) {
        out.push_back(w.path + "=" + std::to_string(w.value));
    }
    return out;
}

// Copied into std::string so the cases below can append "=value" with +.
const std::string kShutdown = hidpath::kShutdownDelay;
const std::string kStartup = hidpath::kStartupDelay;

// open() builds the standard UPS with vendor id 0x0001 and the given outlet count and product,
// connects, then clears the writes so each test sees only what its command writes.
class HidCommandTest : public HidLinkTest {
protected:
    // A UPS of a vendor without rules of its own.
    void open(int outlets = 1, const char* product = "Office UPS 1000") {
        sim::StandardHidUpsOptions options;
        options.vendorId = 0x0001;
        options.product = product;
        options.outlets = outlets;
        addUps(options);
        ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
        // Connecting can already write items, as the vendor test at the end shows.
        ups->clearWrites();
    }
};

TEST_F(HidCommandTest, UpsOnAndOffCancelTheOtherDelayAndSwitchEveryOutput) {
    struct Case {
        uint8_t command;
        std::vector<std::string> writes;
    };
    // 0x89 first cancels the shutdown delay with -1 and then zeroes the startup delay, 0x8B does
    // the reverse, and both end by setting the outlet's delay to 11.
    const Case cases[] = {
        {0x89, {kShutdown + "=-1", kStartup + "=0", hidpath::outlet(1, "DelayBeforeStartup") + "=11"}},
        {0x8B, {kStartup + "=-1", kShutdown + "=0", hidpath::outlet(1, "DelayBeforeShutdown") + "=11"}},
    };
    open();
    for (const Case& c : cases) {
        // Cleared per case so the second command's writes are not mixed with the first's.
        ups->clearWrites();
        const int64_t start = clock.nowMs();
        int32_t code = 0;
        EXPECT_EQ(command(c.command, {}, nullptr, &code), comm::CDR_ACCEPTED);
        EXPECT_EQ(code, comm::XCPERR_NOERROR);
        const std::vector<FakeHidWrite> writes = ups->writes();
        EXPECT_EQ(written(writes), c.writes) << int(c.command);
        ASSERT_EQ(writes.size(), 3u);
        // Every write is followed by 300 ms; the restart flags this UPS
        // lacks cost nothing.
        EXPECT_EQ(writes[0].atMs, start);
        EXPECT_EQ(writes[1].atMs - writes[0].atMs, 300);
        EXPECT_EQ(writes[2].atMs - writes[1].atMs, 300);
    }
}

TEST_F(HidCommandTest, OnAPlainModelUpsOnOnlyWritesTheOnDelays) {
    // With this product name modelCode is 500, and 0x89 then skips the -1 write to the shutdown
    // delay.
    open(1, "KV500 Tower");
    ASSERT_EQ(device().identity.modelCode, 500);
    EXPECT_EQ(command(0x89, {}), comm::CDR_ACCEPTED);
    EXPECT_EQ(written(ups->writes()),
              (std::vector<std::string>{kStartup + "=0", hidpath::outlet(1, "DelayBeforeStartup") + "=11"}));
}

TEST_F(HidCommandTest, OffWithRestartOnTheWholeUps) {
    open();
    // Three parameters: seconds, then the output (255 is the whole UPS).
    EXPECT_EQ(command(0x8A, {30, 0, 255}), comm::CDR_ACCEPTED);
    // The startup delays go in before the shutdown delay: 40 for the UPS, 41 for outlet 1, then
    // 30.
    EXPECT_EQ(written(ups->writes()),
              (std::vector<std::string>{kStartup + "=40", hidpath::outlet(1, "DelayBeforeStartup") + "=41",
                                        kShutdown + "=30"}));
    int32_t code = 0;
    // Without parameters the same command is out of range; only the code is checked.
    command(0x8A, {}, nullptr, &code);
    EXPECT_EQ(code, comm::XCPERR_PARAMOUTOFRANGE);
}

TEST_F(HidCommandTest, OffWithRestartOnAPlainModelStartsAfterTheRestartDelay) {
    // No outlets here, and two parameter bytes suffice without the output byte.
    open(0, "KV500 Tower");
    EXPECT_EQ(command(0x8A, {30, 0}), comm::CDR_ACCEPTED);
    const std::vector<FakeHidWrite> writes = ups->writes();
    // No restart delay stored yet: 20 s after the shutdown.
    EXPECT_EQ(written(writes), (std::vector<std::string>{kShutdown + "=30", kStartup + "=50"}));
    ASSERT_EQ(writes.size(), 2u);
    // Here the two writes are 500 ms apart rather than 300.
    EXPECT_EQ(writes[1].atMs - writes[0].atMs, 500);
    // The countdown shows as a shutdown with restart.
    clock.advance(5000);
    const std::vector<uint8_t> status = block('3');
    ASSERT_EQ(status.size(), 19u);
    EXPECT_EQ(u16(status, 17), 30);
    EXPECT_EQ(status[4] & 0x10, 0x10);
}

TEST_F(HidCommandTest, RestartDelayForTheWholeUpsGoesToEveryOutlet) {
    // Output 0 in the second parameter byte stands for the whole UPS, and each of the three
    // outlets gets 30 plus its number.
    open(3);
    EXPECT_EQ(command(0x97, {2, 0, 30, 0}), comm::CDR_ACCEPTED);
    const std::vector<FakeHidWrite> writes = ups->writes();
    EXPECT_EQ(written(writes), (std::vector<std::string>{hidpath::outlet(1, "FFFF:5E") + "=31",
                                                         hidpath::outlet(2, "FFFF:5E") + "=32",
                                                         hidpath::outlet(3, "FFFF:5E") + "=33"}));
    ASSERT_EQ(writes.size(), 3u);
    // Only the first gap is checked, 1300 ms; the stored delay lands in the whole-UPS row and
    // outlet 3's row alike.
    EXPECT_EQ(writes[1].atMs - writes[0].atMs, 1300);
    EXPECT_EQ(connection->outputTable[0].restartDelay, 30);
    EXPECT_EQ(connection->outputTable[3].restartDelay, 30);
    // Anything but four parameter bytes is refused.
    int32_t code = 0;
    EXPECT_EQ(command(0x97, {2, 0, 30}, nullptr, &code), comm::CDR_PARAMINVALID);
    EXPECT_EQ(code, comm::XCPERR_PARAMINVALID);
}

TEST_F(HidCommandTest, ConfigurationQueriesAnswerInTheEchoedParameters) {
    open();
    std::vector<uint8_t> reply;
    // Sub-command 255 answers with the echoed 0x95 and 255 followed by 5, 6, 8, 62, 63 and 64,
    // among them the 6 and 8 used below.
    EXPECT_EQ(command(0x95, {255}, &reply), comm::CDR_ACCEPTED);
    EXPECT_EQ(reply, (std::vector<uint8_t>{0x95, 255, 5, 6, 8, 62, 63, 64}));
    // The horn: setting 0 is written as 1.
    EXPECT_EQ(command(0x95, {6, 0, 0}), comm::CDR_ACCEPTED);
    EXPECT_EQ(ups->value(hidpath::kAudibleAlarm), 1);
    // A value sub-command needs its four value bytes.
    int32_t code = 0;
    EXPECT_EQ(command(0x95, {8, 1}, nullptr, &code), comm::CDR_PARAMINVALID);
    // Outlet 1's remaining-capacity limit, read back in the third parameter.
    EXPECT_EQ(command(0x95, {226, 1}, &reply), comm::CDR_ACCEPTED);
    EXPECT_EQ(reply, (std::vector<uint8_t>{0x95, 226, 1, 10}));
    // open() made a single outlet, so outlet 2 is out of range.
    EXPECT_EQ(command(0x95, {226, 2}), comm::CDR_PARAMOUTOFRANGE);
}

TEST_F(HidCommandTest, BatteryTestAndSwitchOnControl) {
    open();
    // Fewer than three parameters start test 1.
    EXPECT_EQ(command(0xB1, {10, 30}), comm::CDR_ACCEPTED);
    EXPECT_EQ(written(ups->writes()), std::vector<std::string>{std::string(hidpath::kBatteryTest) + "=1"});
    EXPECT_EQ(command(0xB1, {0, 0, 4}), comm::CDR_PARAMINVALID);
    EXPECT_EQ(command(0x88, {}), comm::CDR_ACCEPTED);
    EXPECT_EQ(ups->value(hidpath::kSwitchOn), 1);
}

TEST_F(HidCommandTest, AlertSwitchReadsAndWrites) {
    open();
    std::vector<uint8_t> reply;
    // Sub-command 0 reads: the reply echoes it and appends the current value 2; sub-command 3
    // writes 1 to the alert switch and its reply ends in 3.
    EXPECT_EQ(command(0x9A, {0}, &reply, nullptr), comm::CDR_ACCEPTED);
    EXPECT_EQ(reply, (std::vector<uint8_t>{0x9A, 0, 2}));
    EXPECT_EQ(command(0x9A, {3}, &reply), comm::CDR_ACCEPTED);
    EXPECT_EQ(ups->value(hidpath::kAlertSwitch), 1);
    EXPECT_EQ(reply, (std::vector<uint8_t>{0x9A, 3, 3}));
    EXPECT_EQ(command(0x9A, {5}), comm::CDR_PARAMOUTOFRANGE);
}

TEST_F(HidCommandTest, AFailedWriteIsOutOfRange) {
    open();
    // With writes failing the 0x97 command answers out of range.
    ups->failWrites(true);
    int32_t code = 0;
    EXPECT_EQ(command(0x97, {1, 1, 10, 0}, nullptr, &code), comm::CDR_PARAMOUTOFRANGE);
    EXPECT_EQ(code, comm::XCPERR_PARAMOUTOFRANGE);
    // The stored off delay is kept even so.
    EXPECT_EQ(connection->outputTable[1].offDelay, 10);
}

TEST_F(HidCommandTest, ACommandTheUpsCannotCarryOutIsNotImplemented) {
    // Only a voltage field with default shape members, so the UPS has no delay items for 0x89 to
    // write.
    sim::HidDescriptorBuilder b;
    b.application("UPS", 0x84, 0x04);
    sim::HidFieldShape voltage;
    voltage.usage = 0x30;
    b.collection("PowerSummary", 0x84, 0x24).field("Voltage", voltage).end();
    b.end();
    addDevice(b);
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    int32_t code = 0;
    EXPECT_EQ(command(0x89, {}, nullptr, &code), comm::CDR_NOTIMPLEMENTED);
    EXPECT_EQ(code, comm::XCPERR_CTRLCMDNOTSUPPORTED);
}

TEST_F(HidCommandTest, OnDelayInTenthsOfSecondsGetsTenTimesTheSeconds) {
    sim::HidDescriptorBuilder b;
    b.application("UPS", 0x84, 0x04);
    b.collection("PowerSummary", 0x84, 0x24);
    sim::HidFieldShape startup;
    startup.usage = 0x56;
    startup.reportId = 5;
    // A 24-bit delay whose unit exponent of -1 makes it count tenths of seconds, starting at -1.
    startup.bits = 24;
    startup.logicalMin = -1;
    startup.logicalMax = 0x7FFFFF;
    startup.unit = sim::kHidSecond;
    startup.unitExponent = -1;
    startup.value = -1;
    b.field("DelayBeforeStartup", startup);
    b.end();
    b.end();
    addDevice(b);
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    // On after two minutes.
    EXPECT_EQ(command(0x91, {2, 0}), comm::CDR_ACCEPTED);
    // Two minutes are 120 s, written as 1200 tenths.
    EXPECT_EQ(written(ups->writes()), std::vector<std::string>{kStartup + "=1200"});
}

TEST_F(HidLinkTest, Vendor051DWritesItsShutdownDelayFirst) {
    // Unlike open(), the writes made while connecting are kept and checked first.
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    // Configuration sets the vendor's down time.
    EXPECT_EQ(written(ups->writes()), std::vector<std::string>{std::string(hidpath::kVendorDownTime) + "=20"});
    ups->clearWrites();

    // 0x93 with {1, 0} gives an off delay of 60: the vendor shutdown delay gets 60 250 ms before
    // the shutdown delay, then 71, the value outlet 1's DelayBeforeShutdown also gets.
    EXPECT_EQ(command(0x93, {1, 0}), comm::CDR_ACCEPTED);
    const std::vector<FakeHidWrite> delay = ups->writesOf(hidpath::kVendorShutdownDelay);
    const std::vector<FakeHidWrite> off = ups->writesOf(kShutdown);
    // Before every off delay, the outlet's too.
    ASSERT_EQ(delay.size(), 2u);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(delay[0].value, 60);
    EXPECT_EQ(off[0].value, 60);
    EXPECT_EQ(off[0].atMs - delay[0].atMs, 250);
    EXPECT_EQ(delay[1].value, 71);
    EXPECT_EQ(ups->writesOf(hidpath::outlet(1, "DelayBeforeShutdown")).at(0).value, 71);
    // The countdown shows in the status the XCP side reads next.
    clock.advance(5000);
    // Five seconds of fake time have passed, yet the status word at offset 11 reads 60.
    const std::vector<uint8_t> status = block('3');
    ASSERT_EQ(status.size(), 19u);
    EXPECT_EQ(u16(status, 11), 60);
}

}  // namespace
