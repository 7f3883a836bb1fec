// The XCP driver over a real pty against the simulator program: connection
// and speed hunt, the query API, control commands as the simulator logged
// them, and the modem front end.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_errors.h"
#include "comm/xcp/xcp_query.h"
#include "platform/clock.h"
#include "platform/process.h"

using namespace comm;

namespace {

// Runs the XCP driver against the upssim program over a real pty. Each test starts a Simulator,
// which launches the program with a command log and waits for its PTY and READY lines. The test
// then opens an XcpConnection on a PacedClock and checks the query and control API. Control lines
// written to the simulator's stdin change its state between calls. Afterwards the log is read
// back, and requestText rebuilds the expected request frames so the bytes the driver sent can be
// compared as text. kStartMs bounds each startup line and kReplyMs each control reply.
const std::string kSimulator = QV_BUILD_DIR "/Bin/upssim";
constexpr int64_t kStartMs = 5000;
constexpr int64_t kReplyMs = 5000;

// Renders bytes as uppercase two-digit hex joined by single spaces, the form the log lines are
// matched in; {0xAB, 0x05} gives "AB 05" and an empty vector gives an empty string.
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

// A request frame as the simulator logs it, written out by hand here.
std::string requestText(uint8_t command, const std::vector<uint8_t>& params = {}) {
    // The frame is 0xAB, then a length byte that counts the command plus its parameters, then the
    // command, then the parameters.
    std::vector<uint8_t> frame{0xAB, static_cast<uint8_t>(params.size() + 1), command};
    frame.insert(frame.end(), params.begin(), params.end());
    uint8_t sum = 0;
    for (uint8_t b : frame) {
        sum = static_cast<uint8_t>(sum + b);
    }
    // The checksum makes all bytes sum to zero modulo 256. For command 0x89 with parameter 2,
    // AB+02+89+02 is 0x138, kept as 0x38, so the checksum is 0xC8 and the text is "RX AB 02 89 02
    // C8". A sum of zero gives 0x100, which the cast turns into 0.
    frame.push_back(static_cast<uint8_t>(0x100 - sum));
    return "RX " + hex(frame);
}

// Virtual time that also lets a little real time pass on each sleep, as a
// line needs to drain what was written before the next step (a purge after
// the modem escape would otherwise drop the escape before the peer saw it).
class PacedClock : public platform::VirtualClock {
public:
    // Virtual time advances by the full amount, but real sleep is capped at kRealPaceMs per call.
    // sleepMs(2000) moves the clock 2000 ms and waits only 20 ms, which keeps long driver timeouts
    // short in wall time. Zero or negative sleeps pass no real time.
    void sleepMs(int64_t ms) override {
        VirtualClock::sleepMs(ms);
        if (ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(ms, kRealPaceMs)));
        }
    }

private:
    static constexpr int64_t kRealPaceMs = 20;
};

// One simulator process with its pty and command log; stopped on
// destruction.
class Simulator {
public:
    // When mkdtemp fails, nothing is started and ready() stays false. The program must print "PTY
    // <path>" and then "READY", each within kStartMs. If either line is missing or different, the
    // pty path is cleared, so ready() reports failure even if the process is running.
    explicit Simulator(const std::vector<std::string>& options) {
        char dir[] = "/tmp/qv_comm_simXXXXXX";
        if (mkdtemp(dir) == nullptr) {
            return;
        }
        directory_ = dir;
        logPath_ = directory_ + "/commands.log";
        std::vector<std::string> argv{kSimulator, "--log", logPath_};
        argv.insert(argv.end(), options.begin(), options.end());
        platform::ProcessOptions processOptions;
        processOptions.pipeStdin = true;
        processOptions.pipeStdout = true;
        std::string error;
        process_ = platform::ChildProcess::start(argv, processOptions, &error);
        std::string line;
        if (process_ && process_->readLine(line, kStartMs) && line.rfind("PTY ", 0) == 0) {
            pty_ = line.substr(4);
        }
        if (!process_ || !process_->readLine(line, kStartMs) || line != "READY") {
            pty_.clear();
        }
    }
    // Asks the simulator to quit and waits up to 2 s before terminating it. The log is removed
    // before the directory because rmdir only removes an empty directory.
    ~Simulator() {
        if (process_) {
            process_->write("quit\n");
            if (!process_->wait(2000)) {
                process_->terminate(2000);
            }
        }
        if (!logPath_.empty()) {
            unlink(logPath_.c_str());
        }
        if (!directory_.empty()) {
            rmdir(directory_.c_str());
        }
    }
    bool ready() const { return !pty_.empty(); }
    const std::string& pty() const { return pty_; }

