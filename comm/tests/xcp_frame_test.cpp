// Frames, checksums, the response reader and the response-block cache.

#include "comm/xcp/xcp_frame.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_transport.h"
#include "xcp_test_fixture.h"

using namespace comm;
using namespace commtest;

namespace {

// Adds the bytes and keeps the low eight bits, so a valid frame gives 0. For example, the frame
// for '1' sums 0xAB + 0x01 + 0x31 + 0x23 = 0x100, which truncates to 0.
uint8_t byteSum(const Bytes& bytes) {
    return static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// A non-fatal failure is recorded if XcpBlockBytes does not succeed; the bytes are returned either
// way so the caller's comparison still runs.
Bytes dataOf(XcpResponseBlock* block) {
    Bytes data;
    EXPECT_EQ(XcpBlockBytes(block, data), XCPERR_NOERROR);
    return data;
}

// The checksum byte makes each request frame sum to zero. 254 parameter bytes still build a frame,
// but 255 give an empty result, so 254 is the largest request accepted.
TEST(XcpFrameBuild, RequestFramesSumToZero) {
    EXPECT_EQ(XcpBuildRequestFrame('1', 0, nullptr), (Bytes{0xAB, 0x01, '1', 0x23}));
    const Bytes params{0x03, 0x02, 0x10, 0x00};
    const Bytes frame = XcpBuildRequestFrame(0x97, 4, params.data());
    EXPECT_EQ(frame, Request(0x97, params));
    EXPECT_EQ(byteSum(frame), 0);
    const Bytes many(254, 0xFF);
    EXPECT_EQ(byteSum(XcpBuildRequestFrame(0x99, 254, many.data())), 0);
    const Bytes tooMany(255, 0);
    EXPECT_TRUE(XcpBuildRequestFrame(0x99, 255, tooMany.data()).empty());
}

// The "123456789" check value 0x31C3 is the published XMODEM result. An empty input gives 0, the
// starting value of this CRC.
TEST(XcpFrameBuild, Crc16IsXmodem) {
    const std::string check = "123456789";
    EXPECT_EQ(XcpCrc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3);
    EXPECT_EQ(XcpCrc16(nullptr, 0), 0);
}

TEST(XcpFrameBuild, SealNumbersAndChecksumsFrames) {
    // Two frames with zeroed checksums. Each frame is 0xAB, block id, data length, sequence byte,
    // data, then checksum, so the first is 4 + 2 + 1 = 7 bytes. Sequence 0x01 is followed by 0x82,
    // where the high bit marks the last frame.
    Bytes frames{0xAB, 4, 2, 0x01, 7, 8, 0, 0xAB, 4, 1, 0x82, 9, 0};
    ASSERT_EQ(XcpSealFrames(frames.data(), static_cast<uint32_t>(frames.size())), XCPERR_NOERROR);
    EXPECT_EQ(byteSum(Bytes(frames.begin(), frames.begin() + 7)), 0);
    EXPECT_EQ(byteSum(Bytes(frames.begin() + 7, frames.end())), 0);

    // Sealing checks the frames as it goes. One frame whose sequence lacks the last-frame bit
    // gives BADSEQUENCE. A length of 9 with one data byte present gives BADLENGTH, and a missing
    // 0xAB start byte gives BADSFDHEADER.
    Bytes unterminated{0xAB, 4, 1, 0x01, 7, 0};
    EXPECT_EQ(XcpSealFrames(unterminated.data(), 6), XCPERR_BADSEQUENCE);
    Bytes overrun{0xAB, 4, 9, 0x81, 7, 0};
    EXPECT_EQ(XcpSealFrames(overrun.data(), 6), XCPERR_BADLENGTH);
    Bytes noStart{0x00, 4, 1, 0x81, 7, 0};
    EXPECT_EQ(XcpSealFrames(noStart.data(), 6), XCPERR_BADSFDHEADER);
}

// XcpScanFrames reports the offsets of the first and last byte of one whole response. Start and
// end are set to 99 beforehand and are compared only on success.
TEST(XcpFrameScan, FindsOneResponseOrNamesTheFault) {
    const Bytes two = [] {
        Bytes b = Frame(1, 0x01, {1, 2, 3});
        const Bytes last = Frame(1, 0x82, {4});
        b.insert(b.end(), last.begin(), last.end());
        return b;
    }();
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t code;
        uint32_t start;
        uint32_t end;
    };
    Bytes noisy{0x00, 0x13};
    noisy.insert(noisy.end(), two.begin(), two.end());
    Bytes badSum = two;
    // Byte 5 is a data byte of the first frame; flipping one bit there breaks that frame's zero
    // sum.
    badSum[5] ^= 0x40;
    Bytes long141 = Frame(1, 0x81, Bytes(141, 0));
    Bytes outOfOrder = Frame(1, 0x01, {1});
    const Bytes third = Frame(1, 0x83, {2});
    outOfOrder.insert(outOfOrder.end(), third.begin(), third.end());
    // With two noise bytes in front, start moves to 2, because scanning skips bytes until it finds
    // a frame start. A response that has no last-frame bit, or that ends early, is rejected.
    const Case cases[] = {
        {"two frames", two, XCPERR_NOERROR, 0, static_cast<uint32_t>(two.size() - 1)},
        {"noise before", noisy, XCPERR_NOERROR, 2, static_cast<uint32_t>(noisy.size() - 1)},
        {"no last frame", Frame(1, 0x01, {1}), XCPERR_BADSFDHEADER, 0, 0},
        {"cut short", Bytes(two.begin(), two.end() - 1), XCPERR_SHORTREAD, 0, 0},
        {"five bytes", Bytes{0xAB, 1, 0, 0x81, 0}, XCPERR_SHORTREAD, 0, 0},
        {"bad checksum", badSum, XCPERR_BADCHECKSUM, 0, 0},
        {"too long", long141, XCPERR_BADLENGTH, 0, 0},
        {"out of order", outOfOrder, XCPERR_BADSEQUENCE, 0, 0},
        {"empty", Bytes{}, XCPERR_BADSFDHEADER, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t start = 99;
        uint32_t end = 99;
        EXPECT_EQ(XcpScanFrames(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &start, &end), c.code)
            << c.name;
        if (c.code == XCPERR_NOERROR) {
            EXPECT_EQ(start, c.start) << c.name;
            EXPECT_EQ(end, c.end) << c.name;
        }
    }
}

// The acknowledgement frame uses block id 9 and sequence 0x81. Its data is the result byte, the
// connection's lastCommand and then the auxiliary bytes. length is the buffer capacity on entry
// and the bytes written on return.
TEST(XcpFrameBuild, AckFrameCarriesLastCommandAndExtraData) {
    XcpConnection connection;
    connection.lastCommand = 0x8B;
    connection.auxiliary = {0x11, 0x22};
    uint8_t out[16];
    uint32_t length = sizeof out;
    ASSERT_EQ(XcpBuildAckFrame(&connection, out, &length, '1'), XCPERR_NOERROR);
    EXPECT_EQ(Bytes(out, out + length), Frame(9, 0x81, {'1', 0x8B, 0x11, 0x22}));
    length = 8;  // needs extra + 7
    // Four data bytes make a 4 + 4 + 1 = 9 byte frame, so a capacity of 8 is refused and the frame
    // is not truncated.
    EXPECT_EQ(XcpBuildAckFrame(&connection, out, &length, '1'), XCPERR_BUFFERTOOSMALL);
}

using XcpResponseTest = XcpLinkTest;

// The three frames arrive in sequence 1, 2, 3, and the third carries the last-frame bit. Their
// data is joined in order into one block, and every frame is counted as good.
TEST_F(XcpResponseTest, MultiFrameResponseIsAcceptedInOrder) {
    open();
    ups.on('3', [](const Bytes&) {
        Bytes b = Frame(3, 0x01, {1, 2});
        for (const Bytes& f : {Frame(3, 0x02, {3}), Frame(3, 0x83, {4, 5})}) {
            b.insert(b.end(), f.begin(), f.end());
        }
        return b;
    });
    int32_t code = -1;
    XcpResponseBlock* block = XcpReadBlock('3', &code, connection.get());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(code, XCPERR_NOERROR);
    EXPECT_EQ(block->complete, 1);
    EXPECT_EQ(block->frames.size(), 3u);
    EXPECT_EQ(block->goodFrames, 3u);
    EXPECT_EQ(dataOf(block), (Bytes{1, 2, 3, 4, 5}));
}

// Each faulty reply leaves a non-null block marked incomplete. Such a block cannot be rewound for
// reading, so no caller can read partial data as a response.
TEST_F(XcpResponseTest, FrameFaultsGiveTheirCodesAndLeaveTheBlockIncomplete) {
    open();
    struct Case {
        const char* name;
        Bytes reply;
        int32_t code;
    };
    Bytes skipped = Frame(3, 0x01, {1});
    const Bytes third = Frame(3, 0x83, {2});
    skipped.insert(skipped.end(), third.begin(), third.end());
    Bytes badSum = Frame(3, 0x81, {1, 2});
    badSum.back() ^= 1;
    const Case cases[] = {
        {"sequence 1 then 3", skipped, XCPERR_BADSEQUENCE},
        {"first sequence 2", Frame(3, 0x82, {1}), XCPERR_BADSEQUENCE},
        {"sequence 0", Frame(3, 0x00, {1}), XCPERR_BADSEQUENCE},
        {"last frame never comes", Frame(3, 0x01, {1}), XCPERR_NOINPUT},
        {"length 0", Bytes{0xAB, 3, 0, 0x81, 0x51}, XCPERR_BADLENGTH},
        {"bad checksum", badSum, XCPERR_BADCHECKSUM},
        {"wrong block id", Frame(4, 0x81, {1}), XCPERR_BADBLOCKID},
        {"data cut short", Bytes{0xAB, 3, 9, 0x81, 1, 2}, XCPERR_SHORTREAD},
        {"silence", Bytes{}, XCPERR_NOINPUT},
    };
    for (const Case& c : cases) {
        ups.on('3', [&c](const Bytes&) { return c.reply; });
        // The cached block is released so this read goes to the UPS again. Purging drops any bytes
        // left unread by the previous case, so they cannot join this case's reply.
        XcpReleaseBlock('3', 0, nullptr, connection.get());
        ups.line().purgeInput();
        int32_t code = -1;
        XcpResponseBlock* block = XcpReadBlock('3', &code, connection.get());
        EXPECT_EQ(code, c.code) << c.name;
        ASSERT_NE(block, nullptr) << c.name;
        EXPECT_EQ(block->complete, 0) << c.name;
        EXPECT_EQ(XcpRewindResponse(block), XCPERR_DATAINVALID) << c.name;
    }
    // A failed block is asked again by the next read.
    ups.block('3', {7});
    int32_t code = -1;
    XcpResponseBlock* block = XcpReadBlock('3', &code, connection.get());
    EXPECT_EQ(code, XCPERR_NOERROR);
    EXPECT_EQ(dataOf(block), Bytes{7});
    // After nine failing cases the same block has counted at least nine bad frames, so release and
    // re-read keep the count.
    EXPECT_GE(block->badFrames, 9u);
}

TEST_F(XcpResponseTest, GarbageBeforeTheFrameIsSkippedButEndlessNoiseEnds) {
    open();
    ups.on('3', [](const Bytes&) {
        Bytes b{0x00, 0xFF, 0x13, 0x55};
        const Bytes f = Frame(3, 0x81, {9});
        b.insert(b.end(), f.begin(), f.end());
        return b;
    });
    int32_t code = -1;
    XcpResponseBlock* block = XcpReadBlock('3', &code, connection.get());
    EXPECT_EQ(code, XCPERR_NOERROR);
    EXPECT_EQ(dataOf(block), Bytes{9});

    // 5000 bytes with no frame start end in BADSFDHEADER, so the search for a start byte has a
    // limit instead of reading forever.
    ups.on('4', [](const Bytes&) { return Bytes(5000, 0x55); });
    XcpReadBlock('4', &code, connection.get());
    EXPECT_EQ(code, XCPERR_BADSFDHEADER);
}

// A second read is served from the cache with the same pointer and sends no request. After a
// release, the same block object is filled again from a new request.
TEST_F(XcpResponseTest, CacheServesRepeatedReadsUntilReleased) {
    open();
    ups.block('4', {1, 2, 3, 4});
    int32_t code = -1;
    XcpResponseBlock* first = XcpReadBlock('4', &code, connection.get());
    XcpResponseBlock* second = XcpReadBlock('4', &code, connection.get());
    EXPECT_EQ(first, second);
    EXPECT_EQ(ups.requestsFor('4').size(), 1u);

    EXPECT_EQ(XcpReleaseBlock('4', 0, nullptr, connection.get()), XCPERR_NOERROR);
    ups.block('4', {5, 6, 7, 8});
    XcpResponseBlock* third = XcpReadBlock('4', &code, connection.get());
    EXPECT_EQ(third, first);  // the block is reused, its frames replaced
    EXPECT_EQ(dataOf(third), (Bytes{5, 6, 7, 8}));
    EXPECT_EQ(ups.requestsFor('4').size(), 2u);

    // Release with 0xFF drops every cached block, so the next read of '4' is a third request.
    XcpReleaseBlock(0xFF, 0, nullptr, connection.get());
    XcpReadBlock('4', &code, connection.get());
    EXPECT_EQ(ups.requestsFor('4').size(), 3u);
    // Releasing a block that was never read reports BLOCKNOTFOUND. Id 0 reports success, and a
    // null connection reports CONNNOTOPEN before any lookup.
    EXPECT_EQ(XcpReleaseBlock('9', 0, nullptr, connection.get()), XCPERR_BLOCKNOTFOUND);
    EXPECT_EQ(XcpReleaseBlock(0, 0, nullptr, connection.get()), XCPERR_NOERROR);
    EXPECT_EQ(XcpReleaseBlock('4', 0, nullptr, nullptr), XCPERR_CONNNOTOPEN);
}

TEST_F(XcpResponseTest, ParametersKeepSeparateBlocks) {
    open();
    // The reply is 0x40 plus the first parameter byte, so each cache entry shows which parameters
    // produced it.
    ups.on('3', [](const Bytes& params) { return BlockReply('3', {static_cast<uint8_t>(0x40 + params[0])}); });
    const uint8_t one = 1;
    const uint8_t two = 2;
    int32_t code = -1;
    XcpResponseBlock* a = XcpReadBlockWithParams('3', 1, &one, &code, connection.get());
    XcpResponseBlock* b = XcpReadBlockWithParams('3', 1, &two, &code, connection.get());
    ASSERT_NE(a, b);
    EXPECT_EQ(dataOf(a), Bytes{0x41});
    EXPECT_EQ(dataOf(b), Bytes{0x42});
    EXPECT_EQ(connection->cache.size(), 2u);
    // Lookup matches block id and parameter bytes. With 0xFF and no parameters, it matches the
    // block pointer instead and returns b itself.
    EXPECT_EQ(XcpFindCachedBlock('3', 1, &two, 0, nullptr, &code, connection.get()), b);
    EXPECT_EQ(XcpFindCachedBlock(0xFF, 0, nullptr, 0, b, &code, connection.get()), b);
}

TEST_F(XcpResponseTest, RefusedBlockStaysRefusedAndIsNeverData) {
    open();
    // An acknowledgement with result '2' to a block request marks the block as refused.
    ups.on('?', [](const Bytes&) { return AckReply('2', '?', {}); });
    for (int read = 0; read < 3; ++read) {
        int32_t code = -1;
        XcpResponseBlock* block = XcpReadBlock('?', &code, connection.get());
        EXPECT_EQ(code, XCPERR_BLOCKNOTSUPPORTED) << read;
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->complete, 0);
        Bytes data;
        EXPECT_EQ(XcpBlockBytes(block, data), XCPERR_DATAINVALID);
    }
    // The refusal is cached, so three reads made one request; each read reports BLOCKNOTSUPPORTED
    // and offers no data.
    EXPECT_EQ(ups.requestsFor('?').size(), 1u);
    // Released, it is asked again.
    XcpReleaseBlock('?', 0, nullptr, connection.get());
    ups.block('?', {1, 2});
    int32_t code = -1;
    XcpResponseBlock* block = XcpReadBlock('?', &code, connection.get());
    EXPECT_EQ(code, XCPERR_NOERROR);
    EXPECT_EQ(dataOf(block), (Bytes{1, 2}));
}

TEST_F(XcpResponseTest, OtherAcknowledgementsToBlockRequestsAreRetried) {
    open();
    struct Case {
        uint8_t result;
        int32_t code;
    };
    // These acknowledgement results are mapped to codes but not cached, so each of the five reads
    // sends a new request. Result '1' to a block request is an error, BADBLOCKID.
    const Case cases[] = {{'3', XCPERR_BUSYRETRY},      {'4', XCPERR_UNRECOGNIZED}, {'5', XCPERR_PARAMOUTOFRANGE},
                          {'6', XCPERR_PARAMINVALID},   {'1', XCPERR_BADBLOCKID}};
    for (const Case& c : cases) {
        ups.on('<', [&c](const Bytes&) { return AckReply(c.result, '<', {}); });
        int32_t code = -1;
        XcpReadBlock('<', &code, connection.get());
        EXPECT_EQ(code, c.code) << c.result;
    }
    EXPECT_EQ(ups.requestsFor('<').size(), 5u);
    // An acknowledgement frame holding only a result byte, with no command byte, is also rejected
    // as BADBLOCKID.
    ups.on('<', [](const Bytes&) { return Frame(9, 0x81, {'2'}); });
    int32_t code = -1;
    XcpReadBlock('<', &code, connection.get());
    EXPECT_EQ(code, XCPERR_BADBLOCKID);
}

TEST_F(XcpResponseTest, ListenOnlyReadsWithoutSending) {
    open();
    ups.block('1', {1});
    int32_t code = -1;
    XcpReadBlock('1', &code, connection.get());
    // With listenOnly set, a read waits for input without writing a request, so the reply is
    // queued straight onto the line and the request count stays at one.
    connection->listenOnly = 1;
    XcpReleaseBlock('1', 0, nullptr, connection.get());
    ups.line().queueInput(BlockReply('1', {2}));
    XcpResponseBlock* block = XcpReadBlock('1', &code, connection.get());
    EXPECT_EQ(code, XCPERR_NOERROR);
    EXPECT_EQ(dataOf(block), Bytes{2});
    EXPECT_EQ(ups.requestsFor('1').size(), 1u);
}

// When authorizationDue is set, an authorization frame (command 0xCF carrying the standard code)
// is written by itself before the request, and the flag is cleared.
TEST_F(XcpResponseTest, AuthorizationFrameGoesAloneBeforeTheRequest) {
    open();
    ups.ack(0x9A);
    connection->authorizationDue = 1;
    const int64_t before = clock.nowMs();
    const uint8_t param = 7;
    ASSERT_EQ(XcpSendRequest(connection.get(), 0x9A, 1, &param), XCPERR_NOERROR);
    EXPECT_EQ(connection->authorizationDue, 0);
    ASSERT_EQ(ups.authorizations().size(), 1u);
    EXPECT_EQ(ups.authorizations()[0], connection->authorizationCodes.standard);
    ASSERT_EQ(ups.requests().size(), 1u);
    // The request reaches the UPS 250 ms of virtual time after the call began, so a wait separates
    // it from the authorization frame.
    EXPECT_EQ(ups.requests()[0].atMs - before, 250);
    Bytes written = ups.line().takeWritten();
    Bytes expected = Request(0xCF, connection->authorizationCodes.standard);
    const Bytes request = Request(0x9A, {7});
    expected.insert(expected.end(), request.begin(), request.end());
    EXPECT_EQ(written, expected);

    // The speed-change form of 0x98 takes the 6-byte code.
    connection->authorizationDue = 1;
    // With these parameters, 0x98 is sent after the extended six-byte code instead of the standard
    // one.
    const uint8_t speedChange[4] = {1, 5, 0x80, 0x25};
    ASSERT_EQ(XcpSendRequest(connection.get(), 0x98, 4, speedChange), XCPERR_NOERROR);
    ASSERT_EQ(ups.authorizations().size(), 2u);
    EXPECT_EQ(ups.authorizations()[1], connection->authorizationCodes.extended);
    EXPECT_EQ(connection->authorizationCodes.extended.size(), 6u);

    // Not due: no authorization frame.
    ASSERT_EQ(XcpSendRequest(connection.get(), 0x9A, 1, &param), XCPERR_NOERROR);
    EXPECT_EQ(ups.authorizations().size(), 2u);
}

// For a modem, the text before ':' in the dial string becomes the authorization code. An empty
// prefix, or text with no colon, falls back to the standard code of a default connection.
TEST(XcpAuthorizationCodes, ModemUsesTheDialTextsCode) {
    struct Case {
        const char* dial;
        Bytes expected;
    };
    XcpConnection probe;
    const Case cases[] = {
        {"SECRET:5551234", Bytes{'S', 'E', 'C', 'R', 'E', 'T'}},
        {":5551234", probe.authorizationCodes.standard},
        {"ab", probe.authorizationCodes.standard},
    };
    for (const Case& c : cases) {
        // Each case gets its own clock, fake UPS and connection, so the authorization list starts
        // empty every time.
        platform::VirtualClock clock{1700000000, 0};
        FakeXcpUps ups{clock};
        XcpConnection connection;
        connection.clock = &clock;
        connection.serialOpener = ups.opener();
        connection.connectionType = XCP_TYPE_MODEM;
        connection.address = "/dev/ttyFAKE0";
        connection.secondText = c.dial;
        // An open modem line without the dial: the request goes straight out.
        ASSERT_EQ(XcpTransportFor(XCP_TYPE_MODEM)->open(connection, 0), XCPERR_NOERROR);
        connection.authorizationDue = 1;
        ASSERT_EQ(XcpSendRequest(&connection, '1', 0, nullptr), XCPERR_NOERROR) << c.dial;
        ASSERT_EQ(ups.authorizations().size(), 1u) << c.dial;
        EXPECT_EQ(ups.authorizations()[0], c.expected) << c.dial;
    }
}

}  // namespace
