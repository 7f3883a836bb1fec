// The UPScode II driver: its reply formats, and the driver against sim's
// UPScode II device on a fake line (or behind the fake USB driver), with a
// UPS played by the test for replies that device does not give.

#include "comm/drivers/upscode_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm/drivers/upscode_reply.h"
#include "fake_xcp_ups.h"
#include "legacy_sim_fixture.h"
#include "platform/clock.h"
#include "platform/fake_serial_line.h"
#include "sim/bytes.h"

using namespace comm;
using commtest::Bytes;

namespace upscode_driver_test {

// Fixed start in wall-clock seconds for every virtual clock here. The host's last test times are
// set from it as well.
constexpr int64_t kStart = 1700000000;

// Splits raw reply text into its lines with the driver's own splitter, so the parser tests get the
// same input as replies read from a line.
std::vector<std::string> Lines(const std::string& text) {
    return UpsCodeReplyLines(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Accepted values are seven characters long, with the point third from the end. Four digits, or a
// minus and three digits, come first and two digits follow. Example: "-012.50" gives -1250.
// "-12.500" has the right length but the point in the wrong place, so it is rejected.
TEST(UpsCodeReply, ValuesAreHundredthsAndMayBeNegative) {
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0230.00", true, 23000}, {"-012.50", true, -1250}, {"0000.01", true, 1},   {"9999.99", true, 999999},
        {"230.00", false, 0},     {"0230,00", false, 0},    {"02a0.00", false, 0}, {"-12.500", false, 0},
        {"0230.0x", false, 0},    {"", false, 0},
    };
    for (const auto& c : cases) {
        int32_t value = 0;
        // The value is checked only when parsing succeeds. A rejected text says nothing about what
        // the output variable holds.
        EXPECT_EQ(ParseUpsCodeValue(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// A reply is accepted only as a whole list. Each accepted four-capital name marks its rows. A
// single bad line, or a list without UPCL, marks nothing.
TEST(UpsCodeReply, CommandListMarksRowsOrIsRefusedWhole) {
    std::array<bool, upscode_row::kCount> rows{};
    ASSERT_TRUE(ParseUpsCodeCommandList(Lines("UPCL\r\nUPDS\r\nUPSD\r\nUPLC\r\n"), rows));
    for (size_t row = 0; row < rows.size(); ++row) {
        // The four names in the list mark rows 0, 3, 12, 16 and 17. Every other row must stay
        // false.
        const bool expected = row == 0 || row == 3 || row == 12 || row == 16 || row == 17;
        EXPECT_EQ(rows[row], expected) << row;
    }
    const struct {
        const char* what;
        std::string reply;
    } refused[] = {
        {"a five-character line", "UPCL\r\nUPDSX\r\n"},
        {"a lower-case line", "UPCL\r\nupds\r\n"},
        {"without UPCL itself", "UPDS\r\nUPSD\r\n"},
    };
    for (const auto& c : refused) {
        std::array<bool, upscode_row::kCount> none{};
        EXPECT_FALSE(ParseUpsCodeCommandList(Lines(c.reply), none)) << c.what;
        // Each refused list must leave no row marked at all, not even the rows of its valid lines.
        EXPECT_EQ(std::count(none.begin(), none.end(), true), 0) << c.what;
    }
}

TEST(UpsCodeReply, ValueListsCheckEveryNameAndValue) {
    std::vector<UpsCodePair> pairs;
    // Three name and value pairs: MOUL1 with a number, STAT with a two-letter status, BTIME with a
    // number.
    EXPECT_TRUE(ParseUpsCodeStatus(Lines("MOUL1\r\n0230.00\r\nSTAT\r\nBY\r\nBTIME\r\n0012.00\r\n"), pairs));
    EXPECT_EQ(pairs.size(), 3u);
    const char* malformed[] = {
        "MOUL1\r\n230.00\r\n",     // short value
        "STAT\r\nBYE\r\n",         // status value of 3
        "XOUL1\r\n0230.00\r\n",    // unknown kind of name
        "MOUL1\r\n0230.00\r\nSTAT\r\n",  // a name without its value
        "",
    };
    for (const char* reply : malformed) {
        // The same vector is reused each time, and it still holds three pairs from the first
        // parse. Each failure must leave it empty.
        EXPECT_FALSE(ParseUpsCodeStatus(Lines(reply), pairs)) << reply;
        EXPECT_TRUE(pairs.empty());
    }
    // The nominal parser accepts NO names and rejects ST status names. The status parser, in turn,
    // accepts MO and ST names.
    EXPECT_TRUE(ParseUpsCodeNominals(Lines("NOUNN\r\n0230.00\r\n"), pairs));
    EXPECT_FALSE(ParseUpsCodeNominals(Lines("STAT\r\nOK\r\n"), pairs));
}

TEST(UpsCodeReply, AlarmCodesTakeTheFirstMatch) {
    EXPECT_EQ(UpsCodeAlarmFor("BY"), 14);
    // Only the first two characters are compared, so "BYPASS" maps like "BY". An unknown or too
    // short code gives 0.
    EXPECT_EQ(UpsCodeAlarmFor("BYPASS"), 14);  // two characters decide
    EXPECT_EQ(UpsCodeAlarmFor("DO"), 11);
    EXPECT_EQ(UpsCodeAlarmFor("VE"), 50);
    EXPECT_EQ(UpsCodeAlarmFor("00"), 0);
    EXPECT_EQ(UpsCodeAlarmFor("B"), 0);
}

TEST(UpsCodeReply, BinaryFramesAreBoundedByWhatTheyAnnounce) {
    // Worked frame: type 0x80, subtype 4, length 3, data 0 0 60. The checksum is the byte sum
    // 0x80+4+3+60 = 0xC3.
    const Bytes frame = BuildUpsCodeBinary(0x80, 4, {0, 0, 60});
    EXPECT_EQ(frame, (Bytes{0x80, 4, 3, 0, 0, 60, static_cast<uint8_t>(0x80 + 4 + 3 + 60)}));
    // Eight data bytes with type 0x81 give an empty frame instead of a longer one.
    EXPECT_TRUE(BuildUpsCodeBinary(0x81, 1, Bytes(8, 0)).empty());
    UpsCodeBinaryReply reply;
    EXPECT_TRUE(ParseUpsCodeBinary(frame.data(), frame.size(), reply));
    EXPECT_EQ(reply.data, (Bytes{0, 0, 60}));
    Bytes announcesMore = frame;
    // A length byte of 200 with only three data bytes present is rejected. The parser never reads
    // past the given size.
    announcesMore[2] = 200;
    EXPECT_FALSE(ParseUpsCodeBinary(announcesMore.data(), announcesMore.size(), reply));
    // Two bytes are fewer than the header needs, so parsing fails.
    EXPECT_FALSE(ParseUpsCodeBinary(frame.data(), 2, reply));
    Bytes badSum = frame;
    badSum.back() ^= 1;
    EXPECT_FALSE(ParseUpsCodeBinary(badSum.data(), badSum.size(), reply));
}

TEST(UpsCodeReply, PowerCodesAreTenCapitals) {
    EXPECT_EQ(BuildUpsCodeCommand(upscode_row::kPowerDown, 0, 0, "ABCDEFGHIJ"), "UPPD\rABCDEFGHIJ\r");
    // A code with a carriage return gives empty text. This means no second command line can ride
    // inside the code.
    EXPECT_EQ(BuildUpsCodeCommand(upscode_row::kPowerDown, 0, 0, "ABCDE\rUPPU"), "");
    EXPECT_EQ(BuildUpsCodeCommand(upscode_row::kShutdownDelay, 1200, 0, ""), "UPSD\r1200\r");
    // Delays are zero-padded to three digits: 5 becomes "005", while 1200 stays four digits.
    EXPECT_EQ(BuildUpsCodeCommand(upscode_row::kShutdownDelay, 5, 0, ""), "UPSD\r005\r");
    // The segment is written with two digits and the time with five, after C and T: segment 2 and
    // time 15 give "C02T00015".
    EXPECT_EQ(BuildUpsCodeCommand(upscode_row::kSegmentSwitch, 2, 15, ""), "UPLC\rC02T00015\r");
}

// The driver on sim's UPScode II device.
class UpsCodeTest : public ::testing::Test {
protected:
    // The last system and battery test times lie 1000 s before the start. This keeps the
    // one-minute guard from blocking the first test a test starts.
    void SetUp() override {
        host.link.deviceName = "/dev/ttyFAKE0";
        host.systemTestTime = kStart - 1000;
        host.batteryTestTime = kStart - 1000;
        settings.upsClass = 2;
        config.protocol = sim::SimProtocol::UpsCode;
        config.baud = 1200;
    }

    // Built lazily on the first call, so a test can change config, settings, oemName,
    // substitutions or powerCodes first. The simulator comes first because the fake USB driver
    // wraps it, and the USB link wraps that driver.
    UpsCode& driver() {
        if (!ups) {
            ups = std::make_unique<commtest::SimOnLine>(config, clock);
            usbDriver = std::make_unique<commtest::SimVendorUsbDriver>(ups->simulator, clock);
            usb = std::make_unique<VendorUsbLink>(*usbDriver, clock);
            UpsCodeOptions options;
            options.serialOpener = ups->opener();
            options.oemName = oemName;
            options.partNumberSubstitutions = substitutions;
            // The codes are handed over only when a cycle code is given; otherwise the driver
            // keeps its defaults.
            if (!powerCodes.first.empty()) {
                options.powerCycleCode = powerCodes.first;
                options.powerDownCode = powerCodes.second;
            }
            upscode = std::make_unique<UpsCode>(host, settings, data, *usb, clock, options);
        }
        return *upscode;
    }

    UpsCode& connected() {
        // EXPECT rather than ASSERT: a failed connect is reported, but the test goes on with the
        // driver.
        EXPECT_EQ(driver().Connect(), ups_result::Done);
        return *upscode;
    }

    // Counts exact matches only, so "UPDS" does not match a request with trailing text.
    size_t count(const std::vector<std::string>& items, const std::string& item) {
        return static_cast<size_t>(std::count(items.begin(), items.end(), item));
    }

    platform::VirtualClock clock{kStart, 0};
    commtest::LegacyHost host;
    commtest::FakeLegacySettings settings;
    UpsDataBlock data;
    sim::SimulatorConfig config;
    std::string oemName;
    std::vector<std::pair<std::string, std::string>> substitutions;
    std::pair<std::string, std::string> powerCodes;  // empty: the driver's defaults
    // The owners are declared in building order, so destruction runs in reverse. upscode goes
    // before the link it uses, and the link before the USB driver and the simulator.
    std::unique_ptr<commtest::SimOnLine> ups;
    std::unique_ptr<commtest::SimVendorUsbDriver> usbDriver;
    std::unique_ptr<VendorUsbLink> usb;
    std::unique_ptr<UpsCode> upscode;
};

TEST_F(UpsCodeTest, ConnectLearnsTheUpsAndReadsItsNominalValues) {
    UpsCode& upscode = connected();
    EXPECT_TRUE(upscode.commandListRead());
    EXPECT_TRUE(upscode.supported(upscode_row::kBinary));
    EXPECT_TRUE(upscode.supported(upscode_row::kSegmentList));
    EXPECT_EQ(upscode.capabilities()[0], 0xFE);
    EXPECT_EQ(upscode.capabilities()[1], 0x01);
    EXPECT_EQ(upscode.capabilities()[2], 0x00);
    EXPECT_EQ(upscode.capabilities()[3], 0x05);

    // Nominal output 230 V and the band of ten percent around it.
    EXPECT_TRUE(data.outputMeters.valid(0));
    // Meter values are hundredths: 23000 is 230.00. Meter 35 holds 90 percent of it (20700) and
    // meter 34 holds 110 percent (25300).
    EXPECT_EQ(data.outputMeters.value(0), 23000u);
    EXPECT_EQ(data.outputMeters.value(35), 20700u);
    EXPECT_EQ(data.outputMeters.value(34), 25300u);
    EXPECT_EQ(data.outputMeters.value(18), 105000u);

    // Two segments: 0 to 2 present, restart delays settable on 1 and 2.
    for (size_t s = 0; s <= 2; ++s) {
        EXPECT_EQ(data.channels.get(UpsChannelTable::kPresentRow, s), 1) << s;
        // Segment 0 is present but has no settable restart delay; segments 1 and 2 have one.
        EXPECT_EQ(data.channels.get(UpsChannelTable::kRestartDelayRow, s), s == 0 ? 0 : 1) << s;
    }
    EXPECT_EQ(data.channels.get(UpsChannelTable::kPresentRow, 3), 0);
    EXPECT_EQ(host.segmentModes.back(), (std::pair<uint16_t, uint16_t>{1, 1}));  // half-second delays
    EXPECT_EQ(host.modes[68], 1);
    EXPECT_EQ(host.modes[98], 1);
    EXPECT_EQ(host.modes[99], 1);
    EXPECT_EQ(host.modes[31], 1);
    EXPECT_EQ(host.modes[70], 1);
    EXPECT_EQ(data.upsIdentified.load(), 1);
}

TEST_F(UpsCodeTest, PollTurnsStatusCodesAndMetersIntoUpsData) {
    UpsCode& upscode = connected();
    ASSERT_EQ(upscode.Poll(), ups_result::Done);
    EXPECT_EQ(data.outputMeters.value(3), 23000u);
    // 5000 is 50.00 in hundredths.
    EXPECT_EQ(data.outputMeters.value(28), 5000u);
    EXPECT_EQ(data.outputMeters.value(33), 0u);
    EXPECT_EQ(data.workingStatus.alarm(2), 0);
    EXPECT_EQ(host.topology, 0);  // STLR last: line interactive

    // Mains fails, and the UPS also shows status code 10 ("BY").
    ups->control("mains off");
    // Status code 10 arrives as "BY", which the alarm table maps to alarm 14.
    ups->control("alarm 10 on");
    ASSERT_EQ(upscode.Poll(), ups_result::Done);
    EXPECT_EQ(data.workingStatus.alarm(2), 2);
    EXPECT_EQ(data.workingStatus.alarm(3), 2);
    EXPECT_EQ(data.workingStatus.alarm(14), 2);  // raised to 2 on battery
    EXPECT_EQ(data.workingStatus.alarm(1), 0);
    EXPECT_EQ(data.outputMeters.value(33), 1u);
    EXPECT_EQ(data.batteryMeters.value(9), 1u);  // "DI"
    EXPECT_NE(data.workingStatus.alarmTime(2), 0u);
    // A discharging battery current comes as a negative value.
    EXPECT_LT(static_cast<int32_t>(data.batteryMeters.value(7)), 0);
}

TEST_F(UpsCodeTest, BinarySegmentCommandsCarryHalfSeconds) {
    UpsCode& upscode = connected();
    // mark() notes where the request log stands. received(mark) then returns only the requests
    // sent after it.
    size_t mark = ups->mark();
    EXPECT_EQ(upscode.ShutdownLoad(1, 30), ups_result::Done);
    // 30 seconds are sent as 60 half-seconds (0x3C), with checksum 0x80+4+3+0x3C = 0xC3. The
    // second frame's checksum is 0x80+7+1 = 0x88.
    EXPECT_EQ(ups->received(mark), (std::vector<std::string>{"80 04 03 00 00 3C C3", "80 07 01 00 88"}));

    mark = ups->mark();
    EXPECT_EQ(upscode.SetRestartDelay(2, 3), ups_result::Done);  // 360 half-seconds
    // 3 minutes are 180 s, or 360 half-seconds, which is 0x0168 as 01 68. The checksum is
    // 0x80+5+3+1+1+0x68 = 0xF2.
    EXPECT_EQ(ups->received(mark), (std::vector<std::string>{"80 05 03 01 01 68 F2"}));
    uint16_t seconds = 0;
    EXPECT_EQ(upscode.GetRestartDelay(2, seconds), ups_result::Done);
    // The 360 half-seconds written above come back as 180 seconds.
    EXPECT_EQ(seconds, 180);

    // The whole UPS: every segment, each after its restart step is echoed.
    mark = ups->mark();
    // With segment 0 the whole UPS goes down through the text commands, not binary frames. The
    // delay is padded to "090".
    EXPECT_EQ(upscode.ShutdownUps(0, 90, 0), ups_result::Done);
    EXPECT_EQ(ups->received(mark),
              (std::vector<std::string>{"UPSD 090", "UPPD **********"}));
    mark = ups->mark();
    // A single segment goes down through two binary frames rather than text commands.
    EXPECT_EQ(upscode.ShutdownUps(2, 90, 61), ups_result::Done);
    EXPECT_EQ(ups->received(mark), (std::vector<std::string>{"80 03 03 01 00 02 89", "80 02 03 01 00 02 88"}));
}

TEST_F(UpsCodeTest, APowerCodeTheUpsDoesNotTakeIsARefusal) {
    // The UPS wants codes of its own.
    config.legacy.powerCycleCode = "ABCDEFGHIJ";
    config.legacy.powerDownCode = "KLMNOPQRST";
    const struct {
        std::pair<std::string, std::string> given;
        UpsResult expected;
    } cases[] = {{{}, ups_result::Refused}, {{"ABCDEFGHIJ", "KLMNOPQRST"}, ups_result::Done}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.second.empty() ? "the default codes" : "the UPS's codes");
        // Torn down from the driver outward, because each object refers to the next. powerCodes is
        // set before driver() builds everything afresh.
        upscode.reset();
        usb.reset();
        usbDriver.reset();
        ups.reset();
        powerCodes = c.given;
        UpsCode& driver = connected();
        const size_t mark = ups->mark();
        EXPECT_EQ(driver.ShutdownUps(0, 90, 0), c.expected);
        // The same two lines are sent in both cases, so the refusal comes from the UPS rejecting
        // the default codes, not from the driver holding back.
        EXPECT_EQ(ups->received(mark), (std::vector<std::string>{"UPSD 090", "UPPD **********"}));
    }
}

TEST_F(UpsCodeTest, RetryCountZeroStillTriesOnce) {
    // Zero retries still sends the status request once.
    host.retries = 0;
    UpsCode& upscode = connected();
    EXPECT_EQ(upscode.Poll(), ups_result::Done);
    // From here the simulator stops answering.
    ups->control("silent on");
    const size_t mark = ups->mark();
    EXPECT_EQ(upscode.Poll(), ups_result::NoAnswer);
    EXPECT_EQ(count(ups->received(mark), "UPDS"), 1u);

    // Three retries send UPDS three times in all, so the value is the total number of tries.
    host.retries = 3;
    const size_t again = ups->mark();
    EXPECT_EQ(upscode.Poll(), ups_result::NoAnswer);
    EXPECT_EQ(count(ups->received(again), "UPDS"), 3u);
}

TEST_F(UpsCodeTest, TestsAreNotRepeatedWithinAMinute) {
    UpsCode& upscode = connected();
    // Battery test times are stored as whole wall-clock seconds.
    const uint32_t started = static_cast<uint32_t>(clock.wallSeconds());
    EXPECT_EQ(upscode.StartBatteryTest(), ups_result::Done);
    EXPECT_EQ(host.batteryTestTime, started);
    // 30 seconds of virtual time is less than the minute the guard needs, so the second start
    // sends nothing but still reports Done.
    clock.advance(30000);
    const size_t mark = ups->mark();
    EXPECT_EQ(upscode.StartBatteryTest(), ups_result::Done);
    EXPECT_TRUE(ups->received(mark).empty());
    UpsTestResultRecord result;
    EXPECT_EQ(upscode.GetBatteryTestResult(&result), ups_result::Done);
    EXPECT_EQ(result.u8(UpsTestResultRecord::kCode), 2);
    // The result's time is the one stored at the first start.
    EXPECT_EQ(result.u32(UpsTestResultRecord::kTime), host.batteryTestTime);
}

TEST_F(UpsCodeTest, IdentityTextsFillTheInformationRecord) {
    config.model.partNumber = "QV-1500-PN12";
    oemName = "Acme";
    substitutions = {{"QV-1500-PN12", "ACM1500X"}};
    UpsCode& upscode = connected();
    UpsInfoRecord info;
    // The record starts empty, with no model, so the UPS's own part number stays.
    upscode.GetUpsInfo(info);
    EXPECT_EQ(info.u8(UpsInfoRecord::kPartValid), 1);
    EXPECT_EQ(info.text(UpsInfoRecord::kPart, UpsInfoRecord::kPartWidth), "QV-1500-PN12");
    EXPECT_EQ(info.text(UpsInfoRecord::kSerial, UpsInfoRecord::kSerialWidth), config.model.serialNumber);
    EXPECT_EQ(info.text(UpsInfoRecord::kIdentity, UpsInfoRecord::kIdentityWidth), "Sim 1500");

    // Sold under the OEM's name: its own part number.
    UpsInfoRecord oem;
    // A record already holding a model, here one with the OEM name, makes the substitution list
    // replace the part number.
    oem.setU8(UpsInfoRecord::kModelValid, 1);
    oem.setText(UpsInfoRecord::kModel, 21, "Acme 1500");
    upscode.GetUpsInfo(oem);
    EXPECT_EQ(oem.text(UpsInfoRecord::kPart, UpsInfoRecord::kPartWidth), "ACM1500X");
}

TEST_F(UpsCodeTest, BinaryRequestsAreBounded) {
    UpsCode& upscode = connected();
    // Byte 0 is the request, byte 1 the number of data bytes, then the data. The reply is written
    // back into the same buffer.
    uint8_t buffer[12] = {0x21, 3, 1, 2, 3};
    EXPECT_EQ(upscode.BinaryCommand(buffer, sizeof buffer), ups_result::Done);
    EXPECT_EQ(buffer[1], 3);
    EXPECT_EQ(buffer[4], 3);
    uint8_t tooLong[12] = {0x21, 8};
    // Eight announced data bytes are refused even though the 12-byte buffer holds them, which
    // matches the eight-byte frame that BuildUpsCodeBinary would not build.
    EXPECT_EQ(upscode.BinaryCommand(tooLong, sizeof tooLong), ups_result::Refused);
    // Data beyond the buffer the caller gives is not sent.
    uint8_t cut[5] = {0x21, 3, 1, 2, 3};
    // Three announced data bytes need five bytes, but only four are given, so nothing is sent.
    EXPECT_EQ(upscode.BinaryCommand(cut, 4), ups_result::Refused);

    const uint8_t write[3] = {0x43, 0, 5};  // value 0x42 at index 4
    EXPECT_EQ(upscode.WriteBinaryValue(write, sizeof write), ups_result::Done);
    uint8_t value = 0;
    EXPECT_EQ(upscode.ReadBinaryValue(4, value), ups_result::Done);
    EXPECT_EQ(value, 0x42);
    // An index the UPS does not have: an empty reply is no value.
    EXPECT_EQ(upscode.ReadBinaryValue(200, value), ups_result::NoAnswer);
}

TEST_F(UpsCodeTest, LoadControlSwitchesTheSegments) {
    UpsCode& upscode = connected();
    uint8_t on = 0;
    EXPECT_EQ(upscode.GetLoadControl(on), ups_result::Done);
    EXPECT_EQ(on, 1);
    // Switching load control off sets the segment count to 0, and only segment 0 stays present.
    EXPECT_EQ(upscode.SetLoadControl(0), ups_result::Done);
    EXPECT_EQ(data.segmentCount, 0);
    EXPECT_EQ(data.channels.get(UpsChannelTable::kPresentRow, 0), 1);
    EXPECT_EQ(data.channels.get(UpsChannelTable::kPresentRow, 1), 0);
    EXPECT_EQ(upscode.GetLoadControl(on), ups_result::Done);
    EXPECT_EQ(on, 0);
}

TEST_F(UpsCodeTest, CableCheckOfClassOneNeedsTheLinesLoopedBack) {
    // A class-one UPS needs a cable check first. Without the looped-back lines, connecting fails
    // before any request is written.
    settings.upsClass = 1;
    EXPECT_EQ(driver().Connect(), ups_result::NoAnswer);
    EXPECT_TRUE(driver().cableCheckFailed());
    EXPECT_TRUE(ups->received().empty());
}

TEST_F(UpsCodeTest, MakersUsbDeviceCarriesTheCommands) {
    // This device name sends the commands over the fake USB driver. The serial device is never
    // opened, and the exchange count shows the traffic.
    host.link.deviceName = kVendorUsbUpsName;
    EXPECT_EQ(driver().Connect(), ups_result::Done);
    EXPECT_EQ(ups->device.opens(), 0);
    EXPECT_EQ(driver().Poll(), ups_result::Done);
    EXPECT_EQ(data.outputMeters.value(3), 23000u);
    EXPECT_GT(usbDriver->exchanges, 3);
    driver().Disconnect();
    // Once the USB device is gone, a fresh connect finds nothing.
    usbDriver->present = false;
    EXPECT_EQ(driver().Connect(), ups_result::NoAnswer);
}

// A UPS played by the test: each request text gets the reply set for it.
class ScriptedUpsCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.link.deviceName = "/dev/ttyFAKE0";
        settings.upsClass = 2;
        // Every write is looked up whole, carriage returns included. Only an exact match is
        // answered; any other request meets silence, as a UPS that does not answer would.
        line->onWrite([this](const Bytes& bytes) {
            const std::string request(bytes.begin(), bytes.end());
            requests.push_back(request);
            const auto it = replies.find(request);
            if (it != replies.end()) {
                line->queueInput(it->second);
            }
        });
        replies["UPCL\r"] = "UPCL\r\nUPDS\r\nUPDV\r\nUPSD\r\nUPCD\r\nUPPC\r\nUPPD\r\nUP??\r\n";
        replies["UPDV\r"] = "NOUNN\r\n0230.00\r\n";
        // The driver's default power-cycle code, which the shutdown test below expects after UPSD
        // and UPCD.
        replies["UPPC\rQVCYCLEOFF\r"] = "OK\r\n";
        // STBL 11 sets alarm 4, which the first scripted test checks.
        replies["UPDS\r"] = "MOUL1\r\n0230.00\r\nMOFFF\r\n0050.00\r\nSTBL\r\n11\r\nSTUF\r\n00\r\n";
        replies[Text(BuildUpsCodeBinary(0xFF, 0xFF, {}))] = Text(BuildUpsCodeBinary(0xFF, 0xFF, {0x01}));
        replies[Text(BuildUpsCodeBinary(0x80, 0xFF, {}))] = Text(BuildUpsCodeBinary(0x80, 0xFF, {0x02}));
        UpsCodeOptions options;
        // The path is ignored. Each open sets the baud rate and wraps the one shared line, so
        // every open goes through the same write hook and input queue.
        options.serialOpener = [this](const std::string&, uint32_t baud, platform::Clock&, std::string*) {
            line->setBaud(baud);
            return std::unique_ptr<platform::SerialLine>(std::make_unique<commtest::SharedLine>(line));
        };
        upscode = std::make_unique<UpsCode>(host, settings, data, usb, clock, options);
    }

    static std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
    // A binary reply of any length, as a UPS may send it.
    static std::string BinaryReply(uint8_t type, uint8_t sub, const Bytes& data) {
        // Unlike BuildUpsCodeBinary, this builds any length up to 255 data bytes, so tests can
        // send replies the builder would refuse.
        Bytes frame{type, sub, static_cast<uint8_t>(data.size())};
        frame.insert(frame.end(), data.begin(), data.end());
        frame.push_back(UpsCodeBinaryChecksum(frame.data(), frame.size()));
        return Text(frame);
    }

    platform::VirtualClock clock{kStart, 0};
    // Shared, so the SharedLine objects the opener returns keep this line alive and write to it.
    std::shared_ptr<platform::FakeSerialLine> line = std::make_shared<platform::FakeSerialLine>(clock);
    std::map<std::string, std::string> replies;
    std::vector<std::string> requests;
    commtest::LegacyHost host;
    commtest::FakeLegacySettings settings;
    UpsDataBlock data;
    // Declared after clock, which it takes; members are built in declaration order.
    VendorUsbLink usb{SystemVendorUsbDriver(), clock};
    std::unique_ptr<UpsCode> upscode;
};

TEST_F(ScriptedUpsCodeTest, AlarmsOneToFiveKeepTheirStateAcrossPolls) {
    ASSERT_EQ(upscode->Connect(), ups_result::Done);
    ASSERT_EQ(upscode->Poll(), ups_result::Done);
    EXPECT_EQ(data.workingStatus.alarm(4), 1);
    // Alarm 20 is set by hand to show that the next poll clears alarms outside one to five.
    data.workingStatus.setAlarm(20, 1);
    // A poll without the low-battery line leaves alarm 4 as it was; the
    // others are cleared.
    replies["UPDS\r"] = "MOUL1\r\n0230.00\r\nMOFFF\r\n0050.00\r\n";
    ASSERT_EQ(upscode->Poll(), ups_result::Done);
    EXPECT_EQ(data.workingStatus.alarm(4), 1);
    EXPECT_EQ(data.workingStatus.alarm(20), 0);
    // An explicit STBL 00 is what clears alarm 4.
    replies["UPDS\r"] = "MOUL1\r\n0230.00\r\nMOFFF\r\n0050.00\r\nSTBL\r\n00\r\n";
    ASSERT_EQ(upscode->Poll(), ups_result::Done);
    EXPECT_EQ(data.workingStatus.alarm(4), 0);
}

TEST_F(ScriptedUpsCodeTest, BypassThenBuckEndsInBuck) {
    // STBP 11 raises alarm 5. The later STLR SD sets meter 33 to 4 and topology 0, as the last
    // status line wins.
    replies["UPDS\r"] = "MOFFF\r\n0050.00\r\nSTBP\r\n11\r\nSTLR\r\nSD\r\n";
    ASSERT_EQ(upscode->Connect(), ups_result::Done);
    ASSERT_EQ(upscode->Poll(), ups_result::Done);
    EXPECT_EQ(data.outputMeters.value(33), 4u);
    EXPECT_EQ(host.topology, 0);
    EXPECT_EQ(data.workingStatus.alarm(5), 1);
}

TEST_F(ScriptedUpsCodeTest, RepliesThatAreNoAnswerFailThePoll) {
    ASSERT_EQ(upscode->Connect(), ups_result::Done);
    ASSERT_EQ(upscode->Poll(), ups_result::Done);
    ASSERT_EQ(data.outputMeters.value(3), 23000u);
    // A full buffer of noise: read up to the buffer's room, and no poll.
    replies["UPDS\r"] = std::string(4000, 'Q');
    EXPECT_EQ(upscode->Poll(), ups_result::NoAnswer);
    // A reply without the output frequency changes nothing.
    replies["UPDS\r"] = "MOUL1\r\n0120.00\r\n";
    EXPECT_EQ(upscode->Poll(), ups_result::Done);
    EXPECT_EQ(data.outputMeters.value(3), 23000u);
}

TEST_F(ScriptedUpsCodeTest, TextShutdownCapsTheRestartDelay) {
    ASSERT_EQ(upscode->Connect(), ups_result::Done);
    // Thirty seconds become "030". A restart delay of 1200 is capped to 999, which fits the three
    // digits.
    replies["UPSD\r030\r"] = "OK\r\n";
    replies["UPCD\r999\r"] = "OK\r\n";
    requests.clear();
    EXPECT_EQ(upscode->ShutdownUps(0, 30, 1200), ups_result::Done);
    // The order is the shutdown delay, then the restart delay, then the power cycle with the
    // default code.
    EXPECT_EQ(requests, (std::vector<std::string>{"UPSD\r030\r", "UPCD\r999\r", "UPPC\rQVCYCLEOFF\r"}));
}

TEST_F(ScriptedUpsCodeTest, RestartDelayIsReadInHalfSecondsAndOnlyFromAWholeReply) {
    ASSERT_EQ(upscode->Connect(), ups_result::Done);
    ASSERT_EQ(upscode->capabilities()[0], 0x02);
    const std::string query = Text(BuildUpsCodeBinary(0x80, 1, {0}));
    // The last two data bytes, 0x01 0x2C, are 300 half-seconds, which is 150 seconds.
    replies[query] = BinaryReply(0x80, 1, {0, 1, 0, 0, 0, 0, 0, 0, 0x01, 0x2C});
    uint16_t seconds = 0;
    EXPECT_EQ(upscode->GetRestartDelay(1, seconds), ups_result::Done);
    EXPECT_EQ(seconds, 150);
    // Nine bytes where ten belong: a failure, not a delay of 0.
    replies[query] = BinaryReply(0x80, 1, {0, 1, 0, 0, 0, 0, 0, 0x01, 0x2C});
    EXPECT_EQ(upscode->GetRestartDelay(1, seconds), ups_result::NoAnswer);
    // The UPS keeps no delay: the one the service stored.
    host.channelRestartMinutes[1] = 7;
    // With 3 in the second data byte the UPS keeps no delay. The value the host stored for channel
    // 1 comes back unchanged as 7.
    replies[query] = BinaryReply(0x80, 1, {0, 3, 0, 0, 0, 0, 0, 0, 0x01, 0x2C});
    EXPECT_EQ(upscode->GetRestartDelay(1, seconds), ups_result::Done);
    EXPECT_EQ(seconds, 7);
}

TEST_F(ScriptedUpsCodeTest, BinaryReplyLongerThanTheCallersBufferIsRefused) {
    ASSERT_EQ(upscode->Connect(), ups_result::Done);
    // A 200-byte data reply cannot fit the caller's 16 bytes.
    replies[Text(BuildUpsCodeBinary(0x81, 0x21, {}))] = BinaryReply(0x81, 0x21, Bytes(200, 0x5A));
    uint8_t buffer[16] = {0x21, 0};
    EXPECT_EQ(upscode->BinaryCommand(buffer, sizeof buffer), ups_result::NoAnswer);
    // Bytes 1 and 15 still hold 0, so nothing was copied into the buffer from the refused reply.
    EXPECT_EQ(buffer[1], 0);
    EXPECT_EQ(buffer[15], 0);
}

}  // namespace upscode_driver_test
