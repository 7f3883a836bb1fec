// The codec's rules: which bytes travel for each id, what unknown ids and
// short or oversized datagrams give, and the datagram sizes.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "nidi_test_helpers.h"
#include "protocol/nidi.h"

namespace protocol {
namespace {

using protocol_test::datagramOf;
using protocol_test::differences;
using protocol_test::patternByte;

// Payload length of every id, typed from the message catalogue's bytes
// column (ids 124 and 125 are not in it and carry nothing).
size_t catalogueBytes(uint8_t id) {
    static const std::map<int, size_t> bytes = {
        {0, 498},    {1, 147},    {2, 506},    {3, 100},    {4, 500},    {5, 500},    {6, 500},    {7, 138},
        {8, 138},    {9, 4},      {10, 4},     {11, 2},     {12, 2},     {13, 2},     {14, 2},     {15, 100},
        {16, 100},   {17, 4},     {18, 461},   {19, 0},     {20, 4},     {21, 461},   {22, 0},     {23, 65},
        {24, 69},    {25, 509},   {26, 509},   {27, 0},     {28, 0},     {29, 54},    {30, 54},    {31, 52},
        {32, 0},     {33, 52},    {34, 50},    {35, 70},    {36, 0},     {37, 78},    {38, 390},   {39, 6},
        {40, 54},    {41, 50},    {42, 496},   {43, 496},   {44, 0},     {45, 138},   {46, 138},   {47, 502},
        {48, 502},   {49, 502},   {50, 502},   {51, 502},   {52, 502},   {53, 370},   {54, 370},   {55, 370},
        {56, 68},    {57, 68},    {58, 68},    {59, 0},     {60, 0},     {61, 2},     {62, 66},    {63, 4},
        {64, 24},    {65, 0},     {66, 49},    {67, 2},     {68, 257},   {69, 192},   {70, 1},     {71, 1},
        {72, 128},   {73, 128},   {74, 98},    {75, 98},    {76, 130},   {77, 130},   {78, 338},   {79, 338},
        {80, 4},     {81, 2},     {82, 6},     {83, 4},     {84, 0},     {85, 4},     {86, 4},     {87, 2},
        {88, 466},   {89, 96},    {90, 96},    {91, 0},     {92, 488},   {93, 480},   {94, 8},     {95, 131},
        {96, 131},   {97, 131},   {98, 4},     {99, 4},     {100, 0},    {101, 0},    {102, 0},    {103, 6},
        {104, 6},    {105, 6902}, {106, 6902}, {107, 7532}, {108, 7532}, {109, 7532}, {110, 7532}, {111, 8162},
        {112, 8162}, {113, 8008}, {114, 8008}, {115, 4},    {116, 4},    {117, 0},    {118, 5004}, {119, 276},
        {120, 276},  {121, 7605}, {122, 7605}, {123, 7686}, {124, 0},    {125, 0},    {126, 227},  {127, 227},
        {128, 8},    {129, 8},    {130, 4},    {131, 4},    {132, 2},    {133, 2},    {134, 38},   {135, 0},
        {136, 432},  {137, 1},    {138, 1},    {139, 193},  {140, 193},  {141, 66},   {142, 7922}, {143, 0},
        {144, 4992}, {145, 46},   {146, 257},  {147, 432},  {148, 12},   {149, 8168}, {150, 262},  {151, 263},
        {152, 74},   {153, 90},   {154, 402},  {155, 129},  {156, 129},  {157, 2},    {158, 22},   {159, 0},
    };
    // Ids missing from the table, including every id above 159, give 0, so travels() is false at
    // every offset and the whole payload of such an id must read as zero.
    auto found = bytes.find(id);
    return found == bytes.end() ? 0 : found->second;
}

// Payload offsets of the holes, typed from the layout tables.
std::set<size_t> holesOf(uint8_t id) {
    // Holes lie inside the declared length but never travel: unpack must leave them 0 and pack
    // must write 0 there.
    std::set<size_t> holes;
    switch (id) {
    case 7: case 8: case 119: case 120:
        return {1, 135};
    case 37:
        return {73};
    case 45: case 46:
        return {133};
    case 53: case 54: case 55:
        return {3, 137};
    case 85: case 86: case 150: case 151:
        return {1};
    case 105: case 106:
        // One hole per entry of a 50-entry row: entries of 138 bytes start at payload offset 2 and
        // each has its hole 133 bytes in, so entry 0 gives 135 and entry 1 gives 273.
        for (size_t i = 0; i < 50; ++i) holes.insert(2 + 138 * i + 133);
        return holes;
    case 113: case 114:
        return {7};
    case 136: case 147:
        return {35};
    case 144:
        // 64 entries of 78 bytes start at payload offset 0, each with its hole 73 bytes in (the
        // same spot as id 37's single hole), giving 73, 151, 229 and so on.
        for (size_t i = 0; i < 64; ++i) holes.insert(78 * i + 73);
        return holes;
    default:
        return holes;
    }
}

// A payload byte travels when it lies before the catalogue length and is not a hole; payload
// offset p is datagram byte p + 3, because marker, result and id take the first three bytes.
bool travels(uint8_t id, size_t payloadOffset) {
    return payloadOffset < catalogueBytes(id) && holesOf(id).count(payloadOffset) == 0;
}

// Every byte gets a position-dependent pattern so a byte copied to the wrong place shows up as a
// wrong value; the three-byte header is then written over it with result 0.
std::vector<uint8_t> patternDatagram(uint8_t marker, uint8_t id, size_t size) {
    std::vector<uint8_t> datagram(size);
    for (size_t i = 0; i < size; ++i) datagram[i] = patternByte(i);
    datagram[0] = marker;
    datagram[1] = 0;
    datagram[2] = id;
    return datagram;
}

TEST(NidiCodecTest, EveryIdKeepsItsDeclaredBytesAndDropsTheRest) {
    // Ids 0 to 158 each get a datagram of their own form; 159, which has no payload, is checked
    // with the header-only ids below.
    for (int value = 0; value <= 158; ++value) {
        SCOPED_TRACE("id " + std::to_string(value));
        uint8_t id = static_cast<uint8_t>(value);
        bool extended = NIDIIsExtendedId(id);
        uint8_t marker = extended ? kNidiMarkerExtended : kNidiMarkerNormal;
        size_t size = extended ? kNidiDatagramExtended : kNidiDatagramNormal;
        std::vector<uint8_t> sent = patternDatagram(marker, id, size);

        NIDIMessage record;
        NIDIUnpackMessage(record, sent.data(), sent.size());
        ASSERT_EQ(marker, record.marker);
        ASSERT_EQ(id, record.id);
        // The whole payload capacity is checked, not just the layout, so holes and every byte past
        // the declared length must come out 0 even though the sent pattern is not zero there.
        for (size_t p = 0; p < record.payload.size(); ++p) {
            uint8_t expected = travels(id, p) ? sent[p + 3] : 0;
            ASSERT_EQ(expected, record.payload[p]) << "payload offset " << p;
        }

        // Pack sends exactly the declared bytes; unpacking that gives the same record.
        std::vector<uint8_t> wire(size, 0x5A);
        // The wire is prefilled with 0x5A so any byte pack fails to write is caught below; pack
        // must return the full datagram size, not the layout size.
        ASSERT_EQ(size, NIDIPackMessage(record, wire.data(), wire.size()));
        // p + 3 < size keeps the check inside the datagram; bytes that do not travel must be
        // written as 0, not left at 0x5A.
        for (size_t p = 0; p + 3 < size; ++p) {
            uint8_t expected = travels(id, p) ? sent[p + 3] : 0;
            ASSERT_EQ(expected, wire[p + 3]) << "payload offset " << p;
        }
        NIDIMessage again;
        NIDIUnpackMessage(again, wire.data(), wire.size());
        // Holes and the tail already read 0, so unpacking the packed bytes again must give the
        // identical payload.
        ASSERT_TRUE(again.payload == record.payload);
    }
}

TEST(NidiCodecTest, PackZeroesHolesAndUndeclaredBytesOfTheRecord) {
    NIDIMessage record = NIDIMakeMessage(msg::CommPortShortGet);
    // Filling the record with 0xEE stands for a caller writing every byte; pack must still zero
    // the holes at 1 and 135 and everything past the 138-byte layout, while declared byte 137 goes
    // out.
    record.payload.fill(0xEE);
    std::vector<uint8_t> wire(kNidiDatagramNormal);
    ASSERT_EQ(kNidiDatagramNormal, NIDIPackMessage(record, wire.data(), wire.size()));
    EXPECT_EQ(0, wire[3 + 1]);
    EXPECT_EQ(0, wire[3 + 135]);
    EXPECT_EQ(0xEE, wire[3 + 137]);
    EXPECT_EQ(0, wire[3 + 138]);  // past the 138-byte layout
    // 511 is the last byte of the 512-byte normal datagram.
    EXPECT_EQ(0, wire[511]);
}

TEST(NidiCodecTest, IdsWithoutLayoutCarryTheHeaderOnly) {
    // Covers ids the catalogue does not name (200, 255, 124) and ids whose payload length is 0
    // (159, 84, 19).
    for (uint8_t id : {uint8_t{200}, uint8_t{255}, uint8_t{159}, uint8_t{124}, uint8_t{84}, uint8_t{19}}) {
        SCOPED_TRACE("id " + std::to_string(id));
        std::vector<uint8_t> sent = patternDatagram(kNidiMarkerNormal, id, kNidiDatagramNormal);
        NIDIMessage record;
        NIDIUnpackMessage(record, sent.data(), sent.size());
        EXPECT_EQ(kNidiMarkerNormal, record.marker);
        EXPECT_EQ(0, record.result);
        EXPECT_EQ(id, record.id);
        EXPECT_TRUE(std::all_of(record.payload.begin(), record.payload.end(), [](uint8_t b) { return b == 0; }));

        record.payload.fill(0x77);
        std::vector<uint8_t> wire(kNidiDatagramNormal, 0x5A);
        // Even with no payload a full 512-byte datagram goes out; the 0x77 payload must not leak,
        // so only byte 0 (0xFE) and byte 2 (the id) are non-zero.
        ASSERT_EQ(512u, NIDIPackMessage(record, wire.data(), wire.size()));
        std::vector<uint8_t> expected(512, 0);
        expected[0] = 0xFE;
        expected[2] = id;
        EXPECT_TRUE(expected == wire) << differences(expected.data(), wire.data(), 512);
    }
}

TEST(NidiCodecTest, ExtendedIdUnderNormalMarkerUnpacksItsWholeLayout) {
    // An 8192-byte datagram that claims to be normal still brings all 8008
    // bytes of id 113.
    std::vector<uint8_t> sent = patternDatagram(kNidiMarkerNormal, msg::AdvShutdownSchedGet, kNidiReceiveMax);
    NIDIMessage record;
    NIDIUnpackMessage(record, sent.data(), sent.size());
    EXPECT_FALSE(record.extended());
    EXPECT_EQ(sent[3 + 8007], record.payload[8007]);
    EXPECT_EQ(sent[3 + 800], record.payload[800]);
    // Payload offset 7 is the hole of ids 113 and 114, and 8008 lies just past their layout.
    EXPECT_EQ(0, record.payload[7]);
    EXPECT_EQ(0, record.payload[8008]);

    // A real 512-byte normal datagram brings only what it holds.
    NIDIUnpackMessage(record, sent.data(), kNidiDatagramNormal);
    // Datagram byte 511 is payload byte 508, the last one a 512-byte datagram holds; from 509 on
    // nothing arrived, so it reads 0.
    EXPECT_EQ(sent[511], record.payload[508]);
    EXPECT_EQ(0, record.payload[509]);
    EXPECT_EQ(0, record.payload[8007]);

    // Sending it normal cuts the layout at the normal datagram, as the IPX
    // and NetBIOS replies to extended ids do.
    NIDIUnpackMessage(record, sent.data(), sent.size());
    std::vector<uint8_t> wire(kNidiDatagramExtended, 0x5A);
    // The record holds 8008 bytes and the buffer has room for 8192, yet the normal marker limits
    // pack to 512 bytes, leaving 0x5A at 512.
    ASSERT_EQ(kNidiDatagramNormal, NIDIPackMessage(record, wire.data(), wire.size()));
    EXPECT_EQ(sent[511], wire[511]);
    EXPECT_EQ(0x5A, wire[512]);  // nothing written past the datagram
}

TEST(NidiCodecTest, BytesBeyondTheReceivedLengthReadAsZero) {
    // One receive buffer reused for two datagrams, as a transport does.
    std::vector<uint8_t> buffer = patternDatagram(kNidiMarkerNormal, msg::UPSStatus, kNidiReceiveMax);
    NIDIMessage record;
    NIDIUnpackMessage(record, buffer.data(), buffer.size());
    // Confirms the first read filled offset 505 with a non-zero pattern byte, so the zero expected
    // after the short read proves clearing and not a coincidence.
    ASSERT_NE(0, record.payload[505]);

    // The second datagram is 13 bytes: header and 10 payload bytes. The rest
    // of the buffer still holds the first one.
    buffer[3] = 0x42;
    // Length 13 gives 10 payload bytes; payload[10] onward must be cleared even though the buffer
    // still holds the first datagram's bytes there.
    NIDIUnpackMessage(record, buffer.data(), 13);
    EXPECT_EQ(0x42, record.payload[0]);
    EXPECT_EQ(buffer[12], record.payload[9]);
    for (size_t p = 10; p < record.payload.size(); ++p) ASSERT_EQ(0, record.payload[p]) << p;

    // Typed records read the same way: a 32-bit value cut by the length keeps
    // only the bytes that arrived.
    NIDIGetExtendedUPSStatusType status = NIDIGetRecord<NIDIGetExtendedUPSStatusType>(record);
    EXPECT_EQ(0, status.statusValues[0]);
    uint8_t timing[3] = {0x34, 0x12, 0x78};
    // Three bytes only: winkTime takes 0x34, 0x12 little-endian as 0x1234; countdownTime gets 0x78
    // and a 0 for its missing high byte, giving 0x0078.
    NIDIShutdownTimingDataType cut = NIDIUnpackRecord<NIDIShutdownTimingDataType>(timing, 3);
    EXPECT_EQ(0x1234, cut.winkTime);
    EXPECT_EQ(0x0078, cut.countdownTime);
}

TEST(NidiCodecTest, DatagramsOfAnyLengthUnpackWithinBounds) {
    // Each length gets a heap buffer of exactly that size, so a read past it
    // is caught by the address sanitizer.
    for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{511}, size_t{512},
                          size_t{8191}, size_t{8192}, size_t{10240}, size_t{70000}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        for (uint8_t id : {uint8_t{0}, uint8_t{2}, uint8_t{113}, uint8_t{149}, uint8_t{123}, uint8_t{250}}) {
            std::vector<uint8_t> sent(length);
            for (size_t i = 0; i < length; ++i) sent[i] = patternByte(i);
            // Only lengths that reach byte 0 or byte 2 carry a marker or id; shorter inputs must
            // leave the record's defaults.
            if (length > 0) sent[0] = kNidiMarkerExtended;
            if (length > 2) sent[2] = id;
            NIDIMessage record;
            record.payload.fill(0x99);  // leftovers of an earlier message
            // Length 0 is passed with a null pointer, which unpack must also accept.
            NIDIUnpackMessage(record, length ? sent.data() : nullptr, length);
            uint8_t expectedId = length > 2 ? id : 0;
            EXPECT_EQ(expectedId, record.id);
            size_t received = length > 3 ? length - 3 : 0;
            // Every payload byte at or past what arrived must be 0, replacing the 0x99 leftovers
            // whatever the id's layout declares.
            for (size_t p = received; p < record.payload.size(); ++p) ASSERT_EQ(0, record.payload[p]) << p;

            // The full form sizes the wire by marker (768 normal, 10240 extended, as the sizes
            // test checks), and pack must fill exactly that.
            std::vector<uint8_t> wire(NIDIDatagramSize(record.marker, NIDIDatagramForm::Full));
            EXPECT_EQ(wire.size(), NIDIPackMessage(record, wire.data(), wire.size(), NIDIDatagramForm::Full));
        }
    }
}

TEST(NidiCodecTest, DatagramSizesByMarkerAndSender) {
    struct Case {
        uint8_t marker;
        NIDIDatagramForm form;
        size_t size;
    };
    const Case cases[] = {
        {kNidiMarkerNormal, NIDIDatagramForm::Standard, 512},
        {kNidiMarkerExtended, NIDIDatagramForm::Standard, 8192},
        {kNidiMarkerNormal, NIDIDatagramForm::Full, 768},
        {kNidiMarkerExtended, NIDIDatagramForm::Full, 10240},
        {0x00, NIDIDatagramForm::Standard, 512},  // any other marker counts as normal
    };
    for (const Case& c : cases) {
        NIDIMessage record;
        record.marker = c.marker;
        record.id = msg::LogSize;
        std::vector<uint8_t> wire(c.size + 1, 0x5A);
        // The buffer is one byte longer than needed: pack returns the exact size and leaves the
        // extra byte untouched.
        EXPECT_EQ(c.size, NIDIPackMessage(record, wire.data(), wire.size(), c.form));
        EXPECT_EQ(0x5A, wire[c.size]);
        // One byte short: nothing is written.
        std::vector<uint8_t> small(c.size - 1, 0x5A);
        // One byte too small returns 0, and the untouched 0x5A fill proves nothing was partly
        // written.
        EXPECT_EQ(0u, NIDIPackMessage(record, small.data(), small.size(), c.form));
        EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0x5A; }));
    }
}

