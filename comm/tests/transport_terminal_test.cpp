// The terminal-menu transport against a menu the test plays on a fake
// serial line: probe and open, the speed switch and its bound, the blocks
// built from the front-panel line and display commands, the control
// commands with their limits, and the failure frame.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/transports/transport_terminal.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_frame.h"
#include "comm/xcp/xcp_transport.h"
#include "fake_xcp_ups.h"
#include "platform/clock.h"
#include "platform/fake_serial_line.h"
#include "upssim_process.h"

using namespace comm;
using commtest::SharedLine;

namespace {

using Bytes = std::vector<uint8_t>;

// A front-panel line with the fields the tests set; the rest blanks.
class Panel {
public:
    // The 78-character line starts as spaces and gets each field written at its fixed offset; the
    // defaults describe a unit on line and charging with no flags, which the status cases then
    // vary one or two fields at a time.
    Panel() : line_(78, ' ') {
        set(10, "01");      // on line
        set(16, "00");      // no test, not on battery
        set(18, "01");      // charging
        set(20, "0000");    // no flags
        set(24, "0230");    // input volts
        set(28, "0230");    // output volts
        set(36, "0046");    // output amps x 10
        set(40, "000750");  // VA
        set(46, "0015");    // battery amps x 10
        set(50, "0273");    // battery volts x 10
        set(54, "5000");    // frequency x 100
        set(58, "0030");    // runtime minutes
        set(62, "0025");    // temperature
        set(67, "00");
        set(74, "0350");    // model code
    }
    // Overwrites text.size() characters from position, so the line keeps its 78 characters while
    // the field fits inside it; returning *this lets calls chain, as in Panel().set(16,
    // "01").set(18, "00").
    Panel& set(size_t position, const std::string& text) {
        line_.replace(position, text.size(), text);
        return *this;
    }
    const std::string& text() const { return line_; }

private:
    std::string line_;
};

// A terminal menu: echoes what is typed and answers each line after a
// carriage return with its answer and the prompt, as long as the line runs
// at the menu's speed.
class FakeMenu {
public:
    // Every byte the transport writes reaches typed() through the write hook. The preset answers
    // cover the lines that opening and the identification, configuration, battery and meter blocks
    // type; a test may replace any of them with answer().
    explicit FakeMenu(platform::Clock& clock) : line_(std::make_shared<platform::FakeSerialLine>(clock)) {
        line_->onWrite([this](const Bytes& bytes) { typed(bytes); });
        answers_["d 17"] = "17 W 1050";
        answers_["pr 99 0"] = "99 Con Ctrl    0";
        answers_["d nf"] = "50.00";
        answers_["d hf"] = "53.00";
        answers_["d nvi"] = "230.0";
        answers_["d rva"] = "1500";
        answers_["d rw"] = "1050";
        answers_["d lb"] = "3000";
        answers_["d btt"] = "15";
        answers_["d mi"] = "Model Ident :Menu UPS";
        answers_["d sn"] = "Serial No.  :SN123";
        answers_["d tr"] = "Battery: PASSED Logic: FAILED Inverter: PASSED";
        answers_["d w"] = "640";
        answers_["d pf"] = "85";
        answers_["d l"] = "42";
    }

    // Each open sets the shared fake line to the requested speed and hands out a new SharedLine
    // over that same line, so a reopen reaches the same menu with its log, speed and answers
    // intact; the port name and the error text are ignored.
    SerialOpener opener() {
        return [this](const std::string&, uint32_t baud, platform::Clock&, std::string*) {
            line_->setBaud(baud);
            return std::unique_ptr<platform::SerialLine>(std::make_unique<SharedLine>(line_));
        };
    }

