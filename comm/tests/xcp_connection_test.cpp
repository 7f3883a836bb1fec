// The connection object: creation, connect by type, the serial speed hunt,
// release, and the code names.

#include "comm/xcp/xcp_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/xcp/xcp_frame.h"
#include "xcp_test_fixture.h"

using namespace comm;
using namespace commtest;

namespace {

// Both name functions return the same text for every code. Values outside the named ones, such as
// 53, 99 and -1, give the unrecognized text.
TEST(XcpErrorNames, EveryCodeHasItsName) {
    const std::pair<int32_t, const char*> codes[] = {
        {0, "XCPERR_NOERROR"},
        {1, "XCPERR_VOIDPOINTER"},
        {2, "XCPERR_NOMEMORY"},
        {3, "XCPERR_CONNECTFAILED"},
        {4, "XCPERR_INITCONNFAILED"},
        {5, "XCPERR_SETSPEEDFAILED"},
        {6, "XCPERR_DISCONNECTFAILED"},
        {7, "XCPERR_CONNNOTOPEN"},
        {8, "XCPERR_TIMEOUT"},
        {9, "XCPERR_UPSCOMMLOST"},
        {10, "XCPERR_READERROR"},
        {11, "XCPERR_WRITEERROR"},
        {12, "XCPERR_SHORTREAD"},
        {13, "XCPERR_SHORTWRITE"},
        {14, "XCPERR_NOINPUT"},
        {15, "XCPERR_NOOUTPUT"},
        {16, "XCPERR_STREAMNOTSUPPORTED"},
        {17, "XCPERR_ALREADYCONNECTED"},
        {18, "XCPERR_BADSFDHEADER"},
        {19, "XCPERR_BADBLOCKID"},
        {20, "XCPERR_BADLENGTH"},
        {21, "XCPERR_BADSEQUENCE"},
        {22, "XCPERR_BADCHECKSUM"},
        {23, "XCPERR_BLOCKNOTFOUND"},
        {24, "XCPERR_NOSOCKET"},
        {25, "XCPERR_ACTIONNOTSUPPORTED"},
        {26, "XCPERR_DATAINVALID"},
        {27, "XCPERR_NOFROMHOST"},
        {28, "XCPERR_NOFROMADDR"},
        {29, "XCPERR_ENDOFDATA"},
        {30, "XCPERR_NOTCLONEBLOCK"},
        {31, "XCPERR_METERNOTSUPPORTED"},
        {32, "XCPERR_ALARMNOTSUPPORTED"},
        {33, "XCPERR_PARAMNOTSUPPORTED"},
        {34, "XCPERR_BADACKCODE"},
        {35, "XCPERR_BLOCKNOTSUPPORTED"},
        {36, "XCPERR_BUFFERTOOSMALL"},
        {37, "XCPERR_BADTIME"},
        {38, "XCPERR_BADOUTPUTINDICATOR"},
        {39, "XCPERR_MODEM_ERROR"},
        {40, "XCPERR_MODEM_BUSY"},
        {41, "XCPERR_MODEM_NO_CARRIER"},
        {42, "XCPERR_MODEM_NO_ANSWER"},
        {43, "XCPERR_MODEM_NO_DIALTONE"},
        {44, "XCPERR_CTRLCMDNOTSUPPORTED"},
        {45, "XCPERR_SNMPERROR"},
        {46, "XCPERR_BUSYRETRY"},
        {47, "XCPERR_SNMPBADMATCH"},
        {48, "XCPERR_DEVICE_SUSPENDED"},
        {49, "XCPERR_PARAMINVALID"},
        {50, "XCPERR_PARAMOUTOFRANGE"},
        {51, "XCPERR_UNRECOGNIZED"},
        {52, "XCPERR_DISABLEVERIFY"},
        {101, "XCPERR_PARM1"},
        {102, "XCPERR_PARM2"},
        {103, "XCPERR_PARM3"},
        {104, "XCPERR_PARM4"},
        {105, "XCPERR_PARM5"},
        {106, "XCPERR_PARM6"},
        {107, "XCPERR_PARM7"},
        {108, "XCPERR_PARM8"},
        {109, "XCPERR_PARM9"},
        {110, "XCPERR_PARM10"},
        {201, "XCPERR_UNKNOWN_DEBUGOUT"},
        {53, "Unrecognized XCP_ERRORCODE"},
        {99, "Unrecognized XCP_ERRORCODE"},
        {-1, "Unrecognized XCP_ERRORCODE"},
    };
    for (const auto& [code, name] : codes) {
        EXPECT_STREQ(XcpErrorName(code), name) << code;
        EXPECT_STREQ(XcpErrorText(code), name) << code;
    }
    // Result values 49 to 56 are the characters '1' to '8', the same result characters used by the
    // acknowledges in the command tests. The neighbours 48 ('0') and 57 ('9') are unrecognized.
    const std::pair<uint32_t, const char*> results[] = {
        {0, "CDR_UNKNOWN"},
        {49, "CDR_ACCEPTED"},
        {50, "CDR_NOTIMPLEMENTED"},
        {51, "CDR_BUSY"},
        {52, "CDR_UNRECOGNIZED"},
        {53, "CDR_PARAMOUTOFRANGE"},
        {54, "CDR_PARAMINVALID"},
        {55, "CDR_ACCEPTEDPARAMADJUST"},
        {56, "CDR_ACCEPTEDEXTENDED"},
        {57, "Unrecognized Control_Device_Results"},
        {48, "Unrecognized Control_Device_Results"},
    };
    for (const auto& [result, name] : results) {
        EXPECT_STREQ(XcpResultName(result), name) << result;
    }
}

TEST(XcpTextSearch, FindTextNoCase) {
    const char* text = "Model $orv 1500";
    // Case is ignored: "$ORV" matches "$orv" at offset 6 of the text.
    EXPECT_EQ(FindTextNoCase(text, "$ORV"), text + 6);
    // An empty needle matches at the start of non-empty text but not in empty text, and a null
    // argument on either side gives null.
    EXPECT_EQ(FindTextNoCase(text, ""), text);
    EXPECT_EQ(FindTextNoCase(text, "1500!"), nullptr);
    EXPECT_EQ(FindTextNoCase("", ""), nullptr);
    // A needle longer than the text never matches.
    EXPECT_EQ(FindTextNoCase("ab", "abc"), nullptr);
    EXPECT_EQ(FindTextNoCase(nullptr, "a"), nullptr);
    EXPECT_EQ(FindTextNoCase("a", nullptr), nullptr);
}

TEST(XcpConnectionObject, CreatedClosedWithVersionAndBanner) {
    platform::VirtualClock clock;
    // A new connection starts closed, carries its version fields and banner, and keeps a pointer
    // to the given clock.
    auto connection = XcpCreateConnection(clock);
    EXPECT_EQ(connection->connectionType, XCP_TYPE_CLOSED);
    EXPECT_EQ(connection->versionMajor, 1);
    EXPECT_EQ(connection->versionMinor, 2);
    EXPECT_EQ(connection->versionBuild, 26u);
    EXPECT_STREQ(connection->banner, "$VER: Kelva XCP Communication Driver 1.2.0.26 - 10/06/2009");
    EXPECT_EQ(connection->clock, &clock);

    EXPECT_EQ(XcpSetAuthMode(1, connection.get()), XCPERR_NOERROR);
    EXPECT_EQ(connection->authorizationSuppressed, 1);
    // A rejected mode leaves the flag at 0, not at the 1 set just before.
    EXPECT_EQ(XcpSetAuthMode(2, connection.get()), XCPERR_PARAMOUTOFRANGE);
    EXPECT_EQ(connection->authorizationSuppressed, 0);
    EXPECT_EQ(XcpSetAuthMode(1, nullptr), XCPERR_CONNNOTOPEN);

    int32_t code = -1;
    // A closed connection has no address to report.
    EXPECT_EQ(XcpGetAddress(&code, connection.get()), nullptr);
    EXPECT_EQ(code, XCPERR_CONNNOTOPEN);
    // The check passes a non-null pointer through with NOERROR and turns null into CONNNOTOPEN.
    EXPECT_EQ(XcpCheckPointer(connection.get(), &code), connection.get());
    EXPECT_EQ(code, XCPERR_NOERROR);
    EXPECT_EQ(XcpCheckPointer<XcpConnection>(nullptr, &code), nullptr);
    EXPECT_EQ(code, XCPERR_CONNNOTOPEN);

    std::unique_ptr<XcpConnection> none;
    // Freeing an empty pointer fails. Freeing without keep destroys the object and leaves the
    // pointer null.
    EXPECT_EQ(XcpFreeConnection(none, false), XCPERR_CONNNOTOPEN);
    EXPECT_EQ(XcpFreeConnection(connection, false), XCPERR_NOERROR);
    EXPECT_EQ(connection, nullptr);
}

using XcpConnectTest = XcpLinkTest;

TEST_F(XcpConnectTest, ConnectFailuresLeaveTheObjectClosed) {
    // A null host and an unknown type 42 are both rejected before anything opens, with different
    // codes.
    EXPECT_EQ(XcpConnect(XCP_TYPE_SERIAL, nullptr, nullptr, 9600, 0, 0, connection.get()), XCPERR_VOIDPOINTER);
    EXPECT_EQ(connection->connectionType, XCP_TYPE_CLOSED);

    EXPECT_EQ(XcpConnect(42, "/dev/ttyFAKE0", nullptr, 9600, 0, 0, connection.get()), XCPERR_STREAMNOTSUPPORTED);
    EXPECT_EQ(connection->connectionType, XCP_TYPE_CLOSED);
    EXPECT_FALSE(connection->address.has_value());

    // Nothing answers the identification at the given speed.
    EXPECT_EQ(XcpConnect(XCP_TYPE_SERIAL, "/dev/ttyFAKE0", nullptr, 9600, 0, 0, connection.get()),
              XCPERR_CONNNOTOPEN);
    // A failed identification leaves no transport state and no address behind.
    EXPECT_EQ(connection->connectionType, XCP_TYPE_CLOSED);
    EXPECT_EQ(connection->transportState, nullptr);
    EXPECT_FALSE(connection->address.has_value());
}

TEST_F(XcpConnectTest, TypeZeroIsSerialAndTheTimeoutDefaults) {
    // NOVERIFY skips the identification, so the silent fake line still connects. Type 0 reads back
    // as serial, and a timeout of 0 becomes the 2000 ms default.
    ASSERT_EQ(XcpConnect(0, "/dev/ttyFAKE0", nullptr, 4800, 0, XCP_CONNECT_NOVERIFY, connection.get()),
              XCPERR_NOERROR);
    int32_t code = -1;
    EXPECT_EQ(XcpGetType(&code, connection.get()), XCP_TYPE_SERIAL);
    EXPECT_EQ(XcpGetTimeout(&code, connection.get()), 2000u);
    EXPECT_EQ(XcpGetSpeed(&code, connection.get()), 4800u);
    EXPECT_STREQ(XcpGetAddress(&code, connection.get()), "/dev/ttyFAKE0");
    EXPECT_EQ(connection->replyWaitMs, 0u);
    // The new timeout goes through to the line's total timeout.
    EXPECT_EQ(XcpSetTimeout(500, connection.get()), XCPERR_NOERROR);
    EXPECT_EQ(ups.line().totalTimeoutMs(), 500);

    // Released with keep: back to the created state, same surroundings.
    EXPECT_EQ(XcpFreeConnection(connection, true), XCPERR_NOERROR);
    // With keep set, the object survives, closed, with an empty cache and the same clock.
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->connectionType, XCP_TYPE_CLOSED);
    EXPECT_EQ(connection->clock, &clock);
    EXPECT_TRUE(connection->cache.empty());
    // The reconnect takes the 300 ms timeout, and the fake counts a second open of the line.
    EXPECT_EQ(XcpReconnectAs(XCP_TYPE_SERIAL, "/dev/ttyFAKE0", nullptr, 9600, 300, XCP_CONNECT_NOVERIFY,
                             connection.get()),
              XCPERR_NOERROR);
    EXPECT_EQ(XcpGetTimeout(&code, connection.get()), 300u);
    EXPECT_EQ(ups.opens(), 2);
}

