// The SHUT serial link against the simulator program over a pty: speed
// negotiation, framing faults, the XCP driver identifying and polling a HID
// power device on the line, control commands as set-report requests, the
// polling thread's end on close, and the port kept to one user.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/shut/shut_transport.h"
#include "comm/drivers/xcp_block_decode.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_transport.h"
#include "comm/drivers/xcp_ups.h"
#include "fake_ups_host.h"
#include "upssim_process.h"

using namespace comm;
using commtest::FakeUpsHost;
using commtest::FreshBlock;
using commtest::UpssimProcess;

namespace {

// Block ids are passed as character codes, as block('1') is below; going by how the tests read
// them, '3' carries the status bits, '4' the meters and '5' the alarms.
constexpr uint8_t kStatusBlock = '3';
constexpr uint8_t kMeterBlock = '4';
constexpr uint8_t kAlarmBlock = '5';
// Meter numbers count from 1, so the decoded meter array is indexed at this value minus 1, which
// is 32.
constexpr size_t kBatteryCurrentMeter = 33;
// Sent inside the simulator's text command, as in "alarm 165 on"; the alarm map list in the table
// test gives alarm 165 as item 123, code 8.
constexpr unsigned kOverloadAlarm = 165;

class ShutSimTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on to start
    // a simulator program that is not there.
    void SetUp() override {
        if (!UpssimProcess::built()) {
            FAIL() << "the simulator is not built: " << UpssimProcess::program();
        }
    }
    // Releases in dependency order: the driver first, then the connection it may use, then the
    // simulator process that serves their pty.
    void TearDown() override {
        ups.reset();
        connection.reset();
        sim.reset();
    }

    void startSim(std::vector<std::string> options = {}) {
        // The SHUT options go in front and the caller's follow, so a test's "--baud 9600" is
        // appended after them.
        options.insert(options.begin(), {"--protocol", "shut", "--segments", "1"});
        sim = std::make_unique<UpssimProcess>(options);
        ASSERT_TRUE(sim->ready());
    }
    std::unique_ptr<XcpConnection> open(int32_t* code) {
        // Every open starts at kShutBaseBaud in SHUT connect mode; the final speed comes from
        // negotiation with the simulator, as the first test checks, and the shared PacedClock
        // drives the link's timing.
        return XcpOpenAuto(XCP_TYPE_SERIAL, sim->where().c_str(), nullptr, kShutBaseBaud, 0, XCP_CONNECT_SHUT, code,
                           clock);
    }
    void connect() {
        // Starts at -1 so that a call which never writes the code still fails the check against
        // XCPERR_NOERROR.
        int32_t code = -1;
        connection = open(&code);
        ASSERT_EQ(code, XCPERR_NOERROR);
        ASSERT_NE(connection, nullptr);
    }
    bool control(const std::string& command) { return sim->control(command); }
    // The received messages logged since the start, as hex text.
    size_t countMessages(const std::string& hexPrefix) const { return sim->countLog("RX " + hexPrefix); }
    std::vector<uint8_t> block(uint8_t id) { return FreshBlock(*connection, id); }
    // A block's value once the polling thread has caught up with the sim.
    template <typename Pred>
    std::vector<uint8_t> blockWhen(uint8_t id, Pred pred) {
        // The do-while reads at least once; on timeout the last read is returned even though pred
        // never held, so callers assert on the result again.
        std::vector<uint8_t> data;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            data = block(id);
            if (pred(data)) {
                break;
            }
            // The 50 ms pause gives the polling thread time to fetch fresh data, so about 100
            // reads fit in the 5 s.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return data;
    }

    // Handed to every open and to the driver, so all link timing within one test runs on the same
    // clock.
    commtest::PacedClock clock;
    std::unique_ptr<UpssimProcess> sim;
    std::unique_ptr<XcpConnection> connection;
    FakeUpsHost host;
    // host, data and values are the driver's inputs and outputs, used only by the identify test.
    UpsDataBlock data;
    XcpBlockValues values;
    std::unique_ptr<XcpUps> ups;
};