    // A control command; true when the simulator answered OK.
    bool control(const std::string& command) {
        std::string line;
        // Exactly one reply line is read per command, waiting up to kReplyMs, which keeps commands
        // and replies paired.
        return process_->write(command + "\n") && process_->readLine(line, kReplyMs) && line == "OK";
    }
    // Rereads the whole log file on each call, so it sees everything written so far; a missing
    // file gives an empty list.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        std::ifstream in(logPath_);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::unique_ptr<platform::ChildProcess> process_;
    std::string directory_;
    std::string logPath_;
    std::string pty_;
};

class XcpSimulatorTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp stops gtest from running the test body, so no test proceeds without
    // the simulator binary.
    void SetUp() override {
        if (access(kSimulator.c_str(), X_OK) != 0) {
            FAIL() << "the simulator is not built: " << kSimulator;
        }
    }
    // The connection is created only after the simulator is ready, and it shares the fixture's
    // clock so the driver's waits advance virtual time.
    void start(const std::vector<std::string>& options) {
        sim = std::make_unique<Simulator>(options);
        ASSERT_TRUE(sim->ready());
        connection = XcpCreateConnection(clock);
    }
    void TearDown() override {
        // The connection goes first because closing it can still talk to the simulator, as the
        // modem hang-up test shows.
        connection.reset();
        sim.reset();
    }

    // Log lines that are requests, in order, without the authorization frames.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const std::string& line : sim->log()) {
            // In "RX AB 02 89 02 C8", characters 9 and 10 hold the command byte, here 89. Frames
            // with command CF are dropped. Lines shorter than 11 characters have no command byte
            // and are skipped.
            if (line.rfind("RX AB ", 0) == 0 && line.size() >= 11 && line.substr(9, 2) != "CF") {
                out.push_back(line);
            }
        }
        return out;
    }

    PacedClock clock;
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<XcpConnection> connection;
};

