// The termios port over pty pairs: the master fd plays the device.

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/pty.h"
#include "platform/serial_line.h"

namespace {

using namespace platform;

// Copies the characters of text as bytes.
std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Each test gets a fresh pty pair and a port opened on its slave side at 19200 baud, timed by a
// virtual clock. The master fd plays the device, so reading or writing it shows what crossed the
// line.
class SerialPortOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        pty_ = PtyPair::open(&error);
        ASSERT_TRUE(pty_) << error;
        // The port is handed clock_, so its read timeouts advance that clock instead of spending
        // real time.
        port_ = openSerialPort(pty_->slavePath(), 19200, clock_, &error);
        ASSERT_TRUE(port_) << error;
    }

    // Reads the line settings through the master fd; on a pty both ends share one set of termios
    // settings, so this shows what the port applied.
    termios masterView() {
        termios attributes{};
        EXPECT_EQ(::tcgetattr(pty_->masterFd(), &attributes), 0);
        return attributes;
    }

    VirtualClock clock_;
    std::unique_ptr<PtyPair> pty_;
    std::unique_ptr<SerialLine> port_;
};

TEST_F(SerialPortOnPty, MovesBytesBothWaysAtTheSetBaud) {
    termios view = masterView();
    EXPECT_EQ(::cfgetospeed(&view), B19200);
    EXPECT_EQ(view.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // The port opens with 8 data bits, no parity, one stop bit and no hardware flow control.
    EXPECT_EQ(view.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);

    const std::vector<uint8_t> request = {0xAB, 0x01, 0x00, 0x0D, 0x0A, 0xFF};
    EXPECT_EQ(port_->write(request.data(), request.size()), 6);
    EXPECT_EQ(pty_->readMaster(request.size(), 2000), request);  // raw: no CR/LF translation

    ASSERT_TRUE(pty_->writeMaster({0xAB, 0x03, 0x11, 0x00, 0x0D}));
    uint8_t reply[5] = {};
    // A 2-second total with no interval limit, which is enough for the five bytes already written.
    port_->setReadTimeouts(2000, 0);
    EXPECT_EQ(port_->read(reply, sizeof reply), 5);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 5),
              (std::vector<uint8_t>{0xAB, 0x03, 0x11, 0x00, 0x0D}));

    ASSERT_TRUE(port_->setBaud(2400));
    EXPECT_EQ(port_->baud(), 2400u);
    view = masterView();
    EXPECT_EQ(::cfgetospeed(&view), B2400);
    EXPECT_EQ(::cfgetispeed(&view), B2400);
}

TEST_F(SerialPortOnPty, OnlyTheUsualBaudRatesAreAccepted) {
    for (uint32_t baud : {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u}) {
        EXPECT_TRUE(port_->setBaud(baud)) << baud;
        EXPECT_EQ(port_->baud(), baud);
    }
    for (uint32_t baud : {0u, 300u, 14400u, 230400u}) {
        EXPECT_FALSE(port_->setBaud(baud)) << baud;
        // The last accepted rate, 115200, must still be set after each refusal.
        EXPECT_EQ(port_->baud(), 115200u) << "a refused rate leaves the line as it was";
    }
    std::string error;
    // An unsupported rate also refuses the open, and the error names that rate.
    EXPECT_FALSE(openSerialPort(pty_->slavePath(), 14400, clock_, &error));
    EXPECT_NE(error.find("14400"), std::string::npos);
}

TEST_F(SerialPortOnPty, FramingIsReportedDoneOnlyWhenTheLineTookIt) {
    // A pty keeps 8 data bits without parity but takes the stop bits.
    struct Case {
        int dataBits;
        Parity parity;
        StopBits stopBits;
        bool takenByPty;
    };
    const Case cases[] = {
        {8, Parity::None, StopBits::Two, true},
        {8, Parity::None, StopBits::OneAndHalf, true},  // two on termios
        {7, Parity::None, StopBits::One, false},
        {8, Parity::Even, StopBits::One, false},
        {8, Parity::Odd, StopBits::One, false},
        {8, Parity::Mark, StopBits::One, false},
        {5, Parity::Space, StopBits::One, false},
        {4, Parity::None, StopBits::One, false},
        {9, Parity::None, StopBits::One, false},
    };
    // These are the cflag bits that a framing change may touch.
    constexpr tcflag_t kMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    for (const Case& c : cases) {
        // Each case starts from 8N1, so a refused framing can be checked against plain CS8.
        ASSERT_TRUE(port_->setFraming(8, Parity::None, StopBits::One));
        EXPECT_EQ(port_->setFraming(c.dataBits, c.parity, c.stopBits), c.takenByPty)
            << c.dataBits << " " << static_cast<int>(c.parity);
        // Both accepted cases end with CSTOPB set, since one and a half stop bits are applied as
        // two.
        const tcflag_t expected = c.takenByPty ? (CS8 | CSTOPB) : CS8;
        EXPECT_EQ(masterView().c_cflag & kMask, expected)
            << "a refused framing leaves the line as it was";
    }
}