    // Takes the same mutex as typed(), which reads answers_; a later answer for the same command
    // replaces the earlier one, and the key must match the typed line exactly.
    void answer(const std::string& command, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[command] = text;
    }
    // The menu answers the line "f" with the 78-character panel text.
    void panel(const Panel& panel) { answer("f", panel.text()); }
    // The menu takes "pr 95 13" and moves to 9600 baud, or ignores it.
    void takesSpeedChange(bool takes) { takesSpeed_ = takes; }
    // The menu reacts only while the line's speed equals this value, so setting a speed other than
    // the line's makes every write go unheard and unanswered.
    void listenAt(uint32_t baud) { baud_ = baud; }

    // Returns a copy taken under the lock, so callers can walk it while more writes arrive.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Counts exact matches only, for example "off 600" but not "off 600 a".
    size_t count(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : lines()) {
            n += l == line ? 1 : 0;
        }
        return n;
    }
    // Tests clear after opening so that later expectations see only what a block or command typed.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    platform::FakeSerialLine& line() { return *line_; }

private:
    // A write at the wrong speed is dropped whole, with no echo. Printable bytes are echoed and
    // collected, and other bytes except CR are discarded. Each CR logs the line, even an empty
    // one, and replies with CRLF, then the answer or "?" for an unknown non-empty line, then "OK".
    // For example, "d rw\r" yields "d rw\r\n1050\r\nOK".
    void typed(const Bytes& bytes) {
        if (line_->baud() != baud_) {
            return;
        }
        std::string reply;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (uint8_t byte : bytes) {
                if (byte != '\r') {
                    if (byte >= 0x20 && byte < 0x7F) {
                        current_.push_back(static_cast<char>(byte));
                        reply.push_back(static_cast<char>(byte));
                    }
                    continue;
                }
                const std::string entered = current_;
                current_.clear();
                lines_.push_back(entered);
                reply += "\r\n";
                const auto found = answers_.find(entered);
                if (found != answers_.end()) {
                    reply += found->second + "\r\n";
                } else if (!entered.empty()) {
                    reply += "?\r\n";
                }
                reply += "OK";
                // The reply to "pr 95 13" is still queued at the old speed. Only from the next
                // write on does the menu hear at 9600, and "d 95" then confirms the new rate.
                if (entered == "pr 95 13" && takesSpeed_) {
                    baud_ = 9600;
                    answers_["d 95"] = "95 Bd   13";
                }
            }
        }
        // Queued outside the lock, as one reply for the whole write even when it held several
        // lines.
        line_->queueInput(reply);
    }

    std::shared_ptr<platform::FakeSerialLine> line_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    std::vector<std::string> lines_;
    std::string current_;
    // Matches open()'s default speed, so a test that changes neither side gets a working menu.
    uint32_t baud_ = 9600;
    bool takesSpeed_ = true;
};

// Each test gets a fresh clock, menu and connection. SetUp routes the connection's serial opens to
// the menu and gives "f" the default panel.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection = XcpCreateConnection(clock);
        connection->serialOpener = menu.opener();
        menu.panel(Panel());
    }
    // XCP_CONNECT_TERMINAL selects the terminal transport. No code is given and the timeout is
    // zero; the opener ignores the port name.
    int32_t open(uint32_t baud = 9600) {
        return XcpConnect(XCP_TYPE_SERIAL, "/dev/ttyMENU0", nullptr, baud, 0, XCP_CONNECT_TERMINAL,
                          connection.get());
    }
    // Clearing drops the probe, log-in and log-out lines of opening, so a test counts only its own
    // traffic.
    void openOrFail() {
        ASSERT_EQ(open(), XCPERR_NOERROR);
        menu.clear();
    }
    Bytes block(uint8_t command, int32_t expected = XCPERR_NOERROR) {
        return commtest::FreshBlock(*connection, command, expected);
    }
    // The response frame the transport left for the engine.
    Bytes pendingResponse() {
        uint8_t buffer[kTerminalReplyBufferSize];
        XcpTransportRead(*connection, buffer, sizeof buffer);
        return Bytes(buffer, buffer + connection->bytesRead);
    }
    // Stores the command in lastCommand before the write, and returns the write's own result code
    // so a case can expect XCPERR_PARAMOUTOFRANGE and the like directly.
    int32_t command(uint8_t command, const Bytes& params) {
        const Bytes request = XcpBuildRequestFrame(command, static_cast<uint32_t>(params.size()), params.data());
        connection->lastCommand = command;
        return XcpTransportWrite(*connection, request.data(), static_cast<uint32_t>(request.size()));
    }

    // Declared before menu because FakeMenu's constructor takes this clock to build its line; the
    // clock moves only when a test advances it.
    platform::VirtualClock clock{1700000000, 0};
    FakeMenu menu{clock};
    std::unique_ptr<XcpConnection> connection;
};

