// The legacy XCP driver: its frames, finding the UPS's speed (plug-and-play
// text, speed list, speed options), the commands of its control operations,
// the poll's own rules, and the maker's USB device. The UPS is sim's legacy
// XCP device on a fake line (or behind the fake USB driver); a few cases
// that device cannot show use a UPS played by the test.

#include "comm/drivers/legacy_xcp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comm/drivers/legacy_xcp_frame.h"
#include "comm/drivers/xcp_ups.h"
#include "fake_xcp_ups.h"
#include "legacy_sim_fixture.h"
#include "platform/clock.h"
#include "sim/bytes.h"

using namespace comm;
using commtest::Bytes;

namespace legacy_xcp_test {

// Fixed start for the virtual clock; SetUp places the host's system and battery test times 1000
// seconds before it.
constexpr int64_t kStart = 1700000000;
const std::string kPnpBody = "QVX1500";

// Control commands (0x80 and up, without the authorization frame) among
// the frames the device received, as {command, parameters...}.
std::vector<Bytes> ControlFrames(const std::vector<std::string>& received) {
    // Keeps only the driver's control commands, so each case can compare them against an exact
    // list. For example, "AB 04 93 06 00 01 xx" becomes {0x93, 0x06, 0x00, 0x01}.
    std::vector<Bytes> out;
    for (const std::string& item : received) {
        // Items not starting with "AB " are skipped. So is the authorization frame, which the log
        // shows with its key masked as "**".
        if (item.rfind("AB ", 0) != 0 || item.find("**") != std::string::npos) {
            continue;
        }
        std::istringstream in(item);
        Bytes frame;
        for (std::string hex; in >> hex;) {
            frame.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
        }
        // Drops the first two bytes and the last one, keeping the command byte and its parameters.
        // Frames whose third byte is below 0x80 are block reads, not commands.
        if (frame.size() >= 4 && frame[2] >= 0x80) {
            out.emplace_back(frame.begin() + 2, frame.end() - 1);
        }
    }
    return out;
}

// The baud rates the driver set on the line, in order.
std::vector<uint32_t> BaudCalls(const std::vector<std::string>& calls) {
    std::vector<uint32_t> out;
    for (const std::string& call : calls) {
        // The line's call log records each speed set as "baud N"; any other call is ignored.
        if (call.rfind("baud ", 0) == 0) {
            out.push_back(static_cast<uint32_t>(std::stoul(call.substr(5))));
        }
    }
    return out;
}

class LegacyXcpTest : public ::testing::Test {
protected:
    // The default device answers at 1200 baud with a plug-and-play text whose check is valid.
    // Tests change config or settings before their first driver() call.
    void SetUp() override {
        host.link.deviceName = "/dev/ttyFAKE0";
        host.systemTestTime = kStart - 1000;
        host.batteryTestTime = kStart - 1000;
        config.protocol = sim::SimProtocol::LegacyXcp;
        config.baud = 1200;
        config.legacy.pnpText = commtest::PnpText(kPnpBody);
    }

    // Built on first use, so a test's config and settings take effect. The USB driver shares the
    // line's simulator, so both paths reach the same device. The options route the driver's serial
    // opens to the fake line.
    LegacyXcp& driver() {
        if (!ups) {
            ups = std::make_unique<commtest::SimOnLine>(config, clock);
            usbDriver = std::make_unique<commtest::SimVendorUsbDriver>(ups->simulator, clock);
            usb = std::make_unique<VendorUsbLink>(*usbDriver, clock);
            LegacyXcpOptions options;
            options.serialOpener = ups->opener();
            legacy = std::make_unique<LegacyXcp>(host, settings, data, values, xcp, *usb, clock, options);
        }
        return *legacy;
    }

    // A fresh UPS and driver with the configuration as it is then.
    void restart() {
        // Torn down in dependency order: the driver holds the USB link, the link holds the USB
        // driver, and the USB driver holds ups's simulator.
        legacy.reset();
        usb.reset();
        usbDriver.reset();
        ups.reset();
        // xcp is a fixture member that survives the restart, so it is cleared rather than rebuilt.
        xcp.ClearData();
    }

    LegacyXcp& connected() {
        // EXPECT rather than ASSERT, so a failed connect is reported but the test still gets the
        // driver.
        EXPECT_EQ(driver().Connect(), ups_result::Done);
        return *legacy;
    }

