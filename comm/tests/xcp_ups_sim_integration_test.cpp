// The XCP UPS driver against the simulator program, over a pty (serial) and
// over UDP (a network card on loopback): identification, the poll, mains
// failure, a silent UPS, and the control operations as the simulator's
// command log shows them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/drivers/xcp_ups.h"
#include "fake_ups_host.h"
#include "platform/install_root.h"
#include "platform/temp_dir.h"
#include "upssim_process.h"

using namespace comm;
using Bytes = std::vector<uint8_t>;
using commtest::FakeUpsHost;
using commtest::UpssimProcess;

namespace {

enum class Link { Serial, Udp };

// Passed to the simulator as its card code and to the driver as the write community, so both ends
// of the UDP link use the same code.
constexpr const char* kCardCode = "QV7010";
constexpr uint16_t kCardPort = 7010;

// A loopback address of its own for each card, since the driver reaches the
// card on its fixed port.
std::string cardAddress() {
    // Counts calls within this process. For example, pid 1003 on the third call gives 127.77.4.4.
    // The last octet repeats after 250 calls.
    static int next = 0;
    ++next;
    return "127.77." + std::to_string(getpid() % 250 + 1) + "." + std::to_string(next % 250 + 1);
}

// The request frames of the command log as {command, parameters...},
// without the authorization frames.
std::vector<Bytes> loggedRequests(const std::vector<std::string>& log) {
    std::vector<Bytes> out;
    for (const std::string& line : log) {
        // The rfind at position 0 is a prefix test. Only lines beginning "RX AB " are kept, and
        // lines marked with "**" are dropped.
        if (line.rfind("RX AB ", 0) != 0 || line.find("**") != std::string::npos) {
            continue;
        }
        // Drops "RX " so the stream starts at the AB byte, and each following token is read as one
        // hex byte.
        std::istringstream in(line.substr(3));
        Bytes frame;
        for (std::string hex; in >> hex;) {
            frame.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
        }
        // Frames shorter than four bytes are skipped. The rest lose their first two bytes and
        // their last one, so every result holds at least one byte, which lets controls() and
        // blockReads() read r[0]. For example, AB 03 8A 1E 00 C5 gives {8A, 1E, 00}.
        if (frame.size() >= 4) {
            out.emplace_back(frame.begin() + 2, frame.end() - 1);
        }
    }
    return out;
}

class XcpUpsSimTest : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        // FAIL() ends this test before any simulator is started.
        if (!UpssimProcess::built()) {
            FAIL() << "the simulator is not built: " << UpssimProcess::program();
        }
        host.retries = 2;
        // Both last-start times lie 1000 s in the past, so the first system or battery test start
        // of a test is not held back by a recent start.
        host.systemTestTime = static_cast<uint32_t>(clock.wallSeconds()) - 1000;
        host.batteryTestTime = host.systemTestTime;
    }

    // Starts the simulator with the options on the test's link and connects.
    void start(std::vector<std::string> options, bool usb = false) {
        // Every start passes --time-scale 20, whatever options the test gives.
        options.insert(options.end(), {"--time-scale", "20"});
        // The driver reaches a card only on kCardPort. Each simulator therefore listens on a
        // loopback address of its own. Protocol flag 1 selects the UDP link rather than SNMP.
        if (GetParam() == Link::Udp) {
            const std::string address = cardAddress();
            options.insert(options.end(), {"--protocol", "xcp-udp", "--listen", address + ":" + std::to_string(kCardPort),
                                           "--card-code", kCardCode});
            host.link.portType = kPortNetworkCard;
            host.link.ipAddress = address;
            host.link.networkProtocolFlag = 1;
            host.link.writeCommunity = kCardCode;
        }
        sim = std::make_unique<UpssimProcess>(options);
        ASSERT_TRUE(sim->ready());
        XcpUps::Options driverOptions;
        if (GetParam() == Link::Serial) {
            host.link.portType = usb ? kPortUsb : kPortSerial;
            host.link.deviceName = sim->where();
            // The linkOpener replaces the driver's USB opening. It ignores the type and address
            // the driver passes and opens the pty as a serial line, with the driver's clock.
            if (usb) {
                // A USB model, reached here through the pty.
                const std::string pty = sim->where();
                driverOptions.linkOpener = [this, pty](int32_t, const std::string&, const std::string*, int32_t* code) {
                    return XcpOpenAuto(XCP_TYPE_SERIAL, pty.c_str(), nullptr, 0, 0, 0xFC, code, clock);
                };
            }
        }
        ups = std::make_unique<XcpUps>(host, data, values, clock, driverOptions);
        ASSERT_EQ(ups->Connect(), ups_result::Done);
        // Marking after Connect() keeps the identification reads out of requests().
        mark();
    }
    void TearDown() override {
        ups.reset();
        sim.reset();
    }

    // Records how many log lines already exist; requests() skips that many.
    void mark() { logMark = sim->log().size(); }
    // Requests since the last mark.
    std::vector<Bytes> requests() const {
        std::vector<std::string> log = sim->log();
        // The min keeps erase inside the log if it is shorter than the mark.
        log.erase(log.begin(), log.begin() + static_cast<long>(std::min(logMark, log.size())));
        return loggedRequests(log);
    }
    std::vector<Bytes> controls() const {
        std::vector<Bytes> out;
        for (const Bytes& r : requests()) {
            // Every request with a first byte of 0x80 or more counts here, 0xA0 included;
            // blockReads() takes the rest.
            if (r[0] >= 0x80) {
                out.push_back(r);
            }
        }
        return out;
    }
    std::vector<uint8_t> blockReads() const {
        std::vector<uint8_t> out;
        for (const Bytes& r : requests()) {
            if (r[0] < 0x80) {
                out.push_back(r[0]);
            }
        }
        return out;
    }

    commtest::PacedClock clock;
    FakeUpsHost host;
    UpsDataBlock data;
    XcpBlockValues values;
    std::unique_ptr<UpssimProcess> sim;
    std::unique_ptr<XcpUps> ups;
    size_t logMark = 0;
};