TEST_F(XcpSimulatorTest, SpeedHuntFindsTheUpsAt19200AndQueriesReadItsValues) {
    start({"--baud", "19200", "--phases", "1", "--segments", "2", "--model", "Sim 1500"});
    // Speed 0 is passed, and the test expects the driver to settle on the simulator's 19200, as
    // XcpGetSpeed then checks.
    ASSERT_EQ(XcpConnect(XCP_TYPE_SERIAL, sim->pty().c_str(), nullptr, 0, 0, 252, connection.get()), XCPERR_NOERROR);
    XcpConnection* c = connection.get();
    int32_t code = -1;
    EXPECT_EQ(XcpGetSpeed(&code, c), 19200u);

    char model[64];
    EXPECT_EQ(XcpGetModelName(model, sizeof model, 1, c), XCPERR_NOERROR);
    EXPECT_STREQ(model, "Sim 1500");
    EXPECT_EQ(XcpGetRatingVA(0, &code, c), 1500u);
    EXPECT_EQ(XcpGetRatingWatts(0, &code, c), 1050u);
    EXPECT_EQ(XcpGetPhaseCount(&code, c), 1u);
    uint8_t commands[64];
    // The returned count is how many entries were written into commands, and the list must match
    // the expected one in order.
    const uint32_t count = XcpGetCommandList(commands, sizeof commands, 0, &code, c);
    const std::vector<uint8_t> expected{'1',  '3',  '4',  '5',  '6',  ';',  '<',  '?',  0x40, 'A',  'B',  'C',  0x89,
                                        0x8A, 0x8B, 0x91, 0x93, 0x95, 0x97, 0x98, 0x9A, 0xA0, 0xA1, 0xB1, 0xB2, 0xCF};
    EXPECT_EQ(std::vector<uint8_t>(commands, commands + count), expected);
    EXPECT_EQ(XcpGetOutletCount(&code, c), 2u);
    EXPECT_EQ(XcpGetOutletState(1, 1, &code, c), XCP_OUTLET_ON);
    EXPECT_EQ(XcpGetHornSetting(1, &code, c), 1);

    // Meters with their format codes: float, integer and counter forms.
    struct MeterCase {
        uint8_t meter;
        uint8_t format;
        float low;
        float high;
    };
    const MeterCase meters[] = {
        {79, 0x62, 207.0f, 253.0f},  // output voltage around 230 V
        {28, 0x62, 45.0f, 55.0f},    // output frequency around 50 Hz
        {22, 0xF0, 0.0f, 1050.0f},   // output watts
        {24, 0xF0, 0.0f, 1500.0f},   // output VA
        {35, 0xF0, 0.0f, 100.0f},    // battery charge
        {36, 0xE2, 1.0f, 1e6f},      // runtime seconds
    };
    // For each meter, the raw query must report the listed format byte and the converted value
    // must fall in its range. code is checked after each call because every call overwrites it.
    for (const MeterCase& m : meters) {
        uint8_t format = 0;
        XcpGetMeterRaw(m.meter, &format, 1, &code, c);
        EXPECT_EQ(code, XCPERR_NOERROR) << int(m.meter);
        EXPECT_EQ(format, m.format) << int(m.meter);
        const float value = XcpGetMeter(m.meter, 0, &code, c);
        EXPECT_GE(value, m.low) << int(m.meter);
        EXPECT_LE(value, m.high) << int(m.meter);
    }
    XcpGetMeter(80, 0, &code, c);
    EXPECT_EQ(code, XCPERR_METERNOTSUPPORTED);  // a second phase this UPS lacks
    // With one phase, the load percent is expected to equal meter 48 exactly.
    const float load = XcpGetLoadPercent(0, 1, &code, c);
    EXPECT_EQ(code, XCPERR_NOERROR);
    EXPECT_FLOAT_EQ(load, XcpGetMeter(48, 0, &code, c));
    EXPECT_NEAR(XcpGetPhaseMeter(1, 0, &code, c), 230.0f, 23.0f);

    // Alarms and flags follow the simulated state.
    EXPECT_TRUE(XcpIsAlarmFree(1, &code, c));
    EXPECT_FALSE(XcpIsUtilityFailed(1, &code, c));
    EXPECT_FALSE(XcpIsBatteryLow(1, &code, c));
    EXPECT_FALSE(XcpIsUpsOff(1, &code, c));
    // Each control waits for the simulator's OK, so the following queries see the new state. The
    // state is restored at the end, and the UPS must then be alarm free again.
    ASSERT_TRUE(sim->control("mains off"));
    ASSERT_TRUE(sim->control("battery low on"));
    ASSERT_TRUE(sim->control("alarm 25 on"));
    ASSERT_TRUE(sim->control("alarm 13 on"));
    EXPECT_TRUE(XcpIsUtilityFailed(1, &code, c));
    EXPECT_EQ(code, XCPERR_NOERROR);
    EXPECT_TRUE(XcpGetAlarm(57, 0, &code, c));
    EXPECT_TRUE(XcpIsBatteryLow(0, &code, c));
    EXPECT_TRUE(XcpIsOverloaded(0, &code, c));
    EXPECT_TRUE(XcpIsOnBypass(0, &code, c));
    EXPECT_FALSE(XcpIsAlarmFree(0, &code, c));
    // The simulated UPS does not offer alarm 4, so the lookup returns false and also sets
    // XCPERR_ALARMNOTSUPPORTED.
    EXPECT_FALSE(XcpGetAlarm(4, 0, &code, c));
    EXPECT_EQ(code, XCPERR_ALARMNOTSUPPORTED);
    ASSERT_TRUE(sim->control("mains on"));
    ASSERT_TRUE(sim->control("battery low off"));
    ASSERT_TRUE(sim->control("alarm 25 off"));
    ASSERT_TRUE(sim->control("alarm 13 off"));
    EXPECT_TRUE(XcpIsAlarmFree(1, &code, c));
}

