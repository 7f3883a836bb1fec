// The older devices on their own, read with code of the tests: the legacy
// XCP UPS's frames, speed change and plug-and-play cable, the UPScode II
// UPS's text and binary commands, the contact-closure UPS's lines, and
// their upssim options.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/fake_line_device.h"
#include "sim/legacy_front_ends.h"
#include "sim/sim_options.h"
#include "sim/simulator.h"
#include "sim_test_helpers.h"

using simtest::Bytes;
using simtest::hex;

namespace {

// keepLogLines lets logged() read simulator.log().lines(). 1200 is the speed every test here sends
// at unless it says otherwise.
sim::SimulatorConfig deviceConfig(sim::SimProtocol protocol, uint32_t baud = 1200) {
    sim::SimulatorConfig config;
    config.protocol = protocol;
    config.baud = baud;
    config.keepLogLines = true;
    return config;
}

// Needs an exact whole-line match, stricter than a substring search.
bool logged(sim::Simulator& simulator, const std::string& line) {
    const auto& lines = simulator.log().lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string legacyText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Appends the low byte of the sum of all bytes as the checksum. For example, {0xFF, 0xFF, 0} sums
// to 0x1FE, so 0xFE is appended.
Bytes binary(Bytes frame) {
    unsigned sum = 0;
    for (uint8_t b : frame) {
        sum += b;
    }
    frame.push_back(static_cast<uint8_t>(sum));
    return frame;
}

TEST(LegacyXcpDevice, FramesCarryAtMost121DataBytes) {
    sim::Simulator simulator(deviceConfig(sim::SimProtocol::LegacyXcp));
    const Bytes reply = simulator.receive(simtest::request('1'), 1200, {});
    uint8_t id = 0;
    Bytes data;
    size_t frames = 0;
    // readResponse also counts the frames it joined.
    ASSERT_TRUE(simtest::readResponse(reply, id, data, &frames));
    EXPECT_EQ(id, 1);
    EXPECT_GT(data.size(), 121u);
    // Frames hold at most 121 data bytes, so a 250-byte block takes (250+120)/121 = 3 frames.
    // reply[2] is the first frame's length, which is full.
    EXPECT_EQ(frames, (data.size() + 120) / 121);
    EXPECT_EQ(reply[2], 121);
}

TEST(LegacyXcpDevice, SpeedChangeTakesPortZeroAndMovesAfterItsAcknowledge) {
    sim::Simulator simulator(deviceConfig(sim::SimProtocol::LegacyXcp));
    Bytes request = simtest::request(0xCF, {1, 2, 3});
    // Speed bytes are low byte first: 0x80 + 0x25×256 = 9600.
    const Bytes change = simtest::request(0x98, {0, 1, 0x80, 0x25});  // 9600
    request.insert(request.end(), change.begin(), change.end());
    const Bytes reply = simulator.receive(request, 1200, {});
    uint8_t id = 0;
    Bytes data;
    ASSERT_TRUE(simtest::readResponse(reply, id, data));
    EXPECT_EQ(id, 9);
    // The acknowledgement '1' echoes the whole request, and it is sent at 1200, before the line
    // moves to 9600.
    EXPECT_EQ(data, (Bytes{'1', 0x98, 0, 1, 0x80, 0x25}));
    EXPECT_EQ(simulator.line().baud, 9600u);
    // The 0xCF request is logged with its bytes after CF masked by stars, while the speed request
    // is logged in full hex.
    EXPECT_TRUE(logged(simulator, "RX AB 04 CF ** ** ** **"));
    EXPECT_TRUE(logged(simulator, "RX " + hex(change)));
    // A speed the UPS does not have.
    const Bytes odd = simulator.receive(simtest::request(0x98, {0, 1, 0x10, 0x27}), 9600, {});
    ASSERT_TRUE(simtest::readResponse(odd, id, data));
    EXPECT_EQ(data[0], '5');
    EXPECT_EQ(simulator.line().baud, 9600u);
}

TEST(LegacyXcpDevice, PlugAndPlayCableAnswersDtrOnFakeLines) {
    sim::SimulatorConfig config = deviceConfig(sim::SimProtocol::LegacyXcp);
    config.legacy.pnpText = "(SIM7C)";
    sim::Simulator simulator(config);
    platform::VirtualClock clock;
    sim::FakeLineDevice device(simulator, clock);
    std::unique_ptr<platform::SerialLine> line = device.open(1200);
    platform::ModemLines lines;
    // Raising DTR raises DSR and queues the 7-character plug-and-play text.
    line->setDtr(true);
    ASSERT_EQ(line->readModemLines(lines), platform::LineResult::Ok);
    EXPECT_TRUE(lines.dsr);
    uint8_t buffer[32] = {};
    EXPECT_EQ(legacyText(Bytes(buffer, buffer + line->read(buffer, sizeof buffer))), "(SIM7C)");
    // Dropping DTR lowers DSR and clears any text still waiting.
    line->setDtr(false);
    line->readModemLines(lines);
    EXPECT_FALSE(lines.dsr);
    EXPECT_EQ(line->bytesWaiting(), 0);
    // Raising DTR again queues the full text once more.
    line->setDtr(true);
    EXPECT_EQ(line->bytesWaiting(), 7);
}

TEST(UpsCodeDevice, TextCommandsAreAnsweredLineByLine) {
    sim::Simulator simulator(deviceConfig(sim::SimProtocol::UpsCode));
    const std::string list = legacyText(simulator.receive(bytesOf("UPCL\r"), 1200, {}));
    EXPECT_EQ(list.substr(0, 12), "UPCL\r\nUPBT\r\n");
    EXPECT_NE(list.find("UP??\r\n"), std::string::npos);

    const std::string values = legacyText(simulator.receive(bytesOf("UPDS\r"), 1200, {}));
    // UPDS answers in pairs of lines: a name, then its value.
    EXPECT_NE(values.find("MOUL1\r\n0230.00\r\n"), std::string::npos);
    EXPECT_NE(values.find("STUF\r\n00\r\n"), std::string::npos);
    simulator.control("mains off", {});
    simulator.control("alarm 10 on", {});
    const std::string onBattery = legacyText(simulator.receive(bytesOf("UPDS\r"), 1200, {}));
    // With mains off and alarm 10 set, STUF changes from 00 to 11, STAT reads BY and the MBIII
    // value starts with '-'.
    EXPECT_NE(onBattery.find("STUF\r\n11\r\n"), std::string::npos);
    EXPECT_NE(onBattery.find("STAT\r\nBY\r\n"), std::string::npos);
    EXPECT_NE(onBattery.find("MBIII\r\n-"), std::string::npos);

    // A command that comes in pieces, and its parameter line.
    EXPECT_TRUE(simulator.receive(bytesOf("UPS"), 1200, {}).empty());
    // "0\r" is UPSN's parameter line, and the answer for UPSN comes back as ACSN followed by the
    // value.
    EXPECT_EQ(legacyText(simulator.receive(bytesOf("N\r0\r"), 1200, {})), "ACSN\r\nSIM0000001\r\n");
    // At another speed it hears nothing.
    EXPECT_TRUE(simulator.receive(bytesOf("UPCL\r"), 9600, {}).empty());
}

TEST(UpsCodeDevice, PowerCommandsNeedTheirCodeWhichIsNeverLogged) {
    sim::Simulator simulator(deviceConfig(sim::SimProtocol::UpsCode));
    // UPPD reads the next line as its code: a wrong code answers ERR and the default code answers
    // OK.
    EXPECT_EQ(legacyText(simulator.receive(bytesOf("UPPD\rWRONGCODES\r"), 1200, {})), "ERR\r\n");
    EXPECT_EQ(legacyText(simulator.receive(bytesOf("UPPD\rQVPOWERDWN\r"), 1200, {})), "OK\r\n");
    for (const std::string& line : simulator.log().lines()) {
        EXPECT_EQ(line.find("QVPOWERDWN"), std::string::npos) << line;
        EXPECT_EQ(line.find("WRONGCODES"), std::string::npos) << line;
    }
    // The code is logged as ten stars, one for each of its characters.
    EXPECT_TRUE(logged(simulator, "RX UPPD **********"));
}

TEST(UpsCodeDevice, BinaryFramesAnswerInKind) {
    sim::Simulator simulator(deviceConfig(sim::SimProtocol::UpsCode));
    // Each answer is itself a checksummed frame, so whole frames are compared, checksum included.
    EXPECT_EQ(simulator.receive(binary({0xFF, 0xFF, 0}), 1200, {}), binary({0xFF, 0xFF, 1, 0x0B}));
    EXPECT_EQ(simulator.receive(binary({0x80, 0xFF, 0}), 1200, {}), binary({0x80, 0xFF, 1, 0xFE}));
    EXPECT_EQ(simulator.receive(binary({0x80, 0, 0}), 1200, {}), binary({0x80, 0, 1, 2}));
    // Restart delay of segment 2 in half-seconds: set, then read.
    EXPECT_EQ(simulator.receive(binary({0x80, 5, 3, 1, 0x01, 0x68}), 1200, {}),
              binary({0x80, 5, 3, 1, 0x01, 0x68}));
    const Bytes delay = simulator.receive(binary({0x80, 1, 1, 1}), 1200, {});
    // The 14-byte read answer carries segment 2's delay at bytes 11 and 12.
    ASSERT_EQ(delay.size(), 14u);
    EXPECT_EQ(delay[11], 0x01);
    EXPECT_EQ(delay[12], 0x68);
    // A frame with a wrong sum is noise.
    Bytes bad = binary({0x80, 0, 0});
    // Flipping the checksum's low bit makes the frame noise, and noise gets no answer at all.
    bad.back() ^= 1;
    EXPECT_TRUE(simulator.receive(bad, 1200, {}).empty());
}

TEST(ContactDevice, LinesFollowTheClassAndTheSignalIsLogged) {
    struct Case {
        int upsClass;
        bool ctsOnBattery;
        bool dcdWhenLow;
        bool dtrRest;
    };
    // At rest, class 12 holds CTS low and raises it on battery, while classes 10 and 15 do the
    // opposite. DCD drops on battery low for 10 and 12 but rises for 15. dtrRest is the DTR level
    // that gives no signal.
    const Case cases[] = {{10, false, false, true}, {12, true, false, true}, {15, false, true, false}};
    for (const Case& c : cases) {
        sim::SimulatorConfig config = deviceConfig(sim::SimProtocol::Contact);
        config.legacy.contactClass = c.upsClass;
        sim::Simulator simulator(config);
        platform::VirtualClock clock;
        sim::FakeLineDevice device(simulator, clock);
        std::unique_ptr<platform::SerialLine> line = device.open(1200);
        platform::ModemLines lines;
        line->readModemLines(lines);
        EXPECT_TRUE(lines.dsr);
        EXPECT_EQ(lines.cts, !c.ctsOnBattery) << c.upsClass;
        EXPECT_EQ(lines.dcd, !c.dcdWhenLow) << c.upsClass;
        simulator.control("mains off", {});
        simulator.control("battery low on", {});
        line->readModemLines(lines);
        EXPECT_EQ(lines.cts, c.ctsOnBattery) << c.upsClass;
        EXPECT_EQ(lines.dcd, c.dcdWhenLow) << c.upsClass;

        // With RTS up and DTR at rest, nothing is signalled yet.
        line->setRts(true);
        line->setDtr(c.dtrRest);
        EXPECT_FALSE(logged(simulator, "SHUTDOWN signal"));
        // Break on and DTR flipped away from rest log the shutdown signal and a LINES line giving
        // all three levels.
        line->setBreak(true);
        line->setDtr(!c.dtrRest);
        EXPECT_TRUE(logged(simulator, "SHUTDOWN signal")) << c.upsClass;
        EXPECT_TRUE(logged(simulator, std::string("LINES dtr ") + (c.dtrRest ? "off" : "on") + " rts on break on"));
        // "silent on" drops DSR, CTS, DCD and RI together.
        simulator.control("silent on", {});
        line->readModemLines(lines);
        EXPECT_FALSE(lines.dsr || lines.cts || lines.dcd || lines.ri);
    }
}

TEST(LegacyDeviceOptions, ProtocolsAndTheirSpeeds) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
        sim::SimProtocol protocol;
        uint32_t baud;
    };
    // args already begin with "upssim", so they are passed to the parser as they are.
    const Case cases[] = {
        {{"upssim", "--protocol", "upscode"}, true, sim::SimProtocol::UpsCode, 1200},
        {{"upssim", "--protocol", "upscode", "--baud", "1200"}, true, sim::SimProtocol::UpsCode, 1200},
        {{"upssim", "--protocol", "upscode", "--baud", "2400"}, false, sim::SimProtocol::UpsCode, 0},
        {{"upssim", "--protocol", "legacy-xcp", "--baud", "2400"}, true, sim::SimProtocol::LegacyXcp, 2400},
        {{"upssim", "--protocol", "legacy-xcp", "--modem"}, false, sim::SimProtocol::LegacyXcp, 0},
        {{"upssim", "--protocol", "contact"}, false, sim::SimProtocol::Xcp, 0},
    };
    for (const Case& c : cases) {
        sim::SimOptions options;
        std::string error;
        const bool ok = sim::parseSimOptions(static_cast<int>(c.args.size()), c.args.data(), options, error);
        EXPECT_EQ(ok, c.ok) << c.args[2] << " " << error;
        if (ok) {
            EXPECT_EQ(options.simulator.protocol, c.protocol);
            EXPECT_EQ(options.simulator.baud, c.baud);
        }
    }
}