    // Declaration order matters: xcp is built from host, data, values and clock, so all of them
    // must be declared above it.
    platform::VirtualClock clock{kStart, 0};
    commtest::LegacyHost host;
    commtest::FakeLegacySettings settings;
    UpsDataBlock data;
    XcpBlockValues values;
    XcpUps xcp{host, data, values, clock};
    sim::SimulatorConfig config;
    std::unique_ptr<commtest::SimOnLine> ups;
    std::unique_ptr<commtest::SimVendorUsbDriver> usbDriver;
    std::unique_ptr<VendorUsbLink> usb;
    std::unique_ptr<LegacyXcp> legacy;
};

TEST(LegacyXcpFrame, RequestCarriesTheAuthorizationFrameInFront) {
    const uint8_t params[] = {0x06, 0x00, 0x01};
    const Bytes plain = BuildLegacyXcpRequest(0x93, params, 3, false, {1, 2, 3});
    // The checksum is the negated byte sum, so all bytes of a frame add to zero modulo 256.
    EXPECT_EQ(plain, (Bytes{0xAB, 0x04, 0x93, 0x06, 0x00, 0x01, static_cast<uint8_t>(-(0xAB + 4 + 0x93 + 6 + 1))}));
    const Bytes authorized = BuildLegacyXcpRequest(0x93, params, 3, true, {1, 2, 3});
    ASSERT_EQ(authorized.size(), kLegacyXcpAuthorizationFrame + plain.size());
    // The byte at index 6 is left unchecked; everything after it must equal the plain request.
    EXPECT_EQ(Bytes(authorized.begin(), authorized.begin() + 6), (Bytes{0xAB, 0x04, 0xCF, 1, 2, 3}));
    EXPECT_EQ(Bytes(authorized.begin() + 7, authorized.end()), plain);
}

TEST(LegacyXcpFrame, ReplyFramesPassEveryCheckOrTheReplyFails) {
    const Bytes data(10, 0x11);
    // The second argument is the frame's control byte as these cases use it: 0x81 for a lone
    // frame, 0x01 then 0x82 for two frames.
    const Bytes frame = commtest::Frame(3, 0x81, data);
    // 121 data bytes plus 1 in the second frame make the 122 expected. The same 122 bytes in a
    // single frame are refused.
    Bytes two = commtest::Frame(1, 0x01, Bytes(121, 0x22));
    const Bytes second = commtest::Frame(1, 0x82, {0x33});
    two.insert(two.end(), second.begin(), second.end());
    Bytes badSum = frame;
    badSum.back() ^= 1;
    Bytes garbageFirst{0x00, 0x55};
    garbageFirst.insert(garbageFirst.end(), frame.begin(), frame.end());

    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
        size_t dataSize;
    };
    const Case cases[] = {
        {"one frame", frame, true, 10},
        {"two frames, data appended", two, true, 122},
        {"bytes before the frame", garbageFirst, true, 10},
        {"block 25", commtest::Frame(25, 0x81, data), false, 0},
        {"block 0", commtest::Frame(0, 0x81, data), false, 0},
        {"block 20", commtest::Frame(20, 0x81, data), true, 10},
        {"data length 122", commtest::Frame(3, 0x81, Bytes(122, 1)), false, 0},
        {"bad checksum", badSum, false, 0},
        {"cut short", Bytes(frame.begin(), frame.end() - 1), false, 0},
        {"no last frame", commtest::Frame(3, 0x01, data), false, 0},
        {"frames out of order", commtest::Frame(3, 0x82, data), false, 0},
        {"nothing", {}, false, 0},
    };
    // dataSize is checked only for accepted replies, since a failed parse promises nothing about
    // reply.data.
    for (const Case& c : cases) {
        LegacyXcpReply reply;
        EXPECT_EQ(ParseLegacyXcpReply(c.bytes.data(), c.bytes.size(), reply), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(reply.data.size(), c.dataSize) << c.what;
        }
    }
}

TEST(LegacyXcpFrame, PlugAndPlayTextNeedsUpperCaseHexCheck) {
    // "(UPS1" sums to a check of 7A, which has a letter.
    const std::string good = commtest::PnpText("UPS1");
    ASSERT_EQ(good, "(UPS17A)");
    std::string highBits = good;
    // Setting the high bit on every character, brackets included, still parses, because the check
    // is summed over the low seven bits.
    for (char& c : highBits) {
        c = static_cast<char>(c | 0x80);  // taken modulo 0x80
    }
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {good, true},
        {highBits, true},
        {"(UPS17a)", false},  // right in value, lower case
        {"(UPS17B)", false},
        {"(UPS17A", false},
        {"UPS17A)", false},
        {"(7A)", false},
        {"()", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidPnpIdText(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()), c.valid)
            << c.text;
    }
}