TEST_F(XcpSimulatorTest, ThreePhaseUpsReportsItsPhases) {
    start({"--phases", "3", "--segments", "0", "--model", "Sim 3P"});
    ASSERT_EQ(XcpConnect(XCP_TYPE_SERIAL, sim->pty().c_str(), nullptr, 9600, 0, XCP_CONNECT_RAISE_LINES,
                         connection.get()),
              XCPERR_NOERROR);
    int32_t code = -1;
    EXPECT_EQ(XcpGetPhaseCount(&code, connection.get()), 3u);
    EXPECT_EQ(XcpGetOutletCount(&code, connection.get()), 1u);  // no outlet block, 0x8A listed
    for (uint32_t phase = 1; phase <= 3; ++phase) {
        EXPECT_NEAR(XcpGetPhaseMeter(phase, 0, &code, connection.get()), 230.0f, 23.0f) << phase;
        EXPECT_EQ(code, XCPERR_NOERROR);
    }
    float largest = 0.0f;
    for (uint8_t meter : {48, 49, 50}) {
        largest = std::max(largest, XcpGetMeter(meter, 0, &code, connection.get()));
        EXPECT_EQ(code, XCPERR_NOERROR);
    }
    // With three phases, the load percent is expected to be the largest of meters 48, 49 and 50.
    EXPECT_FLOAT_EQ(XcpGetLoadPercent(0, 0, &code, connection.get()), largest);
}

TEST_F(XcpSimulatorTest, SilentPortEndsWithConnectFailureAfterTheWholeHunt) {
    start({});
    // Silenced before connecting, so no reply ever arrives and the connect runs through all its
    // attempts.
    ASSERT_TRUE(sim->control("silent on"));
    const auto wallStart = std::chrono::steady_clock::now();
    const int64_t virtualStart = clock.nowMs();
    EXPECT_EQ(XcpConnect(XCP_TYPE_SERIAL, sim->pty().c_str(), nullptr, 0, 0, 0, connection.get()),
              XCPERR_CONNNOTOPEN);
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    // A failed connect must leave the connection closed.
    EXPECT_EQ(connection->connectionType, XCP_TYPE_CLOSED);
    // Five identification waits of 2 s each passed on the virtual clock...
    EXPECT_GE(clock.nowMs() - virtualStart, 5 * 2000);
    // ...and the hunt itself took a few seconds at most.
    EXPECT_LT(wall, std::chrono::seconds(5));
}

TEST_F(XcpSimulatorTest, ControlRoutinesReachTheUpsAsLogged) {
    start({"--segments", "2"});
    ASSERT_EQ(XcpConnect(XCP_TYPE_SERIAL, sim->pty().c_str(), nullptr, 9600, 0, XCP_CONNECT_RAISE_LINES,
                         connection.get()),
              XCPERR_NOERROR);
    XcpConnection* c = connection.get();
    int32_t code = -1;
    // Every call must be accepted; the frames they produce are compared in order further down.
    EXPECT_EQ(XcpLoadOffDelayed(1, 90, &code, c), CDR_ACCEPTED);
    EXPECT_EQ(XcpLoadOnDelayed(2, 120, &code, c), CDR_ACCEPTED);
    EXPECT_EQ(XcpCancelOffDelay(1, &code, c), CDR_ACCEPTED);
    // Segment 255 reaches both configured segments and yields two frames.
    EXPECT_EQ(XcpSetRestartDelay(255, 30, &code, c), CDR_ACCEPTED);
    EXPECT_EQ(XcpLoadOffRestart(1, 60, &code, c), CDR_ACCEPTED);
    EXPECT_EQ(XcpStartBatteryTest(&code, c), CDR_ACCEPTED);
    EXPECT_EQ(XcpSetHorn(0, &code, c), CDR_ACCEPTED);
    // A zero delay is expected to send the immediate command 0x89 instead of a delayed 0x97 frame.
    EXPECT_EQ(XcpLoadOnDelayed(2, 0, &code, c), CDR_ACCEPTED);

    // Refusals, busy and adjusted acceptances from the UPS.
    ASSERT_TRUE(sim->control("refuse B2"));
    EXPECT_EQ(XcpStartSystemTest(&code, c), CDR_NOTIMPLEMENTED);
    EXPECT_EQ(code, XCPERR_CTRLCMDNOTSUPPORTED);
    ASSERT_TRUE(sim->control("adjust 9A"));
    EXPECT_EQ(XcpSendAlert(0x21, &code, c), CDR_ACCEPTEDPARAMADJUST);
    EXPECT_EQ(code, XCPERR_NOERROR);
    ASSERT_TRUE(sim->control("busy 1"));
    EXPECT_EQ(XcpSetHorn(1, &code, c), CDR_BUSY);
    EXPECT_EQ(code, XCPERR_BUSYRETRY);

    std::vector<std::string> controls;
    for (const std::string& line : requests()) {
        // The command is two uppercase hex digits, so string comparison orders it like the number.
        // Commands from 0x80 up are kept, except A0.
        const std::string command = line.substr(9, 2);
        if (command >= "80" && command != "A0") {
            controls.push_back(line);
        }
    }
    const std::vector<std::string> expected{
        requestText(0x97, {3, 1, 90, 0}),       // off segment 1 in 90 s
        requestText(0x97, {4, 2, 120, 0}),      // on segment 2 in 120 s
        requestText(0x97, {3, 1, 0, 0}),        // cancel the pending off
        requestText(0x97, {2, 2, 30, 0}),       // restart delay, highest segment first
        requestText(0x97, {2, 1, 30, 0}),
        requestText(0x8A, {60, 0, 1}),          // off with restart after 60 s
        requestText(0xB1, {10, 30}),            // battery test
        requestText(0x95, {6, 0, 0}),           // horn off
        requestText(0x89, {2}),                 // segment 2 on now
        requestText(0xB2, {1}),                 // system test
        requestText(0x9A, {0x21}),              // alert
        requestText(0x95, {6, 1, 0}),           // horn on
    };
    EXPECT_EQ(controls, expected);
    // Every control command came with an authorization frame in front.
    size_t authorizations = 0;
    for (const std::string& line : sim->log()) {
        authorizations += line.rfind("RX AB 04 CF", 0) == 0 ? 1 : 0;
    }
    // Counted over the whole log, including the CF lines that requests() drops. The refused and
    // busy commands are among the expected frames, so each of them needed an authorization too.
    EXPECT_GE(authorizations, expected.size());
}