TEST(LegacyDeviceOptions, PowerCodes) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
        const char* cycle;
        const char* down;
    };
    // By default the cycle code is QVCYCLEOFF and the power-down code is QVPOWERDWN. --power-codes
    // takes both, comma-separated, ten characters each; a single code, lowercase letters or nine
    // characters are refused.
    const Case cases[] = {
        {{"upssim", "--protocol", "upscode"}, true, "QVCYCLEOFF", "QVPOWERDWN"},
        {{"upssim", "--protocol", "upscode", "--power-codes", "ABCDEFGHIJ,KLMNOPQRST"}, true, "ABCDEFGHIJ",
         "KLMNOPQRST"},
        {{"upssim", "--protocol", "upscode", "--power-codes", "ABCDEFGHIJ"}, false, "", ""},
        {{"upssim", "--protocol", "upscode", "--power-codes", "ABCDEFGHIJ,klmnopqrst"}, false, "", ""},
        {{"upssim", "--protocol", "upscode", "--power-codes", "ABCDEFGHI,KLMNOPQRST"}, false, "", ""},
    };
    for (const Case& c : cases) {
        sim::SimOptions options;
        std::string error;
        const bool ok = sim::parseSimOptions(static_cast<int>(c.args.size()), c.args.data(), options, error);
        EXPECT_EQ(ok, c.ok) << c.args.back() << " " << error;
        if (ok) {
            EXPECT_EQ(options.simulator.legacy.powerCycleCode, c.cycle);
            EXPECT_EQ(options.simulator.legacy.powerDownCode, c.down);
        }
    }
}

}  // namespace
