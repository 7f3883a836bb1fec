// The transport dispatcher and the serial transport.

#include "comm/xcp/xcp_transport.h"

#include <gtest/gtest.h>

#include "comm/xcp/transport_serial.h"
#include "platform/usb_device.h"
#include "xcp_test_fixture.h"

using namespace comm;
using namespace commtest;

namespace {

// Checks the transport layer under XcpConnection. One part is the dispatcher, which routes open,
// flush, timeout, speed and text operations by connectionType. The other is the serial transport
// reached through XcpLinkTest, whose FakeXcpUps supplies the line. Tests can queue input, make
// single operations fail and read back baud, framing, modem lines and timeouts. Tests that build
// an XcpConnection themselves set its type and address directly instead of connecting. An open
// transport refuses a second open, so transportState is cleared between cases.
TEST(XcpDispatcher, TableByTypeAndOperation) {
    XcpConnection connection;
    struct Case {
        int32_t type;
        int32_t openCode;
        int32_t flushCode;
    };
    // Media not built in yet answer every operation with "not supported";
    // built ones open a fresh transport and flush without a peer.
    const Case cases[] = {
        {XCP_TYPE_UDP, XCPERR_NOERROR, XCPERR_NOERROR},
        {XCP_TYPE_USBKIT, XCPERR_CONNECTFAILED, XCPERR_NOERROR},  // no kit to start
        {XCP_TYPE_SNMP, XCPERR_NOERROR, XCPERR_ACTIONNOTSUPPORTED},  // SNMP has nothing to flush
        {XCP_TYPE_TCP, XCPERR_NOERROR, XCPERR_NOERROR},
        {XCP_TYPE_HID, XCPERR_CONNECTFAILED, XCPERR_NOERROR},  // no power device here
        {0, XCPERR_STREAMNOTSUPPORTED, XCPERR_STREAMNOTSUPPORTED},
        {XCP_TYPE_CLOSED, XCPERR_STREAMNOTSUPPORTED, XCPERR_STREAMNOTSUPPORTED},
        {77, XCPERR_STREAMNOTSUPPORTED, XCPERR_STREAMNOTSUPPORTED},
    };
    // A factory that returns no kit is why the USB kit case cannot open.
    connection.usbKitFactory = [] { return std::unique_ptr<platform::UsbKit>(); };
    for (const Case& c : cases) {
        // Cleared before each case; otherwise the open would find a live transport and answer
        // XCPERR_ALREADYCONNECTED.
        connection.transportState.reset();
        connection.connectionType = c.type;
        EXPECT_EQ(XcpTransportOpen(connection, 0), c.openCode) << c.type;
        EXPECT_EQ(XcpTransportFlush(connection), c.flushCode) << c.type;
    }
    connection.transportState.reset();
    // Every known medium has a default timeout for operation 14.
    const std::pair<int32_t, uint32_t> defaults[] = {{XCP_TYPE_UDP, 1000},  {XCP_TYPE_USBKIT, 2000},
                                                     {XCP_TYPE_SNMP, 2000}, {XCP_TYPE_TCP, 10000},
                                                     {XCP_TYPE_HID, 2000}};
    for (const auto& [type, timeout] : defaults) {
        connection.connectionType = type;
        // A timeout of 0 asks for the medium's default, which GetTimeout must then report.
        connection.timeoutMs = 0;
        EXPECT_EQ(XcpTransportSetTimeout(connection), XCPERR_NOERROR);
        uint32_t got = 0;
        EXPECT_EQ(XcpTransportGetTimeout(connection, &got), XCPERR_NOERROR);
        EXPECT_EQ(got, timeout) << type;
    }
    connection.connectionType = XCP_TYPE_SERIAL;
    char text[8];
    // A null buffer is refused, with an error specific to each query.
    EXPECT_EQ(XcpTransportAddressText(connection, nullptr, 8), XCPERR_NOFROMADDR);
    EXPECT_EQ(XcpTransportHostText(connection, nullptr, 8), XCPERR_NOFROMHOST);
    EXPECT_EQ(XcpTransportGetSpeed(connection, nullptr), XCPERR_VOIDPOINTER);
    EXPECT_EQ(XcpTransportGetTimeout(connection, nullptr), XCPERR_VOIDPOINTER);
    connection.connectionType = XCP_TYPE_MODEM;
    // Modem connections offer no address text.
    EXPECT_EQ(XcpTransportAddressText(connection, text, sizeof text), XCPERR_ACTIONNOTSUPPORTED);
    connection.connectionType = XCP_TYPE_CLOSED;
}

using SerialTransportTest = XcpLinkTest;

TEST_F(SerialTransportTest, PortTextsComeFromThePortName) {
    struct Case {
        const char* port;
        const char* number;
    };
    // The address text is built from the port name's digits and keeps at most three, as
    // /dev/ttyUSB1234 giving 123 shows. A name without digits gives an empty text.
    const Case cases[] = {{"/dev/ttyS12", "12"}, {"COM3", "3"}, {"/dev/ttyUSB1234", "123"}, {"/dev/modem", ""}};
    for (const Case& c : cases) {
        XcpConnection connection;
        connection.connectionType = XCP_TYPE_SERIAL;
        connection.address = c.port;
        char text[16];
        ASSERT_EQ(XcpTransportAddressText(connection, text, sizeof text), XCPERR_NOERROR);
        EXPECT_STREQ(text, c.number);
        // A size of 6 leaves room for five characters and the terminator.
        ASSERT_EQ(XcpTransportHostText(connection, text, 6), XCPERR_NOERROR);
        EXPECT_EQ(std::string(text), std::string(c.port).substr(0, 5));  // cut to the size given
        connection.connectionType = XCP_TYPE_CLOSED;
    }
}

TEST_F(SerialTransportTest, SpeedsOutsideTheSeriesBecome9600) {
    open();
    struct Case {
        uint32_t asked;
        uint32_t used;
    };
    // 14400 and 0 fall back to 9600, while 1200, 19200 and 115200 are used as given. The fake line
    // and XcpGetSpeed must agree on each.
    const Case cases[] = {{14400, 9600}, {0, 9600}, {19200, 19200}, {115200, 115200}, {1200, 1200}};
    for (const Case& c : cases) {
        EXPECT_EQ(XcpTransportSetSpeed(*connection, c.asked), XCPERR_NOERROR);
        EXPECT_EQ(ups.line().baud(), c.used);
        int32_t code = -1;
        EXPECT_EQ(XcpGetSpeed(&code, connection.get()), c.used);
    }
    ups.line().setFailing(platform::FakeSerialOp::SetBaud);
    EXPECT_EQ(XcpTransportSetSpeed(*connection, 2400), XCPERR_SETSPEEDFAILED);
}

TEST_F(SerialTransportTest, ControlWordsSetFramingAndLines) {
    open();
    struct Case {
        uint32_t word;
        int dataBits;
        platform::Parity parity;
        platform::StopBits stopBits;
        bool dtr;
        bool rts;
    };
    using platform::Parity;
    using platform::StopBits;
    // The cases run in order on one line, and a word can leave settings alone, so later
    // expectations depend on earlier ones. SERIAL_DTR_DOWN keeps the 7 data bits from
    // SERIAL_WORD_7N, and SERIAL_RTS_DOWN keeps DTR down.
    const Case cases[] = {
        {SERIAL_WORD_8N1_LINES_UP, 8, Parity::None, StopBits::One, true, true},
        {SERIAL_WORD_7N, 7, Parity::None, StopBits::One, true, true},  // lines untouched
        {SERIAL_DTR_DOWN, 7, Parity::None, StopBits::One, false, true},
        {SERIAL_RTS_DOWN, 7, Parity::None, StopBits::One, false, false},
        {0x7000 | (1u << 10) | (2u << 8) | (3u << 16) | SERIAL_LINES_UP, 6, Parity::Odd, StopBits::Two, true, true},
        {0x7000 | (3u << 10) | (1u << 8) | (0u << 16), 8, Parity::Even, StopBits::OneAndHalf, true, true},
        {0x4000 | (4u << 16), 8, Parity::Space, StopBits::OneAndHalf, true, true},
        {0x4000 | (1u << 16), 8, Parity::Mark, StopBits::OneAndHalf, true, true},
        {0, 8, Parity::None, StopBits::One, false, false},  // 0 is the default word
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XcpTransportConfigure(*connection, c.word), XCPERR_NOERROR);
        EXPECT_EQ(ups.line().dataBits(), c.dataBits) << std::hex << c.word;
        EXPECT_EQ(ups.line().parity(), c.parity) << std::hex << c.word;
        EXPECT_EQ(ups.line().stopBits(), c.stopBits) << std::hex << c.word;
        EXPECT_EQ(ups.line().dtr(), c.dtr) << std::hex << c.word;
        EXPECT_EQ(ups.line().rts(), c.rts) << std::hex << c.word;
    }
    // A line without modem controls (pty, three-wire cable) still connects.
    ups.line().setModemLinesSupported(false);
    // Missing modem lines are tolerated, but a failing DTR change or a failing framing change is
    // reported as XCPERR_INITCONNFAILED.
    EXPECT_EQ(XcpTransportConfigure(*connection, SERIAL_LINES_UP), XCPERR_NOERROR);
    ups.line().setModemLinesSupported(true);
    ups.line().setFailing(platform::FakeSerialOp::SetDtr);
    EXPECT_EQ(XcpTransportConfigure(*connection, SERIAL_LINES_UP), XCPERR_INITCONNFAILED);
    ups.line().setFailing(platform::FakeSerialOp::SetFraming);
    EXPECT_EQ(XcpTransportConfigure(*connection, SERIAL_WORD_7N), XCPERR_INITCONNFAILED);