// Checks what identification stores: the model text and rating, the phase count, topology 2, the
// meters, the segment count, the listed commands, the modes, and the texts GetUpsInfo() returns.
TEST_P(XcpUpsSimTest, ConnectIdentifiesTheSimulatedUps) {
    start({"--phases", "1", "--segments", "2", "--model", "Sim 1500"});
    EXPECT_EQ(values.identity.modelText, "Sim 1500");
    EXPECT_EQ(values.identity.rating, 1500u);
    EXPECT_EQ(values.identity.phaseCount, 1);
    EXPECT_EQ(XcpModelCode(values), 350);
    EXPECT_EQ(host.topology, 2);
    EXPECT_EQ(data.inputMeters.value(19), 150u);
    EXPECT_EQ(data.outputMeters.value(0), 23000u);
    EXPECT_EQ(data.segmentCount, 2);
    for (int command : {0x33, 0x3F, 0xB1, 0xB2, 0x93, 0x97}) {
        EXPECT_NE(XcpCommandLookup(values, static_cast<uint8_t>(command)), nullptr) << command;
    }
    for (uint8_t id : {27, 28, 29, 30, 31, 33, 150, 151}) {
        EXPECT_EQ(host.modes[id], 1) << int(id);
    }
    EXPECT_EQ(host.modes[1], 2);
    UpsInfoRecord info;
    ups->GetUpsInfo(info);
    EXPECT_EQ(info.text(UpsInfoRecord::kModel, 21), "Sim 1500");
    EXPECT_EQ(info.text(UpsInfoRecord::kPart, 21), "SIM-1500-PN");
    EXPECT_EQ(info.text(UpsInfoRecord::kSerial, 21), "SIM0000001");
    EXPECT_EQ(info.text(UpsInfoRecord::kIdentity, 80), "1.5 350 (C1.20) ");
    EXPECT_EQ(ups->DriverVersionText(), "1.2.0.26");
}