TEST_F(SerialPortOnPty, ModemLinesAndBreakAreReportedUnsupportedNotDone) {
    ModemLines lines;
    lines.cts = lines.dsr = true;
    EXPECT_EQ(port_->readModemLines(lines), LineResult::Unsupported);
    EXPECT_EQ(port_->setDtr(true), LineResult::Unsupported);
    EXPECT_EQ(port_->setDtr(false), LineResult::Unsupported);
    EXPECT_EQ(port_->setRts(true), LineResult::Unsupported);
    // A pty takes a break request without sending anything.
    EXPECT_FALSE(port_->setBreak(true));
    EXPECT_FALSE(port_->setBreak(false));
}

TEST_F(SerialPortOnPty, ASilentLineTimesOutOnTheClockNotTheWall) {
    // A 30-second total and 250 ms between bytes; with nothing arriving, the total ends the read
    // with 0 bytes.
    port_->setReadTimeouts(30 * 1000, 250);
    uint8_t buffer[16];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port_->read(buffer, sizeof buffer), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The virtual clock advanced the full 30 seconds while less than 1 real second passed.
    EXPECT_GE(clock_.nowMs(), 30 * 1000);
    EXPECT_LT(clock_.nowMs(), 31 * 1000);
}

TEST_F(SerialPortOnPty, APauseAfterTheFirstBytesEndsTheReadAtTheInterval) {
    ASSERT_TRUE(pty_->writeMaster(bytesOf("abc")));
    port_->setReadTimeouts(10 * 1000, 250);
    uint8_t buffer[16];
    // The three bytes arrive at once, then 250 ms of silence ends the read, so the clock stays far
    // below the 10-second total.
    EXPECT_EQ(port_->read(buffer, sizeof buffer), 3);
    EXPECT_LT(clock_.nowMs(), 1000) << "the interval, not the total, ended the read";

    // Without an interval limit the whole total is waited for the rest.
    ASSERT_TRUE(pty_->writeMaster(bytesOf("de")));
    port_->setReadTimeouts(5000, 0);
    const int64_t before = clock_.nowMs();
    // With interval 0 the read keeps waiting after "de" until the 5000 ms total runs out, then
    // returns 2.
    EXPECT_EQ(port_->read(buffer, sizeof buffer), 2);
    EXPECT_GE(clock_.nowMs() - before, 5000);
}

TEST_F(SerialPortOnPty, ByteCountAndPurge) {
    ASSERT_TRUE(pty_->writeMaster(bytesOf("12345")));
    // The bytes cross the pty asynchronously.
    for (int i = 0; i < 200 && port_->bytesWaiting() < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(port_->bytesWaiting(), 5);
    // purgeInput drops the 5 waiting bytes, so the count falls to 0 and a later read finds
    // nothing.
    EXPECT_TRUE(port_->purgeInput());
    EXPECT_EQ(port_->bytesWaiting(), 0);
    EXPECT_TRUE(port_->purgeOutput());
    port_->setReadTimeouts(100, 0);
    uint8_t buffer[8];
    EXPECT_EQ(port_->read(buffer, sizeof buffer), 0);
}

TEST_F(SerialPortOnPty, ThePortIsOpenedExclusively) {
    std::string error;
    // The fixture's port still holds the slave, so a second open is refused as in use; once it is
    // reset, the same path opens.
    EXPECT_FALSE(openSerialPort(pty_->slavePath(), 9600, clock_, &error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    port_.reset();
    EXPECT_TRUE(openSerialPort(pty_->slavePath(), 9600, clock_, &error)) << error;
}

TEST_F(SerialPortOnPty, AVanishedDeviceFailsTheReadInsteadOfHanging) {
    ASSERT_TRUE(pty_->writeMaster(bytesOf("z")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint8_t buffer[4];
    port_->setReadTimeouts(60 * 1000, 0);
    // The total is 60 seconds, but the byte already waiting is returned at once.
    EXPECT_EQ(port_->read(buffer, 1), 1) << "bytes that arrived before still count";
    pty_.reset();  // the far end closes
    const auto start = std::chrono::steady_clock::now();
    // Once the master closes, the read returns -1 within 2 real seconds instead of running to its
    // 60-second total.
    EXPECT_EQ(port_->read(buffer, sizeof buffer), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(SerialPort, OpenFailsWithAReason) {
    VirtualClock clock;
    std::string error;
    EXPECT_FALSE(openSerialPort("/nonexistent/ttyS9", 9600, clock, &error));
    EXPECT_NE(error.find("/nonexistent/ttyS9"), std::string::npos);
    // /dev/null opens but is not a terminal, so the open is refused.
    EXPECT_FALSE(openSerialPort("/dev/null", 9600, clock, &error)) << "not a terminal";
}

}  // namespace