// Opening types four empty lines, the probe "d 17", two empty lines, the configured password and
// "pr 99 0" to take control, then two empty lines and "pw" to log out. Releasing logs in again and
// types "pr 99 15" instead.
TEST_F(TerminalTest, OpenProbesLogsInTakesRemoteControlAndLogsOut) {
    connection->menuSettings.terminalPassword = "site-pw";
    ASSERT_EQ(open(), XCPERR_NOERROR);
    EXPECT_EQ(connection->variant, XCP_VARIANT_TERMINAL);
    const std::vector<std::string> expected{"", "", "", "", "d 17", "", "", "site-pw", "pr 99 0", "", "", "pw"};
    EXPECT_EQ(menu.lines(), expected);

    menu.clear();
    XcpReleaseConnection(connection.get());
    const std::vector<std::string> closing{"", "", "site-pw", "pr 99 15", "", "", "pw"};
    EXPECT_EQ(menu.lines(), closing);
}

// The probe's answer lacks "17 W", so the transport finds no menu, leaves the connection closed
// and never asks for remote control.
TEST_F(TerminalTest, AProbeWithout17WFindsNoMenu) {
    menu.answer("d 17", "17 X 1050");
    EXPECT_EQ(open(), XCPERR_CONNNOTOPEN);
    EXPECT_EQ(connection->connectionType, XCP_TYPE_CLOSED);
    EXPECT_EQ(menu.count("pr 99 0"), 0u);
}

// An answer ending in 15 rather than 0 counts as a refusal, and the transport gives up after
// exactly three requests.
TEST_F(TerminalTest, OpenFailsAfterThreeRefusalsOfRemoteControl) {
    menu.answer("pr 99 0", "99 Con Ctrl   15");
    EXPECT_EQ(open(), XCPERR_CONNNOTOPEN);
    EXPECT_EQ(menu.count("pr 99 0"), 3u);
}

// Both sides start at 2400. One "pr 95 13" moves the menu to 9600, "d 95" confirms it once, the
// reported speed is 9600 and the last line typed is still the log-out.
TEST_F(TerminalTest, ASlowerLineIsSwitchedTo9600) {
    menu.listenAt(2400);
    ASSERT_EQ(open(2400), XCPERR_NOERROR);
    int32_t code = -1;
    EXPECT_EQ(XcpGetSpeed(&code, connection.get()), 9600u);
    EXPECT_EQ(menu.count("pr 95 13"), 1u);
    EXPECT_EQ(menu.count("d 95"), 1u);
    EXPECT_EQ(menu.lines().back(), "pw");
}

// The menu never moves, so the transport stops after five requests, leaves the fake line at 2400
// and fails the open.
TEST_F(TerminalTest, TheSpeedSwitchIsTriedABoundedNumberOfTimes) {
    menu.listenAt(2400);
    menu.takesSpeedChange(false);
    EXPECT_EQ(open(2400), XCPERR_CONNNOTOPEN);
    EXPECT_EQ(menu.count("pr 95 13"), 5u);
    EXPECT_EQ(menu.line().baud(), 2400u);
}

