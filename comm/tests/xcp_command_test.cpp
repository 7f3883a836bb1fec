// The command engine: acknowledges, reply copies, the read cursor, raw
// exchanges and discovery over a serial line.

#include "comm/xcp/xcp_command.h"

#include <gtest/gtest.h>

#include "xcp_test_fixture.h"

using namespace comm;
using namespace commtest;

namespace {

using XcpCommandTest = XcpLinkTest;

// Each case makes the fake answer command 0x97 with the case's reply, then checks both the
// returned result and the code written through the pointer. Result characters '1' to '7' select
// accepted through accepted-with-adjustment. A reply that echoes other parameters yields
// CDR_PARAMINVALID. A reply naming another command, another block id or a bad length, or no reply
// at all, yields CDR_UNKNOWN with the matching code.
TEST_F(XcpCommandTest, AcknowledgeResultsMapToCodes) {
    open();
    struct Case {
        Bytes reply;
        uint8_t result;
        int32_t code;
    };
    // These four bytes go out with every request and must come back after the echoed command byte
    // for the acknowledge to count; the case at the end of the table with 0x20 in the third place
    // shows a mismatch.
    const Bytes params{3, 1, 0x10, 0};
    const Case cases[] = {
        {AckReply('1', 0x97, params), CDR_ACCEPTED, XCPERR_NOERROR},
        {AckReply('2', 0x97, params), CDR_NOTIMPLEMENTED, XCPERR_CTRLCMDNOTSUPPORTED},
        {AckReply('3', 0x97, params), CDR_BUSY, XCPERR_BUSYRETRY},
        {AckReply('4', 0x97, params), CDR_UNRECOGNIZED, XCPERR_UNRECOGNIZED},
        {AckReply('5', 0x97, params), CDR_PARAMOUTOFRANGE, XCPERR_PARAMOUTOFRANGE},
        {AckReply('6', 0x97, params), CDR_PARAMINVALID, XCPERR_PARAMINVALID},
        {AckReply('7', 0x97, params), CDR_ACCEPTEDPARAMADJUST, XCPERR_NOERROR},
        // Extended acknowledge: a leading byte instead of the result.
        {Frame(0xC9, 0x81, {0x00, 0x97, 3, 1, 0x10, 0, 0x55}), CDR_ACCEPTEDEXTENDED, XCPERR_NOERROR},
        // Parameters echoed differently.
        {AckReply('1', 0x97, {3, 1, 0x20, 0}), CDR_PARAMINVALID, XCPERR_PARAMINVALID},
        // Another command acknowledged.
        {AckReply('1', 0x93, params), CDR_UNKNOWN, XCPERR_BADBLOCKID},
        {Frame(0x30, 0x81, {1}), CDR_UNKNOWN, XCPERR_BADBLOCKID},
        {Frame(9, 0x81, {'1'}), CDR_UNKNOWN, XCPERR_BADLENGTH},
        {Bytes{}, CDR_UNKNOWN, XCPERR_NOINPUT},
    };
    for (const Case& c : cases) {
        // The handler is registered again on each pass, so it always answers with the current
        // case's reply rather than an earlier one.
        ups.on(0x97, [&c](const Bytes&) { return c.reply; });
        // Dropping unread input keeps leftovers of the previous case's reply from being read as
        // part of this case's reply.
        ups.line().purgeInput();
        // Starting at -1 proves the command wrote the code itself.
        int32_t code = -1;
        EXPECT_EQ(XcpCommandSimple(0x97, 4, params.data(), &code, connection.get()), c.result);
        EXPECT_EQ(code, c.code);
    }
}

TEST_F(XcpCommandTest, ChecksumFaultsReportNoResult) {
    open();
    ups.on(0x8B, [](const Bytes& params) {
        Bytes reply = AckReply('1', 0x8B, params);
        // Altering the last byte of an otherwise valid acknowledge is expected to be caught as a
        // checksum fault rather than read as any result.
        reply.back() ^= 0x10;
        return reply;
    });
    int32_t code = -1;
    // A command with no parameters passes a count of 0 and a null pointer.
    EXPECT_EQ(XcpCommandSimple(0x8B, 0, nullptr, &code, connection.get()), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_BADCHECKSUM);
}

TEST_F(XcpCommandTest, IdentifyAnsweredByTheIdentificationBlockIsAccepted) {
    open();
    const Bytes ident = IdentificationData({});
    // The identify command is answered by data block '1' cut into frames of 10 bytes, not by an
    // acknowledge, and still counts as accepted.
    ups.on(0xA0, [&ident](const Bytes&) { return BlockReply('1', ident, 10); });
    int32_t code = -1;
    uint8_t reply[128];
    uint32_t count = 0;
    EXPECT_EQ(XcpCommand(0xA0, 0, nullptr, sizeof reply, reply, &count, XCP_REPLY_DATA, &code, connection.get()),
              CDR_ACCEPTED);
    EXPECT_EQ(code, XCPERR_NOERROR);
    // The data form copies only the block payload, so the copy equals the identification bytes
    // exactly.
    EXPECT_EQ(Bytes(reply, reply + count), ident);
    // Nothing is cached by a command.
    EXPECT_TRUE(connection->cache.empty());
}

TEST_F(XcpCommandTest, AuthorizationPrecedesCommandsUnlessSuppressed) {
    open();
    // The fake answers 0xB2 with a plain accepted acknowledge.
    ups.ack(0xB2);
    const uint8_t one = 1;
    int32_t code = -1;
    XcpCommandSimple(0xB2, 1, &one, &code, connection.get());
    // The first command is preceded by one authorization exchange.
    EXPECT_EQ(ups.authorizations().size(), 1u);
    // After mode 1 the next command goes out without an authorization, so the count stays at 1
    // while both commands reach the fake.
    XcpSetAuthMode(1, connection.get());
    XcpCommandSimple(0xB2, 1, &one, &code, connection.get());
    EXPECT_EQ(ups.authorizations().size(), 1u);
    EXPECT_EQ(ups.requestsFor(0xB2).size(), 2u);
}

TEST_F(XcpCommandTest, ReplyFormsCopyWhatTheyName) {
    open();
    const Bytes params{6, 1, 0};
    ups.on(0x95, [&params](const Bytes&) { return AckReply('1', 0x95, params, {0xAA, 0xBB}); });
    struct Case {
        int form;
        Bytes expected;
    };
    // The whole reply frame as the fake sends it, which is what the raw form must copy.
    const Bytes whole = AckReply('1', 0x95, params, {0xAA, 0xBB});
    // The data form keeps only the bytes after the echoed parameters; echo-and-data adds the
    // command byte and its three echoed parameters; raw copies the full frame.
    const Case cases[] = {
        {XCP_REPLY_DATA, {0xAA, 0xBB}},
        {XCP_REPLY_ECHO_AND_DATA, {0x95, 6, 1, 0, 0xAA, 0xBB}},
        {XCP_REPLY_RAW, whole},
        {7, {0xAA, 0xBB}},  // an unknown form counts as data only
    };
    for (const Case& c : cases) {
        uint8_t reply[64];
        uint32_t count = 0;
        int32_t code = -1;
        EXPECT_EQ(XcpCommand(0x95, 3, params.data(), sizeof reply, reply, &count, c.form, &code, connection.get()),
                  CDR_ACCEPTED);
        EXPECT_EQ(code, XCPERR_NOERROR) << c.form;
        EXPECT_EQ(Bytes(reply, reply + count), c.expected) << c.form;
    }
    // With a one-byte buffer the command still counts as accepted, but the code reports the short
    // buffer and the count shows the single byte copied.
    uint8_t small[1];
    uint32_t count = 0;
    int32_t code = -1;
    EXPECT_EQ(XcpCommand(0x95, 3, params.data(), sizeof small, small, &count, XCP_REPLY_DATA, &code,
                         connection.get()),
              CDR_ACCEPTED);
    EXPECT_EQ(code, XCPERR_BUFFERTOOSMALL);
    EXPECT_EQ(count, 1u);
}

TEST_F(XcpCommandTest, HornQueryFormEchoesOnlyItsThirdParameter) {
    open();
    // With these parameters, whose first byte is 0xFF, the fake echoes only the third byte, 0x42,
    // and the acknowledge is still accepted, unlike the full echo expected for {6, 1, 0} in the
    // test above.
    ups.on(0x95, [](const Bytes& params) { return AckReply('1', 0x95, {params[2]}, {1}); });
    const uint8_t params[3] = {0xFF, 6, 0x42};
    int32_t code = -1;
    EXPECT_EQ(XcpCommandSimple(0x95, 3, params, &code, connection.get()), CDR_ACCEPTED);
    EXPECT_EQ(code, XCPERR_NOERROR);
}

TEST_F(XcpCommandTest, CursorWalksAcrossFrames) {
    open();
    // Seven bytes cut into frames of at most 3 bytes: {1, 2, 3}, {4, 5, 6} and {7}.
    ups.block('4', {1, 2, 3, 4, 5, 6, 7}, 3);  // frames of 3, 3 and 1 bytes
    int32_t code = -1;
    XcpResponseBlock* block = XcpReadBlock('4', &code, connection.get());
    ASSERT_EQ(block->frames.size(), 3u);

    // An advance of 0 returns the byte under the cursor without moving it.
    const uint8_t* byte = XcpCursorAdvance(block, 0, &code, connection.get());
    ASSERT_NE(byte, nullptr);
    EXPECT_EQ(*byte, 1);
    // Moving 3 from offset 0 crosses into the second frame, so cursorFrame becomes 1 and the byte
    // is 4.
    byte = XcpCursorAdvance(block, 3, &code, connection.get());  // the first frame's length
    ASSERT_NE(byte, nullptr);
    EXPECT_EQ(*byte, 4);
    EXPECT_EQ(block->cursorFrame, 1u);
    // Another 3 reaches offset 6, the only byte of the third frame.
    byte = XcpCursorAdvance(block, 3, &code, connection.get());
    EXPECT_EQ(*byte, 7);
    // Offset 7 lies past the last byte. The call returns null with PARAMNOTSUPPORTED and puts the
    // cursor back at the start.
    EXPECT_EQ(XcpCursorAdvance(block, 1, &code, connection.get()), nullptr);
    EXPECT_EQ(code, XCPERR_PARAMNOTSUPPORTED);
    EXPECT_EQ(block->cursorFrame, 0u);  // rewound

    XcpCursorAdvance(block, 1, &code, connection.get());
    // Multi-byte reads are little-endian and take the bytes after the cursor: 3 and 2 give 0x0302,
    // then 7, 6, 5, 4 give 0x07060504.
    EXPECT_EQ(XcpGetU16(block, &code, connection.get()), 0x0302);
    EXPECT_EQ(XcpGetU32(block, &code, connection.get()), 0x07060504u);  // across two frame boundaries
    EXPECT_EQ(code, XCPERR_NOERROR);
    uint8_t two[2];
    // The 32-bit read used up every byte, so a two-byte read fails.
    EXPECT_EQ(XcpReadBytes(two, block, 2, connection.get()), XCPERR_PARAMNOTSUPPORTED);
    XcpRewindResponse(block);
    // After a rewind and a move to offset 6, only one byte is left, so two bytes still cannot be
    // read.
    XcpCursorAdvance(block, 6, &code, connection.get());
    EXPECT_EQ(XcpReadBytes(two, block, 2, connection.get()), XCPERR_PARAMNOTSUPPORTED);

    uint8_t all[7];
    // The copy takes all frames in order whatever the cursor position; 6 bytes of room for 7 bytes
    // fails with BUFFERTOOSMALL.
    EXPECT_EQ(XcpCopyBlock(block, all, sizeof all), XCPERR_NOERROR);
    EXPECT_EQ(Bytes(all, all + 7), (Bytes{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(XcpCopyBlock(block, all, 6), XCPERR_BUFFERTOOSMALL);
    int32_t nullFlag = -1;
    // The length is the total over all frames, 3 + 3 + 1 = 7, and the flag is set to 1 only for a
    // null block.
    EXPECT_EQ(XcpResponseLength(block, &nullFlag), 7u);
    EXPECT_EQ(nullFlag, 0);
    EXPECT_EQ(XcpResponseLength(nullptr, &nullFlag), 0u);
    EXPECT_EQ(nullFlag, 1);

    XcpReleaseBlock(block);
    EXPECT_EQ(XcpCursorAdvance(block, 0, &code, connection.get()), nullptr);
    EXPECT_EQ(code, XCPERR_DATAINVALID);
    // A null block is reported as VOIDPOINTER, distinct from the DATAINVALID of a released block.
    EXPECT_EQ(XcpCursorAdvance(nullptr, 0, &code, connection.get()), nullptr);
    EXPECT_EQ(code, XCPERR_VOIDPOINTER);
}

TEST_F(XcpCommandTest, IdentificationWalkStopsWhereTheDataEnds) {
    open();
    // With no kVA rating, the 50 VA count gives 30 × 50 = 1500 VA, as the checks below expect.
    IdentityShape shape;
    shape.ratingKva = 0;
    shape.rating50Va = 30;
    shape.phases = 3;
    shape.model = "Walk";
    shape.meterMap = {0xF0, 0, 0xF1};
    shape.alarmMap = {0x05};
    const Bytes full = IdentificationData(shape);
    struct Case {
        size_t keep;
        int reach;
    };
    // Offsets: rating 3, its 16-bit value 4-5, phases 6, model length 8,
    // name 9-12, meter map 13-16, alarm map 17-18.
    const Case cases[] = {{19, XCP_IDENT_ALARM_MAP}, {17, XCP_IDENT_METER_MAP}, {14, XCP_IDENT_METER_MAP},
                          {13, XCP_IDENT_MODEL},     {12, XCP_IDENT_PHASES},    {7, XCP_IDENT_PHASES},
                          {6, XCP_IDENT_RATING},     {5, 0},                    {1, 0}};
    // The full block is 19 bytes, so the cases run from the whole block down to a single byte.
    ASSERT_EQ(full.size(), 19u);
    for (const Case& c : cases) {
        // Each case serves only the first keep bytes as block '1'.
        ups.block('1', Bytes(full.begin(), full.begin() + static_cast<long>(c.keep)));
        // Releasing block '1' first makes the next read fetch the newly served, shorter block.
        XcpReleaseBlock('1', 0, nullptr, connection.get());
        int32_t code = -1;
        XcpResponseBlock* block = XcpReadBlock('1', &code, connection.get());
        XcpIdentification ident;
        // Parsing a cut block still succeeds, and reach names the furthest section the parse got
        // to. For example, keeping 14 bytes includes the whole name, which ends at byte 12, and
        // one meter-map byte, so the parse reports METER_MAP. Keeping 12 bytes cuts the name
        // short, so it falls back to PHASES.
        ASSERT_EQ(XcpParseIdentification(block, ident), XCPERR_NOERROR);
        EXPECT_EQ(ident.reach, c.reach) << c.keep;
        if (c.reach >= XCP_IDENT_RATING) {
            EXPECT_EQ(ident.ratingVA, 1500u);
        }
        if (c.reach >= XCP_IDENT_MODEL) {
            EXPECT_EQ(ident.modelName, "Walk");
        }
        if (c.reach == XCP_IDENT_ALARM_MAP) {
            EXPECT_EQ(ident.meterMap, (Bytes{0xF0, 0, 0xF1}));
            EXPECT_EQ(ident.alarmMap, Bytes{0x05});
        }
    }
}

TEST_F(XcpCommandTest, ExchangeMovesRawBytes) {
    open();
    // The fake line answers only a write of exactly "Q1\r", by queuing the text reply.
    ups.line().onWrite([this](const Bytes& bytes) {
        if (bytes == Bytes{'Q', '1', '\r'}) {
            ups.line().queueInput(std::string("(230.0 OK)"));
        }
    });
    const uint8_t request[] = {'Q', '1', '\r'};
    uint8_t reply[32];
    int32_t code = -1;
    const int64_t before = clock.nowMs();
    // The reply is 10 bytes against a 32-byte buffer, so the exchange returns what arrived and
    // reports SHORTREAD. The clock check shows it waited at least 300 ms.
    const uint32_t got = XcpExchange(request, 3, reply, sizeof reply, 300, 500, &code, connection.get());
    EXPECT_EQ(std::string(reply, reply + got), "(230.0 OK)");
    EXPECT_EQ(code, XCPERR_SHORTREAD);
    EXPECT_GE(clock.nowMs() - before, 300);
    // After a raw exchange the connection still reports the XCP variant and a 2000 ms timeout.
    EXPECT_EQ(connection->variant, XCP_VARIANT_XCP);
    EXPECT_EQ(connection->timeoutMs, 2000u);
    // Without a connection nothing is exchanged: 0 bytes and CONNNOTOPEN.
    EXPECT_EQ(XcpExchange(request, 3, reply, sizeof reply, 0, 0, &code, nullptr), 0u);
    EXPECT_EQ(code, XCPERR_CONNNOTOPEN);
}

TEST(XcpDiscoveryTest, SerialDiscoveryFillsTheRecordOfTheUpsItHears) {
    platform::VirtualClock clock{1700000000, 0};
    FakeXcpUps ups{clock};
    IdentityShape shape;
    shape.ratingKva = 3;
    shape.phases = 1;
    shape.model = "Disco 3000";
    // The fake answers block '1' with this identity and also answers 0x40.
    ups.standardUps(shape, {'1', 0x40});
    XcpDiscoveryRecord first;
    XcpDiscoveryRecord second;
    XcpDiscoveryRecord* records[] = {&first, &second};
    int32_t code = -1;
    // There are two record slots but only one UPS on the line, so one record is filled and the
    // count is 1.
    const uint32_t found = XcpDiscoverUps(records, 2, XCP_TYPE_SERIAL, 9600, "/dev/ttyS4", nullptr, 0, 0, &code,
                                          clock, ups.opener());
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(code, XCPERR_NOERROR);
    EXPECT_EQ(first.connectionType, XCP_TYPE_SERIAL);
    EXPECT_EQ(first.hostText, "/dev/ttyS4");
    // The address text is the port number at the end of the path.
    EXPECT_EQ(first.addressText, "4");
    EXPECT_EQ(first.speed, 9600u);
    // A rating of 3 kVA becomes 3000 in the record.
    EXPECT_EQ(first.rating, 3000u);
    EXPECT_EQ(first.ratingCompanion, 1);
    EXPECT_EQ(first.modelName, "Disco 3000");
    // The unused slot keeps an empty model name.
    EXPECT_EQ(second.modelName, "");

    // Nobody there: nothing found, the last failure reported.
    platform::VirtualClock quietClock{1700000000, 0};
    FakeXcpUps quiet{quietClock};
    // A fresh fake with nothing configured stays silent, so nothing is found and the code holds
    // the NOINPUT of the last attempt.
    EXPECT_EQ(XcpDiscoverUps(records, 2, XCP_TYPE_SERIAL, 9600, "/dev/ttyS4", nullptr, 0, 0, &code, quietClock,
                             quiet.opener()),
              0u);
    EXPECT_EQ(code, XCPERR_NOINPUT);
}

TEST(XcpDiscoveryTest, ZeroRatingIsNotCounted) {
    platform::VirtualClock clock{1700000000, 0};
    FakeXcpUps ups{clock};
    IdentityShape shape;
    shape.ratingKva = 0;
    shape.rating50Va = 0;
    ups.standardUps(shape, {'1'});
    XcpDiscoveryRecord record;
    XcpDiscoveryRecord* records[] = {&record};
    int32_t code = -1;
    // The count stays 0 because the record's rating is 0, even though the rest of the record is
    // filled.
    EXPECT_EQ(XcpDiscoverUps(records, 1, XCP_TYPE_SERIAL, 9600, "/dev/ttyS0", nullptr, 0, 0, &code, clock,
                             ups.opener()),
              0u);
    EXPECT_EQ(record.modelName, "Test 2000");  // filled, but not counted
}

}  // namespace