TEST_P(XcpUpsSimTest, PollFillsTheDataBlockInTheOrderOfItsReads) {
    start({"--segments", "2"});
    ASSERT_EQ(ups->Poll(), ups_result::Done);
    // One poll reads these blocks in exactly this order; the comparison fails on any extra or
    // repeated read.
    EXPECT_EQ(blockReads(), (std::vector<uint8_t>{'5', '<', '4', ';', '3', 'A'}));

    const UpsMeterRecord& out = data.outputMeters;
    const UpsMeterRecord& in = data.inputMeters;
    const UpsMeterRecord& bat = data.batteryMeters;
    // Alarm 0 is left out of the check.
    for (size_t k = 1; k < kUpsAlarmCount; ++k) {
        EXPECT_EQ(data.workingStatus.alarm(k), 0) << k;
    }
    EXPECT_NEAR(out.value(3), 23000.0, 2300.0);  // output volts
    EXPECT_NEAR(in.value(3), 23000.0, 2300.0);   // input volts
    EXPECT_NEAR(out.value(28), 5000.0, 100.0);   // output frequency
    EXPECT_NEAR(in.value(24), 5000.0, 100.0);    // input frequency
    EXPECT_TRUE(bat.valid(6));                   // runtime, minutes x 100 + seconds
    // The runtime is minutes × 100 + seconds, so its last two digits stay below 60.
    EXPECT_LT(bat.value(6) % 100, 60u);
    EXPECT_NEAR(bat.value(8), 10000.0, 5000.0);  // charge
    EXPECT_TRUE(out.valid(36));                  // load, per cent
    EXPECT_LE(out.value(36), 100u);
    EXPECT_FALSE(out.valid(37));
    EXPECT_EQ(out.value(33), 0u);  // on line
    EXPECT_TRUE(bat.valid(9));
    EXPECT_LE(bat.value(9), 2u);  // charging or floating
    EXPECT_EQ(data.channels.get(UpsChannelTable::kPresentRow, 1), 1);
    EXPECT_EQ(data.channels.get(UpsChannelTable::kPresentRow, 2), 1);
    EXPECT_EQ(data.pollingSuspended.load(), 0);
}

TEST_P(XcpUpsSimTest, MainsFailureShowsAsOnBatteryAndClearsTheDependentAlarms) {
    start({});
    ASSERT_TRUE(sim->control("alarm 7 on"));    // service alarm 70
    ASSERT_TRUE(sim->control("alarm 105 on"));  // service alarm 73
    ASSERT_EQ(ups->Poll(), ups_result::Done);
    const UpsStatusRecord& s = data.workingStatus;
    EXPECT_EQ(s.alarm(70), 1);
    EXPECT_EQ(s.alarm(73), 1);
    EXPECT_EQ(s.alarm(2), 0);
    // Copying the working status here marks its alarms as already reported before the next poll
    // runs.
    data.reportedStatus = s;

    ASSERT_TRUE(sim->control("mains off"));
    ASSERT_EQ(ups->Poll(), ups_result::Done);
    // s refers to data.workingStatus, so after each poll it shows that poll's result without being
    // taken again.
    EXPECT_EQ(s.alarm(2), 2);
    EXPECT_NE(s.alarmTime(2), 0u);
    // After mains off, alarms 70, 73, 77 and 1 are all expected at 0, although 70 and 73 were on
    // in the poll before.
    for (size_t cleared : {70, 73, 77, 1}) {
        EXPECT_EQ(s.alarm(cleared), 0) << cleared;
    }
    EXPECT_EQ(data.outputMeters.value(33), 1u);
    EXPECT_EQ(data.batteryMeters.value(9), 1u);  // the battery block's string state: discharging
    data.reportedStatus = s;

    ASSERT_TRUE(sim->control("mains on"));
    ASSERT_EQ(ups->Poll(), ups_result::Done);
    EXPECT_EQ(s.alarm(2), 0);
    EXPECT_EQ(s.alarmTime(2), 0u);
    EXPECT_EQ(s.alarm(70), 1);
    EXPECT_EQ(data.outputMeters.value(33), 0u);
}

TEST_P(XcpUpsSimTest, SilentSimulatorGivesNoAnswerAfterTheRetries) {
    start({});
    // Set after connecting, so only this poll uses three tries. Every try reads the alarm block
    // '5' and gets no answer, so the poll never reaches its other blocks.
    host.retries = 3;
    ASSERT_TRUE(sim->control("silent on"));
    EXPECT_EQ(ups->Poll(), ups_result::NoAnswer);
    EXPECT_EQ(blockReads(), (std::vector<uint8_t>{'5', '5', '5'}));
    ASSERT_TRUE(sim->control("silent off"));
    EXPECT_EQ(ups->Poll(), ups_result::Done);
}