TEST_F(XcpSimulatorTest, ModemDialsConnectsAndHangsUp) {
    start({"--modem", "--guard-ms", "0"});
    // The part of the address after the colon is the number dialed, as the expected ATDT5551234
    // shows.
    ASSERT_EQ(XcpConnect(XCP_TYPE_MODEM, sim->pty().c_str(), "QV0001:5551234", 9600, 0, 252, connection.get()),
              XCPERR_NOERROR);
    char model[64];
    EXPECT_EQ(XcpGetModelName(model, sizeof model, 0, connection.get()), XCPERR_NOERROR);
    EXPECT_STREQ(model, "Sim 1500");
    const int64_t beforeClose = clock.nowMs();
    // Dropping the connection closes it, which runs the hang-up sequence timed on the virtual
    // clock.
    connection.reset();
    // Guard time, escape, guard time, ATH and its wait, then ATZ.
    EXPECT_GE(clock.nowMs() - beforeClose, 1500 + 1500 + 300);
    std::vector<std::string> modemLines;
    for (const std::string& line : sim->log()) {
        if (line.rfind("AT ", 0) == 0) {
            modemLines.push_back(line.substr(3));
        }
    }
    // The modem is reset, then dialed, and on close it is hung up and reset again, in that order.
    EXPECT_EQ(modemLines, (std::vector<std::string>{"ATZ", "ATDT5551234", "ATH", "ATZ"}));
}

TEST_F(XcpSimulatorTest, ModemFailuresGiveTheirCodes) {
    struct Case {
        const char* result;
        int32_t code;
    };
    const Case cases[] = {{"BUSY", XCPERR_MODEM_BUSY}, {"NO DIALTONE", XCPERR_MODEM_NO_DIALTONE}};
    for (const Case& c : cases) {
        // Each case starts its own simulator and connection and drops both at the end, connection
        // first as in TearDown.
        start({"--modem", "--guard-ms", "0", "--modem-result", c.result});
        EXPECT_EQ(XcpConnect(XCP_TYPE_MODEM, sim->pty().c_str(), "QV0001:5551234", 9600, 0, 252, connection.get()),
                  c.code)
            << c.result;
        EXPECT_EQ(connection->connectionType, XCP_TYPE_CLOSED);
        std::vector<std::string> modemLines;
        for (const std::string& line : sim->log()) {
            if (line.rfind("AT ", 0) == 0) {
                modemLines.push_back(line.substr(3));
            }
        }
        // Even a failed dial ends with ATH and ATZ.
        EXPECT_EQ(modemLines, (std::vector<std::string>{"ATZ", "ATDT5551234", "ATH", "ATZ"})) << c.result;
        connection.reset();
        sim.reset();
    }
}

}  // namespace
