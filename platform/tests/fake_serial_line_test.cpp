/*
 * Tests the fake serial line that stands in for a real port. The fake reports the modem lines the
 * test sets, remembers output levels and records each call as text. It refuses or fails operations
 * on demand without changing its state. It serves queued input with read timeouts kept on a
 * virtual clock, and it lets a callback answer writes the way a device would.
 */
#include "platform/fake_serial_line.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

class FakeLine : public ::testing::Test {
protected:
    VirtualClock clock_;
    FakeSerialLine line_{clock_};
};

TEST_F(FakeLine, ReportsTheModemLinesTheTestSets) {
    const ModemLines cases[] = {
        {false, false, false, false},
        {true, false, false, false},
        {false, true, false, true},
        {true, true, true, true},
    };
    for (const ModemLines& set : cases) {
        line_.setModemLines(set);
        ModemLines seen;
        // Starting seen.cts at the opposite of the expected value proves that readModemLines
        // writes it.
        seen.cts = !set.cts;  // must be overwritten
        ASSERT_EQ(line_.readModemLines(seen), LineResult::Ok);
        EXPECT_EQ(seen.cts, set.cts);
        EXPECT_EQ(seen.dsr, set.dsr);
        EXPECT_EQ(seen.ri, set.ri);
        EXPECT_EQ(seen.dcd, set.dcd);
    }
}

TEST_F(FakeLine, KeepsTheOutputLevelsAndCallsTheCodeMade) {
    EXPECT_EQ(line_.setDtr(true), LineResult::Ok);
    EXPECT_EQ(line_.setRts(true), LineResult::Ok);
    EXPECT_EQ(line_.setRts(false), LineResult::Ok);
    EXPECT_TRUE(line_.setBaud(2400));
    // 14400 is refused and, as the call list below shows, not recorded.
    EXPECT_FALSE(line_.setBaud(14400));
    EXPECT_TRUE(line_.setFraming(7, Parity::Even, StopBits::OneAndHalf));
    EXPECT_TRUE(line_.setBreak(true));
    EXPECT_TRUE(line_.purgeInput());

    EXPECT_TRUE(line_.dtr());
    EXPECT_FALSE(line_.rts());
    EXPECT_TRUE(line_.breakOn());
    EXPECT_EQ(line_.baud(), 2400u);
    EXPECT_EQ(line_.dataBits(), 7);
    EXPECT_EQ(line_.parity(), Parity::Even);
    EXPECT_EQ(line_.stopBits(), StopBits::OneAndHalf);
    // Framing is logged as data bits, parity letter and stop bits, so 7, Even and OneAndHalf read
    // as 7E1.5.
    EXPECT_EQ(line_.calls(),
              (std::vector<std::string>{"dtr on", "rts on", "rts off", "baud 2400", "framing 7E1.5",
                                        "break on", "purge input"}));
}

TEST_F(FakeLine, WithoutModemLinesTheyAreUnsupportedAsOnAPty) {
    line_.setModemLinesSupported(false);
    ModemLines lines;
    EXPECT_EQ(line_.readModemLines(lines), LineResult::Unsupported);
    EXPECT_EQ(line_.setDtr(true), LineResult::Unsupported);
    EXPECT_EQ(line_.setRts(true), LineResult::Unsupported);
    EXPECT_FALSE(line_.dtr());
    EXPECT_TRUE(line_.calls().empty());
}

// The queued byte must survive the failing read and be returned once Read stops failing. Baud
// stays at its default of 9600.
TEST_F(FakeLine, AFailingOperationFailsAndChangesNothing) {
    line_.setFailing(FakeSerialOp::SetDtr);
    line_.setFailing(FakeSerialOp::SetBaud);
    line_.setFailing(FakeSerialOp::Write);
    line_.setFailing(FakeSerialOp::Read);
    line_.setFailing(FakeSerialOp::ReadModemLines);
    line_.queueInput("x");
    uint8_t byte = 0;
    ModemLines lines;
    EXPECT_EQ(line_.setDtr(true), LineResult::Failed);
    EXPECT_FALSE(line_.setBaud(19200));
    EXPECT_EQ(line_.write(&byte, 1), -1);
    EXPECT_EQ(line_.read(&byte, 1), -1);
    EXPECT_EQ(line_.readModemLines(lines), LineResult::Failed);
    EXPECT_FALSE(line_.dtr());
    EXPECT_EQ(line_.baud(), 9600u);
    EXPECT_TRUE(line_.written().empty());
    EXPECT_EQ(line_.bytesWaiting(), 1);

    line_.setFailing(FakeSerialOp::Read, false);
    EXPECT_EQ(line_.read(&byte, 1), 1);
    EXPECT_EQ(byte, 'x');
}

TEST_F(FakeLine, ReadsTakeQueuedBytesAndWaitTheTimeoutsOnTheClock) {
    // The timeouts are 3000 ms in total and 250 ms between bytes. Reading 2 of 3 queued bytes
    // needs no wait. Asking for 8 when 1 remains waits one 250 ms interval. Reading an empty queue
    // waits the full 3000, leaving the clock at 3250.
    line_.setReadTimeouts(3000, 250);
    line_.queueInput("abc");
    uint8_t buffer[8] = {};
    EXPECT_EQ(line_.read(buffer, 2), 2);
    EXPECT_EQ(clock_.nowMs(), 0) << "enough bytes: no wait";
    EXPECT_EQ(line_.read(buffer, 8), 1);
    EXPECT_EQ(buffer[0], 'c');
    EXPECT_EQ(clock_.nowMs(), 250) << "after the first byte the interval ends the read";
    EXPECT_EQ(line_.read(buffer, 8), 0);
    EXPECT_EQ(clock_.nowMs(), 3250) << "nothing at all: the total timeout";
}

TEST_F(FakeLine, AResponderPlaysTheDevice) {
    // The callback runs inside write, so the reply is already queued when the following read looks
    // for it.
    line_.onWrite([&](const std::vector<uint8_t>& request) {
        if (request == std::vector<uint8_t>{'Q'}) {
            line_.queueInput("OK\r");
        }
    });
    const uint8_t query = 'Q';
    EXPECT_EQ(line_.write(&query, 1), 1);
    uint8_t reply[3] = {};
    EXPECT_EQ(line_.read(reply, 3), 3);
    EXPECT_EQ(std::string(reply, reply + 3), "OK\r");
    EXPECT_EQ(line_.takeWritten(), std::vector<uint8_t>{'Q'});
    EXPECT_TRUE(line_.written().empty());
}

}  // namespace