// The panel's model field 0350 shows up as 0x50 then 0x03, and the rating 1500 VA in 50 VA units
// is 30. After 589 s nothing is typed, and after 591 s the identification is read from the menu
// again, so "d rva" appears once.
TEST_F(TerminalTest, IdentificationComesFromTheMenuAndIsCachedFor590Seconds) {
    openOrFail();
    const Bytes ident = block('1');
    ASSERT_EQ(ident.size(), 163u);
    EXPECT_EQ(ident[0], 1);     // one firmware version ...
    EXPECT_EQ(ident[1], 0x50);  // ... from the model field of the panel
    EXPECT_EQ(ident[2], 0x03);
    EXPECT_EQ(ident[3], 0);     // rating in 50 VA units follows
    EXPECT_EQ(commtest::U16At(ident, 4), 30);
    EXPECT_EQ(ident[8], 16);
    EXPECT_EQ(std::string(ident.begin() + 9, ident.begin() + 17), "Menu UPS");
    EXPECT_EQ(ident[25], 91);       // meter map
    EXPECT_EQ(ident[26 + 21], 0x62);  // meter 22, a float
    EXPECT_EQ(ident[26 + 35], 0xF0);  // meter 36, seconds as an integer
    EXPECT_EQ(ident[117], 29);        // alarm map
    EXPECT_EQ(ident[118 + 7] & 0x01, 0x01);  // alarm 56

    menu.clear();
    EXPECT_EQ(block('1'), ident);
    clock.advance(589000);
    EXPECT_EQ(block('1'), ident);
    EXPECT_TRUE(menu.lines().empty());
    clock.advance(2000);
    block('1');
    EXPECT_EQ(menu.count("d rva"), 1u);
}

// With "d nf" unanswered, 60 Hz is taken as nominal and stored times 100 as 6000 at offset 10. The
// serial number comes after the colon of "d sn", followed by a zero byte.
TEST_F(TerminalTest, TheNominalFrequencyIs60HzWhenTheMenuDoesNotSay) {
    menu.answer("d nf", "?");
    menu.answer("d hf", "63.00");
    openOrFail();
    const Bytes config = block('6');
    ASSERT_EQ(config.size(), 80u);
    EXPECT_EQ(commtest::U16At(config, 0), 440);
    EXPECT_EQ(commtest::U16At(config, 6), 300);
    EXPECT_EQ(commtest::U16At(config, 8), 230);
    EXPECT_EQ(commtest::U16At(config, 10), 6000);
    EXPECT_EQ(std::string(config.begin() + 64, config.begin() + 69), "SN123");
    EXPECT_EQ(config[69], 0);
}

// Every case advances 3 s so the block reads "f" again instead of the cached panel. For model
// 0956, field 10 "00" counts as on line and "03" as off, while for 0350, "00" is off. Byte 4 stays
// 0x75 in all cases.
TEST_F(TerminalTest, StatusFollowsTheFrontPanel) {
    struct Case {
        const char* name;
        Panel panel;
        uint16_t model;
        uint8_t first;
        uint8_t second;
    };
    const Case cases[] = {
        {"output off", Panel().set(10, "00"), 350, 0x10, 0x02},
        {"on line, charging", Panel(), 350, 0x50, 0x42},
        {"on line with an alarm", Panel().set(20, "01"), 350, 0x40, 0x42},
        {"on battery", Panel().set(16, "01").set(18, "00").set(24, "0000"), 350, 0xF0, 0x18},
        {"on battery, low", Panel().set(16, "01").set(20, "02").set(24, "0000"), 350, 0xF0, 0x38},
        {"other family on line", Panel().set(10, "00").set(74, "0956"), 956, 0x50, 0x42},
        {"other family, output off", Panel().set(10, "03").set(74, "0956"), 956, 0x10, 0x02},
    };
    openOrFail();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        menu.panel(c.panel);
        clock.advance(3000);  // past the panel cache
        const Bytes status = block('3');
        ASSERT_EQ(status.size(), 19u);
        EXPECT_EQ(status[0], c.first);
        EXPECT_EQ(status[1], c.second);
        EXPECT_EQ(status[4], 0x75);
        EXPECT_EQ(commtest::U16At(status, 5), 0xFFFF);
    }
}