TEST(LegacyXcpFrame, SpeedListIsBoundedAndSortedFastestFirst) {
    // After the leading 1 and a count of 3, three little-endian words follow: 0x04B0, 0x4B00 and
    // 0x2580. These are 1200, 19200 and 9600, which come back sorted 19200, 9600, 1200, with zero
    // past the last.
    const Bytes block{1, 3, 0xB0, 0x04, 0x00, 0x4B, 0x80, 0x25};
    const LegacyXcpSpeedList speeds = ParseLegacyXcpSpeedList(block.data(), block.size());
    EXPECT_EQ(speeds[0], 19200);
    EXPECT_EQ(speeds[1], 9600);
    EXPECT_EQ(speeds[2], 1200);
    EXPECT_EQ(speeds[3], 0);
    // A count beyond the block takes only what the block holds.
    const Bytes cut{1, 20, 0x60, 0x09, 0x80};
    const LegacyXcpSpeedList few = ParseLegacyXcpSpeedList(cut.data(), cut.size());
    EXPECT_EQ(few[0], 2400);
    EXPECT_EQ(few[1], 0);
}

TEST_F(LegacyXcpTest, IdentifiesTheUpsFromItsSpeedList) {
    LegacyXcp& legacy = connected();
    // The plug-and-play text was read at the device's own 1200 baud.
    EXPECT_EQ(legacy.pnpSpeed(), 1200);
    EXPECT_EQ(legacy.speedList()[0], 19200);
    // The simulated device lists five speeds, fastest first, so 1200 sits in the fifth place and
    // the sixth is empty.
    EXPECT_EQ(legacy.speedList()[4], 1200);
    EXPECT_EQ(legacy.speedList()[5], 0);
    EXPECT_EQ(settings.lastGoodSpeed, 19200);
    EXPECT_GE(host.configWrites, 1);
    EXPECT_EQ(legacy.portSpeed(), 19200u);
    EXPECT_TRUE(values.identity.identified);
    EXPECT_EQ(values.identity.modelText, "Sim 1500");
    EXPECT_EQ(data.upsIdentified.load(), 1);
    EXPECT_EQ(host.modes[1], 2);

    // The speed change went out at 1200 baud, authorized, port 0.
    const std::vector<std::string> received = ups->received();
    // Matched against a request built without authorization, because the authorization frame is
    // logged as a separate item just before it.
    const uint8_t change19200[] = {0, 1, 0x00, 0x4B};
    const auto change = std::find(received.begin(), received.end(),
                                  sim::hexText(BuildLegacyXcpRequest(0x98, change19200, 4, false, {})));
    ASSERT_NE(change, received.end());
    EXPECT_EQ(*(change - 1), "AB 04 CF ** ** ** **");

    // The next connect goes straight to the speed that worked.
    legacy.Disconnect();
    EXPECT_FALSE(values.identity.identified);
    const size_t mark = ups->mark();
    EXPECT_EQ(legacy.Connect(), ups_result::Done);
    // "AB 02 42" opens the speed-list request. None may appear after the mark, because the saved
    // 19200 makes the list unnecessary.
    for (const std::string& item : ups->received(mark)) {
        EXPECT_NE(item.substr(0, 8), "AB 02 42") << "speed list read again";
    }
}

TEST_F(LegacyXcpTest, PlugAndPlayTextWithLowerCaseCheckIsRefused) {
    // A UPS at 9600 that does not hear the speed-list request at 1200: only
    // a plug-and-play text the driver takes makes it negotiate speeds.
    config.baud = 9600;
    // The body sums to the check 7A, but in lower case, so the text must be refused.
    config.legacy.pnpText = "(UPS17a)";
    EXPECT_EQ(driver().Connect(), ups_result::Done);
    EXPECT_EQ(driver().pnpSpeed(), 0);
    // Without an accepted text, the driver still finds the UPS at its own 9600.
    EXPECT_EQ(settings.lastGoodSpeed, 9600);

    // In upper case the text is taken, and the driver asks for speed
    // changes that this UPS never hears.
    restart();
    config.legacy.pnpText = "(UPS17A)";
    // Cleared so the 9600 saved by the first connect does not bypass the speed negotiation under
    // test.
    settings.lastGoodSpeed = 0;
    EXPECT_EQ(driver().Connect(), ups_result::NoAnswer);
    EXPECT_EQ(driver().pnpSpeed(), 1200);
}