TEST_F(ShutSimTest, NegotiationTakesTheSpeedTheDigitNames) {
    // Each pass starts a new simulator at the named speed and must release both connection and
    // simulator at its end, since an open port refuses a second user.
    for (uint32_t baud : {9600u, 19200u, 1200u}) {
        SCOPED_TRACE(baud);
        startSim({"--baud", std::to_string(baud)});
        connect();
        uint32_t speed = 0;
        ASSERT_EQ(XcpTransportGetSpeed(*connection, &speed), XCPERR_NOERROR);
        EXPECT_EQ(speed, baud);
        // The link works at that speed.
        EXPECT_FALSE(block('1').empty());
        // The connection closes before the simulator goes, so the next pass opens a fresh pty that
        // nothing holds.
        connection.reset();
        sim.reset();
    }
}

TEST_F(ShutSimTest, ReassemblesLongRepliesAndRecoversFromFramingFaults) {
    startSim();
    connect();  // the report descriptor alone takes dozens of frames
    const std::vector<uint8_t> before = block(kStatusBlock);
    ASSERT_FALSE(before.empty());
    // A bad length byte fails the receipt; the request is sent again after
    // a sync and then served.
    struct Fault {
        const char* command;
    };
    // Each fault command damages one later reply; the direct request for report 3 below must still
    // come back with that report id in reply[0].
    for (const Fault& fault : {Fault{"fault garbage 1"}, Fault{"fault checksum 1"}, Fault{"fault noanswer 1"}}) {
        SCOPED_TRACE(fault.command);
        ASSERT_TRUE(control(fault.command));
        ShutState* state = ShutStateOf(*connection);
        ASSERT_NE(state, nullptr);
        // Holding linkLock keeps the polling thread off the link while this request and any resend
        // run.
        std::lock_guard<ShutLinkLock> lock(state->linkLock);
        uint8_t reply[kShutReportMax];
        EXPECT_GT(state->link.getReport(3, reply, sizeof reply), 0u);
        EXPECT_EQ(reply[0], 3);
    }
    // An equal status block afterwards shows the faults left nothing behind in the decoded data.
    EXPECT_EQ(block(kStatusBlock), before);
}

TEST_F(ShutSimTest, XcpUpsIdentifiesAndPollsOverTheLink) {
    startSim();
    XcpUps::Options options;
    const std::string pty = sim->where();
    // The opener ignores the type and names it is given and opens the simulator's pty; pty is
    // captured by value so the lambda does not depend on the local.
    options.linkOpener = [this, pty](int32_t, const std::string&, const std::string*, int32_t* code) {
        return XcpOpenAuto(XCP_TYPE_SERIAL, pty.c_str(), nullptr, kShutBaseBaud, 0, XCP_CONNECT_SHUT, code, clock);
    };
    host.link.portType = kPortSerial;
    host.link.deviceName = pty;
    ups = std::make_unique<XcpUps>(host, data, values, clock, options);
    ASSERT_EQ(ups->Connect(), ups_result::Done);
    EXPECT_NE(values.identity.modelText.find("Sim SHUT 1500"), std::string::npos) << values.identity.modelText;
    // The rating equals the 1500 that the model text also shows.
    EXPECT_EQ(values.identity.rating, 1500u);
    // Every text of the product report, each read by its own string index.
    ASSERT_NE(ups->connection(), nullptr);
    const HidIdentity& texts = ShutStateOf(*ups->connection())->device.identity;
    EXPECT_EQ(texts.model, "Sim SHUT 1500");
    EXPECT_EQ(texts.firmware, "SW: KQ");
    EXPECT_EQ(texts.extra, "Line-interactive");
    EXPECT_EQ(texts.manufacturer, "Kelva");
    EXPECT_EQ(texts.product, "Sim SHUT");
    EXPECT_EQ(texts.serial, "QVSHUT000123    ");
    // Request 1: the model text, and the firmware version the firmware text
    // gives ("SW: KQ": K and Q are 10 and 16).
    UpsInfoRecord info;
    ups->GetUpsInfo(info);
    EXPECT_EQ(info.text(UpsInfoRecord::kModel, UpsInfoRecord::kModelChars), "Sim SHUT 1500");
    const std::string identity = info.text(UpsInfoRecord::kIdentity, UpsInfoRecord::kIdentityWidth);
    EXPECT_NE(identity.find("10.16"), std::string::npos) << identity;
    ASSERT_EQ(ups->Poll(), ups_result::Done);
    EXPECT_EQ(data.pollingSuspended.load(), 0);
    ASSERT_NE(ups->connection(), nullptr);
    EXPECT_NE(ShutStateOf(*ups->connection()), nullptr);
}