TEST_F(XcpConnectTest, VerifiedConnectProbesThenIdentifies) {
    ups.standardUps({}, {'1', 0x40});
    ASSERT_EQ(XcpConnect(XCP_TYPE_SERIAL, "/dev/ttyFAKE0", nullptr, 9600, 0, XCP_CONNECT_RAISE_LINES,
                         connection.get()),
              XCPERR_NOERROR);
    const Bytes written = ups.line().written();
    // Expected bytes on the line: two leading bytes, then an 0xCF request carrying the standard
    // authorization codes, then the 0xA0 identify request.
    Bytes expected{0x1B, 0x13};
    const Bytes auth = Request(0xCF, connection->authorizationCodes.standard);
    expected.insert(expected.end(), auth.begin(), auth.end());
    const Bytes identify = Request(0xA0);
    expected.insert(expected.end(), identify.begin(), identify.end());
    EXPECT_EQ(written, expected);
    EXPECT_EQ(connection->authorizationSuppressed, 0);
    // The RAISE_LINES flag leaves DTR and RTS asserted after the connect.
    EXPECT_TRUE(ups.line().dtr());
    EXPECT_TRUE(ups.line().rts());
}

TEST_F(XcpConnectTest, SpeedHuntOnASilentLineTriesEverySpeedThenFails) {
    const int64_t start = clock.nowMs();
    // A speed of 0 asks for the speed hunt.
    EXPECT_EQ(XcpConnect(XCP_TYPE_SERIAL, "/dev/ttyFAKE0", nullptr, 0, 0, 0, connection.get()), XCPERR_CONNNOTOPEN);
    std::vector<std::string> speeds;
    // Only baud and framing calls are kept, giving the order of line settings tried.
    for (const std::string& call : ups.line().calls()) {
        if (call.rfind("baud ", 0) == 0 || call.rfind("framing ", 0) == 0) {
            speeds.push_back(call);
        }
    }
    // After the opening settings, the last five entries are the hunted speeds: 9600, 19200, 1200,
    // 4800 and 2400. They match the five identify requests counted next.
    const std::vector<std::string> expected{"baud 9600",  "framing 7N1", "baud 1200",  "framing 8N1", "framing 8N1",
                                            "baud 9600",  "baud 19200",  "baud 1200",  "baud 4800",  "baud 2400"};
    EXPECT_EQ(speeds, expected);
    EXPECT_EQ(ups.requestsFor(0xA0).size(), 5u);
    EXPECT_EQ(connection->connectionType, XCP_TYPE_CLOSED);
    // Five identification waits of the full timeout, all on the virtual clock.
    EXPECT_GE(clock.nowMs() - start, 5 * 2000);
}

