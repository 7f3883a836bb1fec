// The terminal-menu transport against the simulated menu UPS over a pty:
// probe, log-in and the switch to 9600 baud, every block built from the
// menu, and control commands as the simulator carried them out.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_frame.h"
#include "comm/xcp/xcp_query.h"
#include "upssim_process.h"

using namespace comm;
using commtest::PacedClock;
using commtest::UpssimProcess;

namespace {

using Bytes = std::vector<uint8_t>;

// Each test starts from a simulated menu UPS on a pty at 2400 baud, connected in terminal mode, so
// it begins already logged in and switched to 9600.
class TerminalMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UpssimProcess::built()) {
            FAIL() << "the simulator is not built: " << UpssimProcess::program();
        }
        ups = std::make_unique<UpssimProcess>(
            std::vector<std::string>{"--protocol", "terminal", "--baud", "2400", "--model", "Menu 1500"});
        ASSERT_TRUE(ups->ready());
        ASSERT_EQ(ups->kind(), "PTY");
        connection = XcpCreateConnection(clock);
        // 2400 is the line's starting speed; the first test checks that the connection ends up at
        // 9600.
        ASSERT_EQ(XcpConnect(XCP_TYPE_SERIAL, ups->where().c_str(), nullptr, 2400, 0, XCP_CONNECT_TERMINAL,
                             connection.get()),
                  XCPERR_NOERROR);
    }
    Bytes block(uint8_t command) { return commtest::FreshBlock(*connection, command); }
    // Parameters are sent as given and the CDR_ result is returned, while the XCP error code is
    // written to *code.
    uint8_t control(uint8_t command, const Bytes& params, int32_t* code) {
        return XcpCommand(command, static_cast<uint32_t>(params.size()), params.data(), 0, nullptr, nullptr, 0, code,
                          connection.get());
    }
    // The simulator's log of menu lines, in order.
    std::vector<std::string> menuLog() const {
        std::vector<std::string> lines;
        for (const std::string& line : ups->log()) {
            // Keeps only lines starting with "TERM " or "LOGIN", in the order the simulator logged
            // them.
            if (line.rfind("TERM ", 0) == 0 || line.rfind("LOGIN", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    PacedClock clock;
    std::unique_ptr<UpssimProcess> ups;
    std::unique_ptr<XcpConnection> connection;
};

TEST_F(TerminalMenuTest, OpenLogsInAndMovesTheLineTo9600) {
    int32_t code = -1;
    EXPECT_EQ(XcpGetSpeed(&code, connection.get()), 9600u);
    const std::vector<std::string> expected{"LOGIN terminal", "TERM pr 99 0", "TERM pr 95 13", "TERM pw"};
    EXPECT_EQ(menuLog(), expected);

    XcpReleaseConnection(connection.get());
    // After release the first four lines stay as they were, followed by a second login, one more
    // read and a write.
    const std::vector<std::string> closed{"LOGIN terminal", "TERM pr 99 0", "TERM pr 95 13", "TERM pw",
                                          "LOGIN terminal", "TERM pr 99 15", "TERM pw"};
    EXPECT_EQ(menuLog(), closed);
    for (const std::string& line : ups->log()) {
        // This string must not appear in any log line.
        EXPECT_EQ(line.find("kq7105"), std::string::npos) << line;
    }
}

TEST_F(TerminalMenuTest, EveryBlockIsBuiltFromTheMenu) {
    char model[64] = {};
    EXPECT_EQ(XcpGetModelName(model, sizeof model, 1, connection.get()), XCPERR_NOERROR);
    EXPECT_STREQ(model, "Menu 1500");
    int32_t code = -1;
    EXPECT_EQ(XcpGetRatingVA(0, &code, connection.get()), 1500u);

    const Bytes status = block('3');
    ASSERT_EQ(status.size(), 19u);
    EXPECT_EQ(status[0], 0x50);
    EXPECT_EQ(status[4], 0x75);

    const Bytes meters = block('4');
    ASSERT_EQ(meters.size(), 52u);
    float volts = 0;
    // Bytes 36 to 39 are put together little-endian by hand, so the result does not depend on the
    // host's byte order; 230.0f is 0x43660000, stored as 00 00 66 43.
    const uint32_t bits = static_cast<uint32_t>(meters[36] | (meters[37] << 8) | (meters[38] << 16) | (meters[39] << 24));
    std::memcpy(&volts, &bits, sizeof volts);
    EXPECT_FLOAT_EQ(volts, 230.0f);  // meter 57, input volts

    const Bytes config = block('6');
    ASSERT_EQ(config.size(), 80u);
    EXPECT_EQ(commtest::U16At(config, 6), 300);   // frequency tolerance
    EXPECT_EQ(commtest::U16At(config, 8), 230);   // nominal volts
    EXPECT_EQ(commtest::U16At(config, 10), 5000);  // nominal frequency x 100
    // Read as a C string from offset 64, so it stops at the first zero byte inside the 80-byte
    // block.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(config.data()) + 64), "SIM0000001");

    const Bytes limits = block('<');
    ASSERT_EQ(limits.size(), 32u);
    EXPECT_EQ(commtest::U16At(limits, 0), 230);
    EXPECT_EQ(commtest::U16At(limits, 4), 21);  // rated watts / 50
    EXPECT_EQ(commtest::U16At(limits, 10), 195);
    EXPECT_EQ(commtest::U16At(limits, 12), 264);
    EXPECT_EQ(limits[16], 2);

    const Bytes battery = block(';');
    ASSERT_EQ(battery.size(), 21u);
    EXPECT_EQ(battery[9], 15);
    EXPECT_EQ(battery[20], 3);
    EXPECT_EQ(block('?'), (Bytes{1, 1, 0}));
    EXPECT_EQ(block('@').at(0), 19);
    EXPECT_EQ(block('C'), (Bytes{16, 0, 0}));

    // Mains lost: the panel shows it, and so do status and alarms.
    ASSERT_TRUE(ups->control("mains off"));
    // The paced clock is moved on 3000 ms before the reads that must show mains off.
    clock.advance(3000);
    EXPECT_EQ(block('3').at(0), 0xF0);
    const Bytes alarms = block('5');
    ASSERT_EQ(alarms.size(), 21u);
    EXPECT_EQ(alarms[8], 1);   // 57
    EXPECT_EQ(alarms[9], 1);   // 59
    EXPECT_EQ(alarms[15], 1);  // 168
}

TEST_F(TerminalMenuTest, ControlCommandsReachTheMenuWithinTheirLimits) {
    int32_t code = -1;
    // Parameters are 16-bit little-endian minutes: {10, 0} is 10, logged by the simulator as off
    // 600, that is 10 × 60 seconds.
    EXPECT_EQ(control(0x93, {10, 0}, &code), CDR_ACCEPTED);
    EXPECT_EQ(code, XCPERR_NOERROR);
    EXPECT_EQ(ups->countLog("TERM off 600"), 1u);

    // {0x45, 0x04} is 0x0445 = 1093 minutes, which is refused.
    EXPECT_EQ(control(0x93, {0x45, 0x04}, &code), CDR_UNKNOWN);  // 1093 minutes
    EXPECT_EQ(code, XCPERR_PARAMOUTOFRANGE);
    EXPECT_EQ(ups->countLog("TERM off c"), 1u);  // the pending off was cancelled
    EXPECT_EQ(control(0x91, {167, 0}, &code), CDR_UNKNOWN);  // on after 167 minutes
    EXPECT_EQ(code, XCPERR_PARAMOUTOFRANGE);
    EXPECT_EQ(control(0x97, {2, 0, 0x10, 0x27}, &code), CDR_UNKNOWN);  // restart delay 10000 s
    EXPECT_EQ(code, XCPERR_PARAMOUTOFRANGE);
    // None of the refused commands wrote the restart setting.
    EXPECT_EQ(ups->countLog("TERM pr ar"), 0u);

    // One accepted 0x8A command of 20 writes the pr ar 30 setting and then logs off 20 a.
    EXPECT_EQ(control(0x8A, {20, 0}, &code), CDR_ACCEPTED);
    EXPECT_EQ(ups->countLog("TERM pr ar 30"), 1u);
    EXPECT_EQ(ups->countLog("TERM off 20 a"), 1u);

    EXPECT_EQ(control(0x95, {6, 2, 0}, &code), CDR_ACCEPTED);
    EXPECT_EQ(ups->countLog("TERM shutup"), 1u);

    EXPECT_EQ(control(0xB1, {}, &code), CDR_ACCEPTED);
    EXPECT_EQ(ups->countLog("TERM stst"), 1u);
    // After the 0xB1 command the battery block's first byte reads 1.
    EXPECT_EQ(block(';').at(0), 1);  // running
}

}  // namespace
