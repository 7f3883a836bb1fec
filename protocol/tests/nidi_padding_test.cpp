// The packed form of IPX and NetBIOS: padding tables, hole removal and
// insertion, and whole datagrams in that form.

#include <gtest/gtest.h>

#include <vector>

#include "nidi_test_helpers.h"
#include "protocol/nidi.h"

namespace protocol {
namespace {

using protocol_test::differences;
using protocol_test::patternByte;

// Fills every payload byte with patternByte of its index, so a test can tell from which position a
// byte came after it moved. The caller's marker picks the normal or the extended payload length.
NIDIMessage patternMessage(uint8_t id, uint8_t marker) {
    NIDIMessage message;
    message.marker = marker;
    message.id = id;
    for (size_t i = 0; i < message.payload.size(); ++i) message.payload[i] = patternByte(i);
    return message;
}

// Copies the padding table into (copy, skip) pairs so that a whole table can be compared with
// EXPECT_EQ. An id with no table gives an empty vector; TablesPerId checks those ids against
// nullptr directly instead.
std::vector<std::pair<int, int>> pairsOf(uint8_t id) {
    std::vector<std::pair<int, int>> pairs;
    const NIDIPaddingTable* table = NIDIGetPaddingTable(id);
    if (table == nullptr) return pairs;
    for (size_t i = 0; i < table->count; ++i) pairs.emplace_back(table->pairs[i].copy, table->pairs[i].skip);
    return pairs;
}

TEST(NidiPaddingTest, TablesPerId) {
    using Pairs = std::vector<std::pair<int, int>>;
    const Pairs commPort = {{1, 1}, {133, 1}, {2, 1}};
    const Pairs alertInfo = {{133, 1}, {4, 1}};
    const Pairs alertText = {{3, 1}, {133, 1}, {232, 1}};
    for (uint8_t id : {7, 8, 119, 120}) EXPECT_EQ(commPort, pairsOf(id)) << int(id);
    for (uint8_t id : {45, 46, 105, 106}) EXPECT_EQ(alertInfo, pairsOf(id)) << int(id);
    for (uint8_t id : {53, 54, 55}) EXPECT_EQ(alertText, pairsOf(id)) << int(id);
    EXPECT_EQ((Pairs{{5, 1}, {7680, 1}}), pairsOf(123));
    // Ids without holes have no table at all, rather than an empty one.
    for (uint8_t id : {0, 2, 9, 37, 113, 144, 200}) EXPECT_EQ(nullptr, NIDIGetPaddingTable(id)) << int(id);
}

// Removal shifts left past each hole: payload 2..134 land at 1..133, and 136..137 land at
// 134..135. Positions from 136 on are outside the table's packed output and keep their original
// bytes.
TEST(NidiPaddingTest, Id7MovesBytesOverItsHolesAndBack) {
    const NIDIMessage original = patternMessage(msg::CommPortShortGet, kNidiMarkerNormal);
    NIDIMessage message = original;
    NIDIRemovePadding(message);
    const auto& p = original.payload;
    EXPECT_EQ(p[0], message.payload[0]);
    for (size_t i = 2; i <= 134; ++i) ASSERT_EQ(p[i], message.payload[i - 1]) << i;
    EXPECT_EQ(p[136], message.payload[134]);
    EXPECT_EQ(p[137], message.payload[135]);
    for (size_t i = 136; i < 765; ++i) ASSERT_EQ(p[i], message.payload[i]) << i;  // behind the table

    // Insertion runs the shift the other way. Every declared byte returns to its place, so only
    // the two hole positions are skipped in the comparison.
    NIDIInsertPadding(message);
    for (size_t i = 0; i < 765; ++i) {
        if (i == 1 || i == 135) continue;
        ASSERT_EQ(p[i], message.payload[i]) << i;
    }
    // Holes keep what the packed payload held there.
    EXPECT_EQ(p[2], message.payload[1]);
    EXPECT_EQ(p[137], message.payload[135]);
}

// The id 123 table {5,1},{7680,1} keeps 0..4, drops hole 5 and moves 6..7685 down by one. That
// gives 7685 packed bytes, and packed position 5 now holds p[6].
TEST(NidiPaddingTest, Id123DropsByteFiveAndShiftsTheEntries) {
    const NIDIMessage original = patternMessage(msg::LogRecCompressPckd, kNidiMarkerExtended);
    const auto& p = original.payload;
    NIDIMessage message = original;
    NIDIRemovePadding(message);
    for (size_t i = 0; i <= 4; ++i) ASSERT_EQ(p[i], message.payload[i]) << i;
    for (size_t i = 6; i <= 7685; ++i) ASSERT_EQ(p[i], message.payload[i - 1]) << i;
    // Kept so that the next check can show that insertion leaves this byte in hole 5 and does not
    // clear it.
    const uint8_t packedFive = message.payload[5];
    EXPECT_EQ(p[6], packedFive);

    NIDIInsertPadding(message);
    for (size_t i = 0; i <= 4; ++i) ASSERT_EQ(p[i], message.payload[i]) << i;
    for (size_t i = 6; i <= 7685; ++i) ASSERT_EQ(p[i], message.payload[i]) << i;
    EXPECT_EQ(packedFive, message.payload[5]);
}

TEST(NidiPaddingTest, TableLongerThanANormalPayloadStopsAtItsEnd) {
    // Id 123's table covers 7686 bytes; under the normal marker the payload
    // is 765 bytes and nothing behind it may change.
    NIDIMessage message = patternMessage(msg::LogRecCompressPckd, kNidiMarkerNormal);
    // Bytes past the normal payload length are set to 0xEE, so any write by removal or insertion
    // beyond that length would show as a changed byte.
    std::fill(message.payload.begin() + kNidiPayloadNormal, message.payload.end(), 0xEE);
    const NIDIMessage original = message;
    NIDIRemovePadding(message);
    // Under the normal marker the shift stops at the 765-byte payload end, even though the table
    // runs on to 7686.
    for (size_t i = 6; i < kNidiPayloadNormal; ++i) ASSERT_EQ(original.payload[i], message.payload[i - 1]) << i;
    NIDIInsertPadding(message);
    for (size_t i = kNidiPayloadNormal; i < message.payload.size(); ++i) ASSERT_EQ(0xEE, message.payload[i]) << i;
    for (size_t i = 6; i < kNidiPayloadNormal; ++i) ASSERT_EQ(original.payload[i], message.payload[i]) << i;
}

TEST(NidiPaddingTest, IpxReplyToId45ArrivesPacked) {
    NIDIAlertInfoDataType alert;
    alert.alertNumber = 7;
    alert.settings[130] = 0x99;
    alert.value1 = 0x0A0B;
    alert.value2 = 0x0C0D;
    NIDIMessage reply = NIDIMakeMessage(msg::AlertInfoGet);
    NIDISetRecord(reply, alert);

    // One byte more than a normal record, prefilled with 0x5A. The check on wire[768] then shows
    // that the padded pack wrote exactly kNidiRecordNormal bytes: 3 header bytes plus 765 payload
    // bytes.
    std::vector<uint8_t> wire(kNidiRecordNormal + 1, 0x5A);
    ASSERT_EQ(kNidiRecordNormal, NIDIPackPaddedMessage(reply, wire.data(), wire.size()));
    EXPECT_EQ(0x5A, wire[768]);
    EXPECT_EQ(0x07, wire[3 + 0]);
    // settings starts at payload 2, so settings[130] is payload 132, the last byte before the
    // hole.
    EXPECT_EQ(0x99, wire[3 + 132]);
    // The hole at 133 is gone: the two values follow byte 132 directly.
    EXPECT_EQ(0x0B, wire[3 + 133]);
    EXPECT_EQ(0x0A, wire[3 + 134]);
    EXPECT_EQ(0x0D, wire[3 + 135]);
    EXPECT_EQ(0x0C, wire[3 + 136]);

    NIDIMessage received;
    // Unpacking the packed form puts the hole back, and the hole comes in as zero (checked at
    // payload 133 below).
    NIDIUnpackPaddedMessage(received, wire.data(), kNidiRecordNormal);
    NIDIAlertInfoDataType back = NIDIGetRecord<NIDIAlertInfoDataType>(received);
    EXPECT_EQ(7, back.alertNumber);
    EXPECT_EQ(0x99, back.settings[130]);
    EXPECT_EQ(0x0A0B, back.value1);
    EXPECT_EQ(0x0C0D, back.value2);
    EXPECT_EQ(0, received.payload[133]);
}

// Ids whose table leaves out only holes. The tables of 105, 106 and 123 also
// skip a declared byte (payload 133 of the first alert entry; the high byte of
// the record count), which the packed form therefore does not carry; those
// ids are extended and never travel packed in full.
TEST(NidiPaddingTest, RemoveThenInsertRestoresEveryDeclaredField) {
    // Only ids whose tables skip nothing but holes are listed, so every declared byte survives the
    // trip through the packed form.
    for (uint8_t id : {7, 8, 45, 46, 53, 54, 55, 119, 120}) {
        SCOPED_TRACE("id " + std::to_string(id));
        // The marker must match NIDIIsExtendedId, or the pack would use the wrong payload length
        // for the id.
        NIDIMessage source = patternMessage(id, NIDIIsExtendedId(id) ? kNidiMarkerExtended : kNidiMarkerNormal);
        std::vector<uint8_t> expected(kNidiDatagramExtended);
        // The plain pack of the pattern message is the reference. Both round trips below must
        // reproduce it byte for byte.
        size_t size = NIDIPackMessage(source, expected.data(), expected.size());
        ASSERT_NE(0u, size);
        expected.resize(size);

        // In place on the record.
        NIDIMessage record;
        NIDIUnpackMessage(record, expected.data(), expected.size());
        NIDIRemovePadding(record);
        NIDIInsertPadding(record);
        std::vector<uint8_t> again(size);
        ASSERT_EQ(size, NIDIPackMessage(record, again.data(), again.size()));
        EXPECT_TRUE(expected == again) << differences(expected.data(), again.data(), size);

        // Through the packed datagram form.
        std::vector<uint8_t> packed(kNidiRecordExtended);
        // The second trip goes through the padded datagram functions instead of calling removal
        // and insertion on a message directly.
        size_t packedSize = NIDIPackPaddedMessage(source, packed.data(), packed.size());
        ASSERT_NE(0u, packedSize);
        NIDIMessage received;
        NIDIUnpackPaddedMessage(received, packed.data(), packedSize);
        ASSERT_EQ(size, NIDIPackMessage(received, again.data(), again.size()));
        EXPECT_TRUE(expected == again) << differences(expected.data(), again.data(), size);
    }
}

// The AlertText table {3,1},... maps packed 0..2 to payload 0..2, leaves hole 3, and maps packed
// 3..7 to payload 4..8. Payload 9 onward has no packed source and must read zero.
TEST(NidiPaddingTest, ShortPackedDatagramReadsZeroBeyondItsLength) {
    std::vector<uint8_t> buffer(kNidiRecordExtended);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = patternByte(i);
    buffer[0] = kNidiMarkerNormal;
    buffer[2] = msg::AlertTextGet;
    NIDIMessage record;
    NIDIUnpackPaddedMessage(record, buffer.data(), 3 + 8);  // eight packed payload bytes
    // Packed bytes 0..2 are payload 0..2, packed 3..7 are payload 4..8.
    EXPECT_EQ(buffer[3 + 2], record.payload[2]);
    EXPECT_EQ(0, record.payload[3]);
    EXPECT_EQ(buffer[3 + 7], record.payload[8]);
    for (size_t p = 9; p < record.payload.size(); ++p) ASSERT_EQ(0, record.payload[p]) << p;

    // The loop makes no assertion. It only runs the unpacker on an empty input (with a null
    // pointer), an input shorter than the 3-byte header and an input longer than any record.
    for (size_t length : {size_t{0}, size_t{2}, size_t{70000}}) {
        std::vector<uint8_t> sent(length, 0xFE);
        NIDIUnpackPaddedMessage(record, length ? sent.data() : nullptr, length);
    }
}

}  // namespace
}  // namespace protocol