TEST_F(LegacyXcpTest, PlugAndPlayReadIsBoundedByItsBuffer) {
    // A text far longer than the read takes: what fits is read and refused.
    config.baud = 9600;
    // The body is 6000 characters plus two brackets, longer than the read takes, so the truncated
    // text fails its check.
    config.legacy.pnpText = "(" + std::string(6000, 'Q') + ")";
    EXPECT_EQ(driver().Connect(), ups_result::Done);
    EXPECT_EQ(driver().pnpSpeed(), 0);
    EXPECT_EQ(settings.lastGoodSpeed, 9600);
}

TEST_F(LegacyXcpTest, OptionBIsNeverProbedAround) {
    // The high bit is set on the override speed. A silent UPS must then get exactly one open at
    // 2400 and no other speed.
    settings.baudOverride = 0x8000 | 2400;
    driver();
    ups->control("silent on");
    EXPECT_EQ(driver().Connect(), ups_result::NoAnswer);
    EXPECT_EQ(BaudCalls(ups->device.line().calls()), std::vector<uint32_t>{2400});
    EXPECT_EQ(ups->device.opens(), 1);
}

TEST_F(LegacyXcpTest, OptionPIsTriedAloneThroughTheSpeedTrial) {
    settings.baudOverride = 2400;
    config.baud = 2400;
    LegacyXcp& legacy = connected();
    EXPECT_EQ(settings.lastGoodSpeed, 2400);
    EXPECT_EQ(legacy.speedList()[0], 2400);
    EXPECT_EQ(legacy.speedList()[1], 0);
    // The line opens at 1200 before moving to the override speed; the device itself answers only
    // at 2400.
    EXPECT_EQ(BaudCalls(ups->device.line().calls()), (std::vector<uint32_t>{1200, 2400}));
    for (const std::string& item : ups->received()) {
        EXPECT_NE(item.substr(0, 8), "AB 02 42") << "the speed list is not read";
    }
}

TEST_F(LegacyXcpTest, ControlOperationsSendThePartsCommands) {
    struct Case {
        const char* what;
        std::function<UpsResult(LegacyXcp&)> run;
        std::vector<Bytes> frames;
    };
    const Case cases[] = {
        {"switch segment 1 off in 5 for 3",
         [](LegacyXcp& d) { return d.SwitchSegment({1, 5, 3}); },
         {{0x93, 6, 0, 1}, {0x91, 8, 0, 1}}},
        {"switch the UPS off now, on in 2",
         [](LegacyXcp& d) { return d.SwitchSegment({0, 0, 2}); },
         {{0x8B}, {0x91, 2, 0}}},
        {"shutdown in 2, restart 3 later",
         [](LegacyXcp& d) { return d.ShutdownUps(0, 2, 3); },
         {{0x91, 5, 0}, {0x93, 2, 0}}},
        {"segment 1 off now for good",
         [](LegacyXcp& d) { return d.ShutdownUps(1, 0, 0); },
         {{0x91, 0, 0, 1}, {0x8B, 1}}},
        {"cancel segment 2", [](LegacyXcp& d) { return d.CancelShutdown(2); }, {{0x93, 0, 0, 2}}},
        {"restart delay of segment 1", [](LegacyXcp& d) { return d.SetRestartDelay(1, 2); },
         {{0x97, 2, 1, 120, 0}}},
        {"load off in 120 s", [](LegacyXcp& d) { return d.ShutdownLoad(0, 120); }, {{0x8A, 120, 0}}},
    };
    // One connected driver runs every case. Each marks the log first, so only that operation's
    // frames are compared.
    LegacyXcp& legacy = connected();
    for (const Case& c : cases) {
        const size_t mark = ups->mark();
        EXPECT_EQ(c.run(legacy), ups_result::Done) << c.what;
        EXPECT_EQ(ControlFrames(ups->received(mark)), c.frames) << c.what;
    }
}