// Battery volts "0273" in tenths become the float 27.3 at offset 24, and the runtime of 30 minutes
// becomes 1800 seconds at offset 28. The block holds 13 meters of four bytes each.
TEST_F(TerminalTest, AlarmsAndMetersComeFromThePanel) {
    openOrFail();
    menu.panel(Panel().set(16, "01").set(20, "2A").set(24, "0000").set(67, "40"));
    const Bytes alarms = block('5');
    ASSERT_EQ(alarms.size(), 21u);
    // Rows: 6 9 10 12 25 31 34 56 57 59 68 73 82 126 149 168 169 191 201 203 223
    const Bytes expected{1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(alarms, expected);

    const Bytes meters = block('4');
    ASSERT_EQ(meters.size(), 13u * 4);
    float volts = 0;
    // Assembles four little-endian bytes into a float's bit pattern; memcpy reinterprets them
    // without breaking aliasing rules.
    uint32_t bits = static_cast<uint32_t>(meters[24] | (meters[25] << 8) | (meters[26] << 16) | (meters[27] << 24));
    std::memcpy(&volts, &bits, sizeof volts);
    EXPECT_FLOAT_EQ(volts, 27.3f);  // meter 34, battery volts
    EXPECT_EQ(commtest::U16At(meters, 28), 1800);  // meter 36, runtime in seconds
}

// Byte 9 of the battery block is the 15 that the menu answers to "d btt". The command list starts
// with 19, and block 'B' fails with an empty result.
TEST_F(TerminalTest, TestResultsAndTheCommandList) {
    openOrFail();
    EXPECT_EQ(block('?'), (Bytes{1, 1, 4}));
    const Bytes battery = block(';');
    ASSERT_EQ(battery.size(), 21u);
    EXPECT_EQ(battery[0], 2);
    EXPECT_EQ(battery[9], 15);
    EXPECT_EQ(battery[20], 3);  // floating: above the low-battery threshold
    const Bytes commands = block('@');
    ASSERT_EQ(commands.size(), 21u);
    EXPECT_EQ(commands[0], 19);
    EXPECT_EQ(block('C'), (Bytes{16, 0, 0}));
    EXPECT_EQ(block('B', XCPERR_BLOCKNOTSUPPORTED), Bytes{});
}

// The parameter {10, 0} is 10 minutes, typed as "off 600" seconds; the countdown at offset 11 may
// have ticked by up to 2 s. {0x45, 0x04} is 1093 minutes, which is refused, and the refusal leaves
// a frame echoing 0x93, closed by XcpChecksum over the bytes before it.
TEST_F(TerminalTest, OffDelayInMinutesHasItsLimit) {
    openOrFail();
    int32_t code = -1;
    const uint8_t tenMinutes[] = {10, 0};
    EXPECT_EQ(XcpCommand(0x93, 2, tenMinutes, 0, nullptr, nullptr, 0, &code, connection.get()), CDR_ACCEPTED);
    EXPECT_EQ(code, XCPERR_NOERROR);
    EXPECT_EQ(menu.count("off 600"), 1u);
    const Bytes status = block('3');
    EXPECT_EQ(status[4], 0x77);
    EXPECT_NEAR(commtest::U16At(status, 11), 600, 2);

    menu.clear();
    EXPECT_EQ(command(0x93, {0x45, 0x04}), XCPERR_PARAMOUTOFRANGE);  // 1093 minutes
    // Something was pending: it is cancelled.
    EXPECT_EQ(menu.count("off c"), 1u);
    Bytes failure{0xAB, 0x09, 0x02, 0x81, 0x35, 0x93};
    failure.push_back(XcpChecksum(failure.data(), failure.size()));
    EXPECT_EQ(pendingResponse(), failure);
}

// Each accepted or refused case is wrapped in the same log-in of two empty lines and "kq7105" and
// the same log-out; a refused case types nothing in between. For example, 0x8A with {2, 0} types
// "pr ar 30" and "off 5 a", while 0x91 with 167 is out of range.
TEST_F(TerminalTest, ControlCommandsBecomeMenuCommandsBehindALogIn) {
    struct Case {
        uint8_t command;
        Bytes params;
        int32_t code;
        std::vector<std::string> typed;  // between log-in and log-out
    };
    const Case cases[] = {
        {0x89, {}, XCPERR_NOERROR, {"off c", "sm a"}},
        {0x8A, {2, 0}, XCPERR_NOERROR, {"pr ar 30", "off 5 a"}},
        {0x8A, {60, 0, 1}, XCPERR_NOERROR, {"pr ar 30", "off 60 a"}},
        {0x8B, {}, XCPERR_NOERROR, {"off 5"}},
        {0x91, {2, 0}, XCPERR_NOERROR, {"pr ar 120", "off 15 a"}},
        {0x91, {167, 0}, XCPERR_PARAMOUTOFRANGE, {}},
        {0x95, {6, 0, 0}, XCPERR_NOERROR, {"shutup"}},
        {0x95, {6, 1, 0}, XCPERR_NOERROR, {"unshutup"}},
        {0x97, {2, 0, 0x10, 0x27}, XCPERR_PARAMOUTOFRANGE, {}},  // restart delay 10000
        {0x97, {3, 0, 2, 0}, XCPERR_NOERROR, {"off 5"}},
        {0x97, {4, 0, 90, 0}, XCPERR_NOERROR, {"pr ar 90", "sm a"}},
        {0x97, {9, 0, 1, 0}, XCPERR_UNRECOGNIZED, {}},
        {0xB1, {}, XCPERR_NOERROR, {"f", "d btt", "stst"}},
    };
    openOrFail();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.command));
        // Each case starts with nothing pending.
        command(0x89, {});
        menu.clear();
        EXPECT_EQ(command(c.command, c.params), c.code);
        std::vector<std::string> expected{"", "", "kq7105"};
        expected.insert(expected.end(), c.typed.begin(), c.typed.end());
        expected.insert(expected.end(), {"", "", "pw"});
        EXPECT_EQ(menu.lines(), expected);
        if (c.code == XCPERR_NOERROR) {
            const Bytes response = pendingResponse();
            ASSERT_GE(response.size(), 6u);
            EXPECT_EQ(response[1], XCP_ID_ACK);
            EXPECT_EQ(response[4], CDR_ACCEPTED);
            EXPECT_EQ(response[5], c.command);
        }
    }
}