TEST_F(ShutSimTest, StatusMetersAndAlarmsFollowTheUps) {
    startSim();
    // The battery current is read once, at set-up: on battery it is
    // negative in a field whose logical range is 0 to 100.
    ASSERT_TRUE(control("mains off"));
    connect();
    XcpBlockValues ids;
    const std::vector<uint8_t> id = block('1');
    ASSERT_TRUE(ParseXcpIdBlock(ids, id.data(), id.size()));
    XcpMeters meters{};
    const std::vector<uint8_t> meterBlock = block(kMeterBlock);
    DecodeXcpMeters(ids.identity.meterMap, meterBlock.data(), meterBlock.size(), meters);
    // Decoded meters are numbered from 1; values in hundredths, the
    // decoder rounding half up.
    const XcpMeter& current = meters[kBatteryCurrentMeter - 1];
    ASSERT_TRUE(current.valid);
    // -1000 hundredths is -10 A; the tolerance of 1 allows for the decoder's half-up rounding.
    EXPECT_NEAR(static_cast<int32_t>(current.value), -1000, 1);  // -10 A

    auto statusWhen = [&](auto pred) {
        // size() > 3 is tested first, so each predicate can read d[0] through d[3].
        return blockWhen(kStatusBlock, [&](const std::vector<uint8_t>& d) { return d.size() > 3 && pred(d); });
    };
    const std::vector<uint8_t> onBattery = statusWhen([](const std::vector<uint8_t>& d) { return d[0] == 0xF0; });
    ASSERT_GT(onBattery.size(), 3u);
    EXPECT_EQ(onBattery[0], 0xF0);
    // Only the bits under the mask are compared; bits outside it may change with other state.
    EXPECT_EQ(onBattery[1] & 0x3A, 0x1A);
    EXPECT_EQ(onBattery[3] & 0x0C, 0x0C);
    ASSERT_TRUE(control("battery low on"));
    const std::vector<uint8_t> low = statusWhen([](const std::vector<uint8_t>& d) { return (d[1] & 0x20) != 0; });
    ASSERT_GT(low.size(), 3u);
    EXPECT_EQ(low[0], 0xF0);
    EXPECT_EQ(low[1] & 0x3A, 0x3A);
    ASSERT_TRUE(control("battery low off"));
    ASSERT_TRUE(control("mains on"));
    const std::vector<uint8_t> online = statusWhen([](const std::vector<uint8_t>& d) { return d[0] != 0xF0; });
    ASSERT_GT(online.size(), 3u);
    EXPECT_NE(online[0], 0xF0);

    // Snapshot taken before the alarm is raised; the waits below look first for any change and
    // then for the exact return to this value.
    const std::vector<uint8_t> quiet = block(kAlarmBlock);
    ASSERT_TRUE(control("alarm " + std::to_string(kOverloadAlarm) + " on"));
    const std::vector<uint8_t> raised = blockWhen(kAlarmBlock, [&](const std::vector<uint8_t>& d) { return d != quiet; });
    EXPECT_NE(raised, quiet);
    ASSERT_TRUE(control("alarm " + std::to_string(kOverloadAlarm) + " off"));
    EXPECT_EQ(blockWhen(kAlarmBlock, [&](const std::vector<uint8_t>& d) { return d == quiet; }), quiet);
}