TEST_F(LegacyXcpTest, OnDelayModelsGetTheirOnDelayBeforeALoadOff) {
    // With this model code, a frame goes out before the load-off command. Without it, "load off in
    // 120 s" sends the load-off alone.
    config.model.modelCode = 523;
    LegacyXcp& legacy = connected();
    const size_t mark = ups->mark();
    EXPECT_EQ(legacy.ShutdownLoad(2, 120), ups_result::Done);
    EXPECT_EQ(ControlFrames(ups->received(mark)), (std::vector<Bytes>{{0x91, 10, 0, 2}, {0x8A, 120, 0, 2}}));
}

TEST_F(LegacyXcpTest, OnlyTheFirstAndThirdDataLogRequestsAreServedEvenWithLoggingOff) {
    host.dataLogInterval = 0;
    // Logging is off, with all three requests raised, to see which ones a poll serves anyway.
    host.dataLogRequests[0] = host.dataLogRequests[1] = host.dataLogRequests[2] = true;
    LegacyXcp& legacy = connected();
    ups->control("mains off");
    ASSERT_EQ(legacy.Poll(), ups_result::Done);
    EXPECT_EQ(data.inputMeters.value(3), 0u);
    // The first poll writes once and clears request 0. It leaves requests 1 and 2 standing.
    EXPECT_EQ(host.dataLogWrites, 1);
    EXPECT_FALSE(host.dataLogRequests[0]);
    EXPECT_TRUE(host.dataLogRequests[1]);
    EXPECT_TRUE(host.dataLogRequests[2]);
    EXPECT_NE(data.workingStatus.alarm(2), 0);

    ups->control("mains on");
    ASSERT_EQ(legacy.Poll(), ups_result::Done);
    EXPECT_GT(data.inputMeters.value(3), 0u);
    // After mains returns, a second write clears request 2. Request 1 is still pending.
    EXPECT_EQ(host.dataLogWrites, 2);
    EXPECT_TRUE(host.dataLogRequests[1]);
    EXPECT_FALSE(host.dataLogRequests[2]);
}

TEST_F(LegacyXcpTest, PollFailsWhenTheUpsFallsSilent) {
    LegacyXcp& legacy = connected();
    EXPECT_EQ(legacy.Poll(), ups_result::Done);
    ups->control("silent on");
    EXPECT_EQ(legacy.Poll(), ups_result::NoAnswer);
}

TEST_F(LegacyXcpTest, MakersUsbDeviceCarriesTheExchanges) {
    host.link.deviceName = kVendorUsbUpsName;
    driver();
    // Waits are measured on the virtual clock, so the open wait costs no real time.
    const int64_t before = clock.sleptMs();
    EXPECT_EQ(driver().Connect(), ups_result::Done);
    // Connecting over USB includes at least the driver's fixed wait for the device to open.
    EXPECT_GE(clock.sleptMs() - before, LegacyXcp::kUsbOpenWaitMs);
    EXPECT_TRUE(driver().usbMode());
    EXPECT_EQ(ups->device.opens(), 0);  // no serial port was touched
    EXPECT_FALSE(driver().CheckLink());
    EXPECT_EQ(driver().Poll(), ups_result::Done);
    const size_t mark = ups->mark();
    EXPECT_EQ(driver().SwitchSegment({1, 5, 3}), ups_result::Done);
    // The same commands as on the serial line, carried through the fake USB exchanges.
    EXPECT_EQ(ControlFrames(ups->received(mark)), (std::vector<Bytes>{{0x93, 6, 0, 1}, {0x91, 8, 0, 1}}));

    // A failing device disconnects at once.
    usbDriver->failing = true;
    EXPECT_EQ(driver().Poll(), ups_result::NoAnswer);
    EXPECT_FALSE(driver().usbMode());
    EXPECT_FALSE(usb->IsOpen());
}

TEST_F(LegacyXcpTest, MissingUsbDeviceFailsAfterItsWait) {
    host.link.deviceName = kVendorUsbUpsName;
    driver();
    // Open now returns nothing, whatever the path.
    usbDriver->present = false;
    const int64_t before = clock.sleptMs();
    EXPECT_EQ(driver().Connect(), ups_result::NoAnswer);
    EXPECT_GE(clock.sleptMs() - before, LegacyXcp::kUsbOpenWaitMs);
    // Exactly one open attempt is made, at the device name under /dev, after the full wait.
    EXPECT_EQ(usbDriver->opened, std::vector<std::string>{"/dev/ORVELUSBUPS-0"});
}