TEST_F(XcpConnectTest, SpeedHuntFindsAUpsAt19200) {
    ups.standardUps({}, {'1', 0x40});
    // The fake answers only at 19200. The two requests it sees are the identify and then a read of
    // block '1'.
    ups.answerOnlyAt(19200);
    ASSERT_EQ(XcpConnect(XCP_TYPE_SERIAL, "/dev/ttyFAKE0", nullptr, 0, 0, 0, connection.get()), XCPERR_NOERROR);
    int32_t code = -1;
    EXPECT_EQ(XcpGetSpeed(&code, connection.get()), 19200u);
    const auto requests = ups.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, 0xA0);
    EXPECT_EQ(requests[1].command, '1');
    EXPECT_EQ(connection->authorizationSuppressed, 0);
}

TEST_F(XcpConnectTest, PlugAndPlayTextsDecideTheRoad) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t speed;
        size_t speedChanges;
    };
    // Text queued before the connect decides the road. A $ORV tag leads to one 0x98 speed change
    // and ends at 19200. An unknown tag, or 300 bytes with no end, falls back to the hunt and
    // stays at 9600 with no 0x98.
    const Case cases[] = {
        {"negotiated", "(\x01$ORV 1500)", 19200, 1},
        {"unknown tag falls to the hunt", "(\x01$ABC 1500)", 9600, 0},
        {"endless text is cut", std::string(300, 'x'), 9600, 0},
    };
    for (const Case& c : cases) {
        platform::VirtualClock caseClock{1700000000, 0};
        FakeXcpUps caseUps{caseClock};
        caseUps.standardUps({}, {'1', 0x40, 'B', 0x98});
        // The speeds are 16-bit little-endian values: 0x04B0 = 1200, 0x2580 = 9600 and 0x4B00 =
        // 19200. The last two bytes of the expected 0x98 parameters, 0x00 0x4B, name 19200.
        caseUps.block('B', {7, 3, 0xB0, 0x04, 0x80, 0x25, 0x00, 0x4B});  // 1200, 9600, 19200
        caseUps.ack(0x98);
        caseUps.line().queueInput(c.text);
        auto link = XcpCreateConnection(caseClock);
        // Each case has its own clock and fake, and the connection opens its serial line through
        // that fake.
        link->serialOpener = caseUps.opener();
        ASSERT_EQ(XcpConnect(XCP_TYPE_SERIAL, "/dev/ttyFAKE0", nullptr, 0, 0, 0, link.get()), XCPERR_NOERROR)
            << c.name;
        int32_t code = -1;
        EXPECT_EQ(XcpGetSpeed(&code, link.get()), c.speed) << c.name;
        const auto changes = caseUps.requestsFor(0x98);
        ASSERT_EQ(changes.size(), c.speedChanges) << c.name;
        if (c.speedChanges == 1) {
            EXPECT_EQ(changes[0].params, (Bytes{7, 1, 0x00, 0x4B})) << c.name;
        }
    }
}

TEST(XcpOpenTest, OpenWithoutVerificationAndFailure) {
    platform::VirtualClock clock{1700000000, 0};
    FakeXcpUps ups{clock};
    // The code argument is also read on entry. Starting at DISABLEVERIFY lets the open succeed on
    // a silent line, and the code is then overwritten with NOERROR.
    int32_t code = XCPERR_DISABLEVERIFY;
    auto connection = XcpOpen(XCP_TYPE_SERIAL, "/dev/ttyFAKE0", "", 1200, &code, clock, ups.opener());
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(code, XCPERR_NOERROR);
    connection.reset();

    // Starting from 0, verification runs, so the silent line gives no connection and CONNNOTOPEN.
    code = 0;
    connection = XcpOpen(XCP_TYPE_SERIAL, "/dev/ttyFAKE0", "", 1200, &code, clock, ups.opener());
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(code, XCPERR_CONNNOTOPEN);

    code = 0;
    // No HID power device and no USB-kit device on this machine.
    connection = XcpOpenAuto(XCP_TYPE_USBKIT, "HID", nullptr, 0, 0, 0, &code, clock, ups.opener());
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(code, XCPERR_CONNECTFAILED);
}

}  // namespace