// Each control parameter pair is little-endian: 0x2C 0x01 is 300 s and 0x84 0x03 is 900 s.
// SwitchSegment({2, 5, 10}) sends them in the order shown below.
TEST_P(XcpUpsSimTest, SegmentOperationsReachTheUpsAsLogged) {
    start({"--segments", "2"});
    EXPECT_EQ(ups->SwitchSegment({1, kUpsSwitchCancel, 0}), ups_result::Done);
    EXPECT_EQ(ups->SetRestartDelay(1, 2), ups_result::Done);
    uint16_t seconds = 0;
    EXPECT_EQ(ups->GetRestartDelay(1, seconds), ups_result::Done);
    // SetRestartDelay(1, 2) set 2 minutes, and the value read back is 120 s.
    EXPECT_EQ(seconds, 120);
    EXPECT_EQ(ups->SwitchSegment({2, 5, 10}), ups_result::Done);
    EXPECT_EQ(ups->CancelShutdown(2), ups_result::Done);
    EXPECT_EQ(ups->ShutdownLoad(1, 30), ups_result::Done);
    const std::vector<Bytes> expected{
        {0x97, 4, 1, 1, 0},            // segment 1 on after 1 s
        {0x97, 2, 1, 120, 0},          // restart delay 2 minutes
        {0x97, 2, 2, 1, 0},            // segment 2: restart delay 1 s,
        {0x97, 3, 2, 0x2C, 0x01},      // off after 300 s,
        {0x97, 4, 2, 0x84, 0x03},      // on after 900 s
        {0x97, 3, 2, 0, 0},            // its pending off cancelled
        {0x97, 2, 1, 60, 0},           // load off of segment 1: restart delay 1 minute,
        {0x8A, 30, 0, 1},              // off in 30 s with restart
    };
    EXPECT_EQ(controls(), expected);
}