TEST_F(ShutSimTest, DelayedOffBecomesASetReportAndCountsDown) {
    startSim({"--time-scale", "1"});
    connect();
    // Counted before the command, so the comparison below sees only the setup packets this command
    // sends.
    const size_t setups = countMessages("21 09 04 03 00 00 05 00");
    const uint8_t params[] = {2, 0};  // off in two minutes, the whole UPS
    int32_t code = -1;
    EXPECT_EQ(XcpCommandSimple(0x93, sizeof params, params, &code, connection.get()), CDR_ACCEPTED);
    EXPECT_EQ(code, XCPERR_NOERROR);
    // The setup packet of report 4, then the report with 120 s in 24 bits.
    EXPECT_EQ(countMessages("21 09 04 03 00 00 05 00"), setups + 1);
    // After report id 04 come the 120 s in 24 bits, low byte first: 120 is 0x78, which gives 78 00
    // 00.
    EXPECT_TRUE(sim->waitForLog("RX 04 78 00 00"));
    const std::vector<uint8_t> status = blockWhen(kStatusBlock, [](const std::vector<uint8_t>& d) {
        // The size test keeps the 16-bit read at offset 11 inside the block.
        return d.size() > 12 && (d[4] & 2) != 0;
    });
    ASSERT_GT(status.size(), 12u);
    const uint16_t left = commtest::U16At(status, 11);
    // The countdown starts at 120 s, so a running timer lies between 1 and 120.
    EXPECT_GT(left, 0);
    EXPECT_LE(left, 120);
}

TEST_F(ShutSimTest, CloseStopsAndJoinsThePollingThreadInBoundedTime) {
    startSim();
    connect();
    ShutState* state = ShutStateOf(*connection);
    ASSERT_NE(state, nullptr);
    // The polling thread runs from connect onward, so close has a live thread to stop.
    EXPECT_EQ(state->threadState.load(), SHUT_THREAD_RUNNING);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(XcpCloseConnection(connection), XCPERR_NOERROR);
    // Close must stop and join the polling thread within 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(ShutSimTest, ASilentUpsEndsThePollingAndTheLinkReportsItLost) {
    startSim();
    connect();
    ShutState* state = ShutStateOf(*connection);
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(control("silent on"));
    // Allows up to 30 s for the thread to notice the silence and leave the running state.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state->threadState.load() == SHUT_THREAD_RUNNING && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(state->threadState.load(), SHUT_THREAD_STOPPING);
    int32_t code = -1;
    XcpReleaseBlock(kStatusBlock, 0, nullptr, connection.get());
    XcpReadBlock(kStatusBlock, &code, connection.get());
    // A read after the thread has stopped leaves XCPERR_UPSCOMMLOST in code.
    EXPECT_EQ(code, XCPERR_UPSCOMMLOST);
    // Commands fail the same way once the link is lost, returning CDR_UNKNOWN.
    EXPECT_EQ(XcpCommandSimple(0x93, 0, nullptr, &code, connection.get()), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_UPSCOMMLOST);
}

TEST_F(ShutSimTest, TheOpenPortKeepsASecondUserOff) {
    startSim();
    connect();
    int32_t code = -1;
    std::unique_ptr<XcpConnection> second = open(&code);
    // While the first connection holds the pty, a second open returns null with a non-zero code.
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(code, XCPERR_NOERROR);
    // The first user is undisturbed.
    EXPECT_FALSE(block(kStatusBlock).empty());
}

}  // namespace