// A first parameter of 0xFF asks rather than sets, and the answer frame has length 3 and carries
// the data byte 6 after the echoed command.
TEST_F(TerminalTest, TheHornQueryAnswersWithItsDataByte) {
    openOrFail();
    ASSERT_EQ(command(0x95, {0xFF, 0, 6}), XCPERR_NOERROR);
    Bytes expected{0xAB, 0x09, 0x03, 0x81, 0x31, 0x95, 6};
    expected.push_back(XcpChecksum(expected.data(), expected.size()));
    EXPECT_EQ(pendingResponse(), expected);
}

// Advancing 3 s forces the status block back to the deaf menu, which fails with XCPERR_NOINPUT.
// Command 0x20 has no menu form, and a three-byte request too short for its frame is rejected as
// XCPERR_BADLENGTH.
TEST_F(TerminalTest, ASilentMenuFailsTheBlockAndAMalformedRequestIsRefused) {
    openOrFail();
    menu.listenAt(1200);  // it hears nothing any more
    clock.advance(3000);
    block('3', XCPERR_NOINPUT);
    EXPECT_EQ(command(0x20, {}), XCPERR_BLOCKNOTSUPPORTED);
    const uint8_t truncated[] = {0xAB, 0x05, 0x89};
    EXPECT_EQ(XcpTransportWrite(*connection, truncated, sizeof truncated), XCPERR_BADLENGTH);
}

}  // namespace