// Waits (real time, bounded) until the UPS reports the test finished.
uint8_t finishedResult(const std::function<UpsResult(UpsTestResultRecord&)>& read) {
    UpsTestResultRecord result;
    for (int i = 0; i < 100; ++i) {
        // Stops as soon as a read fails or the first result byte is no longer 1 (running). After
        // 100 tries, about 5 s of real time, it gives up and returns whatever byte is left.
        if (read(result) != ups_result::Done || result.u8(0) != 1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return result.u8(0);
}

TEST_P(XcpUpsSimTest, TestsHornAndUpsShutdownReachTheUpsAsLogged) {
    start({"--segments", "2"});
    EXPECT_EQ(ups->StartSystemTest(), ups_result::Done);
    EXPECT_EQ(finishedResult([this](UpsTestResultRecord& r) { return ups->GetSystemTestResult(r); }), 2);  // passed
    // Moves the paced clock past 60 s after the system test, so the battery test start is sent
    // rather than answered from the stored result.
    clock.advance(61000);
    EXPECT_EQ(ups->StartBatteryTest(), ups_result::Done);
    EXPECT_EQ(finishedResult([this](UpsTestResultRecord& r) { return ups->GetBatteryTestResult(&r); }), 2);
    uint8_t horn[2] = {1, 0};
    EXPECT_EQ(ups->HornStatus(horn), XCPERR_NOERROR);
    horn[0] = 0;
    EXPECT_EQ(ups->HornStatus(horn), XCPERR_NOERROR);
    // After the second HornStatus call, the second request byte holds 0.
    EXPECT_EQ(horn[1], 0);
    EXPECT_EQ(ups->Pop3Alert24(), ups_result::Done);

    // Busy and refusing answers.
    ASSERT_TRUE(sim->control("busy 1"));
    clock.advance(61000);
    EXPECT_EQ(ups->StartSystemTest(), ups_result::NoAnswer);
    ASSERT_TRUE(sim->control("refuse B1"));
    clock.advance(61000);
    EXPECT_EQ(ups->StartBatteryTest(), ups_result::NoAnswer);
    // With B1 refused, Pop3BatteryTest reports an XCP error code rather than a ups_result.
    EXPECT_EQ(ups->Pop3BatteryTest(), XCPERR_CTRLCMDNOTSUPPORTED);

    // Both outlets get 180 s (3 minutes) as restart delay. The UPS off command then carries 120 s
    // (2 minutes).
    EXPECT_EQ(ups->ShutdownUps(0, 2, 3), ups_result::Done);
    const std::vector<Bytes> expected{
        {0xB2, 1},           {0xB1, 10, 30},       {0x95, 6, 0, 0}, {0x9A, 4},
        {0xB2, 1},           {0xB1, 10, 30},       {0xB1, 10, 30},  // busy, refused, refused
        {0x97, 2, 1, 180, 0}, {0x97, 2, 2, 180, 0},                  // restart delays of both outlets
        {0x8A, 120, 0},                                             // the UPS off in 2 minutes, back after 3
    };
    EXPECT_EQ(controls(), expected);
}

TEST_P(XcpUpsSimTest, DumpsWriteTheirFiles) {
    platform::TempDir root;
    platform::createInstallTree(root.path());
    // The driver writes its dump files under this temporary install tree, so the test can read
    // them from the p3Data directory.
    host.installRoot = root.path();
    start({});
    EXPECT_EQ(ups->WriteStatusDump(), ups_result::Done);
    EXPECT_EQ(ups->WriteBlockDump(), ups_result::Done);
    EXPECT_EQ(ups->WriteHmimicDump(), ups_result::Refused);  // the UPS has no history block
    std::ifstream status(platform::InstallPaths(root.path()).p3Data() + "/Status.dat");
    std::stringstream text;
    text << status.rdbuf();
    EXPECT_EQ(text.str().rfind("<STATUS>\nACFAILURE = FALSE\n", 0), 0u);
    EXPECT_NE(text.str().find("<BTEST>\n"), std::string::npos);
    std::ifstream blocks(platform::InstallPaths(root.path()).p3Data() + "/Blockdump.dat");
    std::stringstream dump;
    dump << blocks.rdbuf();
    EXPECT_NE(dump.str().find("</CONFIGBLOCK>\n\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Links, XcpUpsSimTest, ::testing::Values(Link::Serial, Link::Udp),
                         [](const ::testing::TestParamInfo<Link>& info) {
                             // The names become the suffixes of the test names: Pty or Udp.
                             return info.param == Link::Serial ? "Pty" : "Udp";
                         });

// The model paths, on the serial link (USB models are reached through the
// pty here).
class XcpUpsModelPathTest : public XcpUpsSimTest {};

// Each case starts its own simulator with the model code, segment count and link kind given, runs
// one operation, and compares the control requests logged after connecting. An empty list means
// nothing was sent.
TEST_P(XcpUpsModelPathTest, EachModelSendsItsOwnCommands) {
    struct Case {
        const char* modelCode;
        const char* segments;
        bool usb;
        std::function<void(XcpUps&)> operation;
        std::vector<Bytes> expected;
    };
    const Case cases[] = {
        {"450", "0", false, [](XcpUps& u) { EXPECT_EQ(u.ShutdownUps(0, 2, 0), ups_result::Done); },
         {{0x8A, 120, 0}}},
        {"450", "0", false, [](XcpUps& u) { EXPECT_EQ(u.ShutdownLoad(0, 60), ups_result::Done); }, {{0x8A, 60, 0}}},
        {"500", "0", true, [](XcpUps& u) { EXPECT_EQ(u.SwitchSegment({0, 5, 10}), ups_result::Done); },
         {{0x97, 3, 255, 0x2C, 0x01}, {0x97, 4, 255, 0x7F, 0x03}}},  // on after 895 s
        {"470", "0", true, [](XcpUps& u) { EXPECT_EQ(u.SwitchSegment({0, 5, 10}), ups_result::Done); },
         {{0x97, 4, 255, 0x84, 0x03}, {0x97, 3, 255, 0x2C, 0x01}}},  // on first, then off
        {"350", "0", false, [](XcpUps& u) { EXPECT_EQ(u.SwitchSegment({0, 5, 10}), ups_result::Done); },
         {{0x97, 3, 255, 0x2C, 0x01}, {0x97, 4, 255, 0x84, 0x03}}},
        {"522", "2", false, [](XcpUps& u) { EXPECT_EQ(u.ShutdownLoad(1, 30), ups_result::Done); },
         {{0x97, 2, 1, 60, 0}, {0x97, 2, 1, 10, 0}, {0x8A, 30, 0, 1}}},  // on-delay model: 10 s first
        {"526", "2", false, [](XcpUps& u) { EXPECT_EQ(u.SetRestartDelay(1, 2), ups_result::Done); },
         {{0x97, 2, 2, 120, 0}, {0x97, 2, 1, 120, 0}}},  // every outlet
        {"250", "2", false, [](XcpUps& u) { EXPECT_EQ(u.CancelShutdown(1), ups_result::Done); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("model ") + c.modelCode + (c.usb ? " over USB" : ""));
        // values is a fixture member that outlives each driver. Resetting it keeps the last case's
        // identification out of this one.
        values = XcpBlockValues{};
        start({"--model-code", c.modelCode, "--segments", c.segments}, c.usb);
        c.operation(*ups);
        EXPECT_EQ(controls(), c.expected);
        // The driver goes before the simulator, as in TearDown, and both are gone before the next
        // case starts them again.
        ups.reset();
        sim.reset();
    }
}

// The model paths run on the serial link only. USB models go through the pty, as start() sets up.
INSTANTIATE_TEST_SUITE_P(Serial, XcpUpsModelPathTest, ::testing::Values(Link::Serial),
                         [](const ::testing::TestParamInfo<Link>&) { return "Pty"; });

}  // namespace