// A UPS played by the test, for what sim's device does not show.
class LegacyXcpScriptedTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.link.deviceName = "/dev/ttyFAKE0";
        // Saved as 9600 so the connect goes straight to that speed.
        settings.lastGoodSpeed = 9600;
        commtest::IdentityShape ident;
        ident.alarmMap = Bytes(30, 0);
        // Both map bytes hold 0x02; their position gives the XCP alarm.
        ident.alarmMap[0] = 0x02;   // XCP alarm 1
        ident.alarmMap[29] = 0x02;  // XCP alarm 233, beyond the mapped ones
        Bytes data = commtest::IdentificationData(ident);
        // Three bytes appended after the identification data; the model code itself comes from
        // block '6' below.
        data.insert(data.end(), {88, 0, 0});  // a configuration block with a model code follows
        ups.block('1', data, 121);
        ups.on(0xA0, [data](const Bytes&) { return commtest::BlockReply('1', data, 121); });
        // The block list the UPS offers: the blocks served here and 0x40 itself.
        ups.block(0x40, commtest::CommandList({'1', '3', '4', '5', '6', 0x40, 0xA0}));
        Bytes config(88, 0);
        config[0] = 0x5E;  // model code 350
        config[1] = 0x01;
        ups.block('6', config);
        // All-zero status and alarm blocks, so the first poll sees a UPS with no alarms set.
        ups.block('4', Bytes(4, 0));
        ups.block('5', {0, 0});
        ups.block('3', Bytes(19, 0));
        LegacyXcpOptions options;
        options.serialOpener = ups.opener();
        legacy = std::make_unique<LegacyXcp>(host, settings, data_, values, xcp, usb, clock, options);
        // ASSERT in SetUp stops the test before its body when the connect fails.
        ASSERT_EQ(legacy->Connect(), ups_result::Done);
    }

    platform::VirtualClock clock{kStart, 0};
    commtest::FakeXcpUps ups{clock};
    commtest::LegacyHost host;
    commtest::FakeLegacySettings settings;
    // Named with an underscore because SetUp has a local Bytes called data.
    UpsDataBlock data_;
    XcpBlockValues values;
    XcpUps xcp{host, data_, values, clock};
    VendorUsbLink usb{SystemVendorUsbDriver(), clock};
    std::unique_ptr<LegacyXcp> legacy;
};

TEST_F(LegacyXcpScriptedTest, StatusByteGivesTheUpsState) {
    const struct {
        uint8_t status;
        uint32_t state;
    } cases[] = {{0x60, 2}, {0x61, 3}, {0x62, 3}, {0x63, 4}, {0xF0, 1}, {0x64, 0}, {0x50, 0}};
    // Each case replaces block '3' before its poll, so the one driver sees every status byte in
    // turn.
    for (const auto& c : cases) {
        Bytes status(19, 0);
        status[0] = c.status;
        ups.block('3', status);
        ASSERT_EQ(legacy->Poll(), ups_result::Done);
        EXPECT_EQ(data_.outputMeters.value(33), c.state) << std::hex << int{c.status};
    }
}

TEST_F(LegacyXcpScriptedTest, AlarmsBeyondTheMappedOnesSetTheGeneralAlarm) {
    // The set bit in block '5' is one the alarm map places beyond the mapped alarms.
    ups.block('5', {0, 1});
    const uint32_t pollStart = static_cast<uint32_t>(clock.wallSeconds());
    ASSERT_EQ(legacy->Poll(), ups_result::Done);
    EXPECT_EQ(data_.workingStatus.alarm(1), 1);
    // Stamped with the time the poll began, though it read several blocks.
    EXPECT_EQ(data_.workingStatus.alarmTime(1), pollStart);
    // The clock advanced during the poll, so a later stamp would differ from pollStart.
    EXPECT_GT(static_cast<uint32_t>(clock.wallSeconds()), pollStart);
}

TEST_F(LegacyXcpScriptedTest, ReplyOfAnotherBlockFailsTheRead) {
    // The reply is well formed but belongs to block '6', not the block requested.
    ups.on('5', [](const Bytes&) { return commtest::BlockReply('6', {0, 0}); });
    EXPECT_EQ(legacy->Poll(), ups_result::NoAnswer);
    // A frame with a block number the driver never accepts.
    ups.on('5', [](const Bytes&) { return commtest::Frame(25, 0x81, {0, 0}); });
    EXPECT_EQ(legacy->Poll(), ups_result::NoAnswer);
}

}  // namespace legacy_xcp_test