TEST(NidiCodecTest, MakeMessagePicksTheMarkerOfTheId) {
    EXPECT_EQ(kNidiMarkerExtended, NIDIMakeMessage(msg::GetMemberList).marker);
    EXPECT_EQ(kNidiMarkerNormal, NIDIMakeMessage(msg::NodeInfo).marker);
    NIDIMessage message = NIDIMakeMessage(msg::DumpLogRecExtended);
    // The capacity follows the marker the id picks, so an extended id gets the extended payload
    // size.
    EXPECT_EQ(kNidiPayloadExtended, message.payloadCapacity());
    EXPECT_EQ(msg::DumpLogRecExtended, message.id);
    EXPECT_EQ(0, message.result);
}

TEST(NidiCodecTest, ResultByteTravelsBothWays) {
    NIDIMessage reply = NIDIMakeMessage(msg::ShutdownTimingSet);
    reply.result = nidi_result::Refused;
    std::vector<uint8_t> wire(kNidiDatagramNormal);
    ASSERT_EQ(512u, NIDIPackMessage(reply, wire.data(), wire.size()));
    // The result byte sits at datagram offset 1, between marker and id, and Refused goes out as 3.
    EXPECT_EQ(3, wire[1]);
    NIDIMessage back;
    NIDIUnpackMessage(back, wire.data(), wire.size());
    EXPECT_EQ(nidi_result::Refused, back.result);
}

}  // namespace
}  // namespace protocol