    connection->timeoutMs = 777;
    // The connection's timeout is handed to the line as its total timeout, and 0 picks the serial
    // default of 2000 ms.
    EXPECT_EQ(XcpTransportSetTimeout(*connection), XCPERR_NOERROR);
    EXPECT_EQ(ups.line().totalTimeoutMs(), 777);
    connection->timeoutMs = 0;
    EXPECT_EQ(XcpTransportSetTimeout(*connection), XCPERR_NOERROR);
    EXPECT_EQ(ups.line().totalTimeoutMs(), 2000);
}

TEST_F(SerialTransportTest, ReadsAndWritesReportWhatHappened) {
    open();
    uint8_t buffer[4];
    // A read needs exactly the size asked for. Nothing queued gives XCPERR_NOINPUT. Fewer bytes
    // give XCPERR_SHORTREAD, with bytesRead counting what came. Any surplus stays queued.
    EXPECT_EQ(XcpTransportRead(*connection, buffer, 4), XCPERR_NOINPUT);
    ups.line().queueInput(Bytes{1, 2});
    EXPECT_EQ(XcpTransportRead(*connection, buffer, 4), XCPERR_SHORTREAD);
    EXPECT_EQ(connection->bytesRead, 2u);
    ups.line().queueInput(Bytes{1, 2, 3, 4, 5});
    EXPECT_EQ(XcpTransportRead(*connection, buffer, 4), XCPERR_NOERROR);
    EXPECT_EQ(connection->bytesRead, 4u);
    ups.line().setFailing(platform::FakeSerialOp::Read);
    EXPECT_EQ(XcpTransportRead(*connection, buffer, 4), XCPERR_READERROR);

    // Writes still succeed while reads fail, since each operation is made to fail on its own.
    EXPECT_EQ(XcpTransportWrite(*connection, buffer, 4), XCPERR_NOERROR);
    EXPECT_EQ(connection->bytesWritten, 4u);
    ups.line().setFailing(platform::FakeSerialOp::Write);
    EXPECT_EQ(XcpTransportWrite(*connection, buffer, 4), XCPERR_WRITEERROR);

    // A flush on plain serial XCP leaves the input alone.
    ups.line().setFailing(platform::FakeSerialOp::Read, false);
    // The purge removes the byte left over from the five-byte read, so exactly one byte waits
    // before the flush.
    ups.line().purgeInput();
    ups.line().queueInput(Bytes{9});
    EXPECT_EQ(XcpTransportFlush(*connection), XCPERR_NOERROR);
    EXPECT_EQ(ups.line().bytesWaiting(), 1);

    // The terminal menu: a probe where no menu answers finds none, and its
    // writes need an open menu.
    connection->variant = XCP_VARIANT_TERMINAL;
    EXPECT_EQ(XcpTransportProbe(*connection), XCPERR_NOINPUT);
    EXPECT_EQ(XcpTransportWrite(*connection, buffer, 1), XCPERR_CONNNOTOPEN);
    connection->variant = XCP_VARIANT_XCP;
    // Plain XCP supports neither probing nor line setup.
    EXPECT_EQ(XcpTransportProbe(*connection), XCPERR_ACTIONNOTSUPPORTED);
    EXPECT_EQ(XcpTransportLineSetup(*connection), XCPERR_ACTIONNOTSUPPORTED);

    // Opening an open transport is refused, a second close finds nothing open, and a read after
    // close answers XCPERR_VOIDPOINTER.
    EXPECT_EQ(XcpTransportOpen(*connection, 9600), XCPERR_ALREADYCONNECTED);
    EXPECT_EQ(XcpTransportClose(*connection), XCPERR_NOERROR);
    EXPECT_EQ(XcpTransportClose(*connection), XCPERR_CONNNOTOPEN);
    EXPECT_EQ(XcpTransportRead(*connection, buffer, 1), XCPERR_VOIDPOINTER);
}

TEST(SerialTransportOpen, FailedDeviceGivesConnectFailed) {
    XcpConnection connection;
    connection.connectionType = XCP_TYPE_SERIAL;
    connection.address = "/dev/nonexistent-qv";
    // An opener that returns no line makes the open fail with XCPERR_CONNECTFAILED and leaves no
    // transport state behind.
    connection.serialOpener = [](const std::string&, uint32_t, platform::Clock&, std::string*) {
        return std::unique_ptr<platform::SerialLine>();
    };
    EXPECT_EQ(XcpTransportOpen(connection, 9600), XCPERR_CONNECTFAILED);
    EXPECT_EQ(connection.transportState, nullptr);
    connection.connectionType = XCP_TYPE_CLOSED;
}

}  // namespace
