// Our SNMPv1 encoding and decoding: the values and identifiers as BER
// carries them, the request layout the cards take, and responses from the
// wire, where every tag and length must be checked before it is used.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "comm/snmp/snmp_ber.h"
#include "comm/xcp/xcp_errors.h"
#include "snmp_test_ber.h"

using namespace comm;

namespace {

using namespace commtest;

// Content bytes of an object identifier, without tag or length; the tests wrap it with tlv or
// binding and compare decoded oids against it byte for byte.
const Bytes kModelOid{0x2B, 0x06, 0x01, 0x02, 0x01, 0x21, 0x01, 0x01, 0x02, 0x00};

TEST(SnmpBer, IntegersTakeTheFewestBytes) {
    struct Case {
        int64_t value;
        Bytes bytes;
    };
    // Two's complement in the shortest form: 0x80 alone would read back as -128, so 128 takes a
    // leading 0x00. Likewise -129 needs 0xFF 0x7F because 0x7F alone is positive. 40000 is 0x9C40,
    // whose set top bit forces a third byte.
    for (const Case& c : {Case{0, {0x00}}, Case{127, {0x7F}}, Case{128, {0x00, 0x80}}, Case{-1, {0xFF}},
                          Case{-128, {0x80}}, Case{-129, {0xFF, 0x7F}}, Case{40000, {0x00, 0x9C, 0x40}},
                          Case{65535, {0x00, 0xFF, 0xFF}}, Case{-2147483648LL, {0x80, 0x00, 0x00, 0x00}}}) {
        EXPECT_EQ(SnmpEncodeInteger(c.value), c.bytes) << c.value;
    }
    // TimeTicks and Gauges are unsigned: a high top bit needs a leading 0.
    EXPECT_EQ(SnmpEncodeUnsigned(0x80000000u), (Bytes{0x00, 0x80, 0x00, 0x00, 0x00}));
    // 6000 is 0x1770; its top bit is clear, so no leading zero is added.
    EXPECT_EQ(SnmpEncodeUnsigned(6000), (Bytes{0x17, 0x70}));
}

TEST(SnmpBer, ObjectIdentifiersRoundTrip) {
    struct Case {
        std::vector<uint32_t> arcs;
        Bytes bytes;
    };
    // The first two arcs share one byte as 40*first+second, so 1.3 is 43, or 0x2B. Later arcs are
    // base 128 with the top bit marking that more bytes follow, so 534 = 4*128+22 gives 0x84 0x16.
    // The last case packs 2*40+100 = 180 into 0x81 0x34 and the full 32-bit maximum into five
    // bytes.
    for (const Case& c : {Case{{1, 3, 6, 1, 4, 1, 534, 1}, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x84, 0x16, 0x01}},
                          Case{{1, 3, 6, 1, 4, 1, 318}, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x3E}},
                          Case{{1, 3, 6, 1, 4, 1, 2947, 1}, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x97, 0x03, 0x01}},
                          Case{{2, 100, 4294967295u}, {0x81, 0x34, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}}}) {
        SnmpOid oid;
        ASSERT_TRUE(SnmpEncodeOid(c.arcs, oid));
        EXPECT_EQ(oid, c.bytes);
        std::vector<uint32_t> arcs;
        ASSERT_TRUE(SnmpDecodeOid(oid.data(), oid.size(), arcs));
        EXPECT_EQ(arcs, c.arcs);
    }
    std::vector<uint32_t> arcs;
    const Bytes unfinished{0x2B, 0x06, 0x84};
    // 0x84 has its continuation bit set, yet nothing follows it.
    EXPECT_FALSE(SnmpDecodeOid(unfinished.data(), unfinished.size(), arcs));
    const Bytes tooLong{0x2B, 0x90, 0x80, 0x80, 0x80, 0x80, 0x01};
    // The six base-128 bytes after 0x2B, led by 0x90, carry more than 32 bits, so the arc cannot
    // fit in a uint32_t.
    EXPECT_FALSE(SnmpDecodeOid(tooLong.data(), tooLong.size(), arcs));
    SnmpOid oid;
    // Under a first arc of 0 or 1, the second arc must stay below 40, or the combined first byte
    // would be ambiguous.
    EXPECT_FALSE(SnmpEncodeOid({1, 40}, oid));
}

TEST(SnmpBer, BindingThatWouldNotFitIsRefusedAndTheMessageKept) {
    SnmpMessage message;
    ASSERT_EQ(SnmpStartMessage(message, SNMP_SET_REQUEST, "write", 0x01000100), XCPERR_NOERROR);
    const SnmpOid oid(13, 0x01);
    const Bytes value = SnmpEncodeInteger(90);
    size_t added = 0;
    // Fills the message with identical integer bindings, each under an oid of 13 bytes of 0x01,
    // until the first refusal.
    while (SnmpAddBinding(message, oid, BER_INTEGER, value) == XCPERR_NOERROR) {
        ++added;
    }
    // The expected count is the buffer room left after a fixed overhead for this request, divided
    // by the size of one such binding.
    EXPECT_EQ(added, (kSnmpMessageBufferSize - (29 + 5)) / SnmpBindingSize(13, 1));
    const size_t length = message.length;
    const SnmpMessage before = message;
    // A refused add must leave the length and every byte as they were, so the message built so far
    // stays whole.
    EXPECT_EQ(SnmpAddBinding(message, oid, BER_INTEGER, value), XCPERR_VOIDPOINTER);
    EXPECT_EQ(message.length, length);
    EXPECT_EQ(message.bytes, before.bytes);
    // The three outer lengths agree with what is there.
    EXPECT_EQ(SnmpMessageLength(message.bytes.data(), message.length), message.length);
    // A community one byte longer than kSnmpCommunityMax is refused before anything is written.
    EXPECT_EQ(SnmpStartMessage(message, SNMP_GET_REQUEST, std::string(kSnmpCommunityMax + 1, 'c'), 1),
              XCPERR_VOIDPOINTER);
}

TEST(SnmpBer, ResponseIsDecoded) {
    const Bytes datagram = response(0x01020331, cat({binding(kModelOid, BER_OCTET_STRING, {'U', 'P', 'S'}),
                                                     binding(kModelOid, BER_INTEGER, {0xFF, 0x38})}));
    SnmpPdu pdu;
    ASSERT_EQ(SnmpDecodeResponse(datagram.data(), datagram.size(), pdu), XCPERR_NOERROR);
    EXPECT_EQ(pdu.requestId, 0x01020331u);
    ASSERT_EQ(pdu.bindings.size(), 2u);
    EXPECT_EQ(Bytes(pdu.bindings[0].oid, pdu.bindings[0].oid + pdu.bindings[0].oidLength), kModelOid);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pdu.bindings[0].value), pdu.bindings[0].valueLength), "UPS");
    int32_t value = 0;
    ASSERT_TRUE(SnmpIntegerValue(pdu.bindings[1], value));
    // 0xFF 0x38 is 0xFF38 = 65336; less 65536, that gives -200.
    EXPECT_EQ(value, -200);
    EXPECT_EQ(SnmpCheckResponse(pdu, 0x01020331), XCPERR_NOERROR);
    // Decoding does not look at the request id; only the check does. An id one off counts as a
    // mismatch, not as invalid data.
    EXPECT_EQ(SnmpCheckResponse(pdu, 0x01020332), XCPERR_SNMPBADMATCH);

    // The datagram decodes, but its error status names binding 1. The check therefore fails, and
    // the NULL value counts as no value.
    const Bytes refused = response(7, binding(kModelOid, BER_NULL, {}), SNMP_NO_SUCH_NAME, 1);
    ASSERT_EQ(SnmpDecodeResponse(refused.data(), refused.size(), pdu), XCPERR_NOERROR);
    EXPECT_EQ(SnmpCheckResponse(pdu, 7), XCPERR_SNMPERROR);
    EXPECT_FALSE(SnmpHasValue(pdu.bindings[0]));
}

TEST(SnmpBer, EveryCutOfAResponseIsRefused) {
    // A 200-byte value needs a long-form length, so the cuts also fall inside multi-byte lengths.
    // Every prefix, the empty one included, must be refused rather than read past its end.
    const Bytes datagram = response(0x01000001, binding(kModelOid, BER_OCTET_STRING, Bytes(200, 'x')));
    for (size_t length = 0; length < datagram.size(); ++length) {
        SnmpPdu pdu;
        EXPECT_EQ(SnmpDecodeResponse(datagram.data(), length, pdu), XCPERR_DATAINVALID) << length;
    }
}

TEST(SnmpBer, MalformedResponsesAreRefused) {
    const Bytes good = binding(kModelOid, BER_INTEGER, {1});
    const Bytes id{0x01, 0x00, 0x00, 0x01};
    auto message = [](const Bytes& version, uint8_t pduTag, const Bytes& pdu) {
        return tlv(0x30, cat({version, tlv(BER_OCTET_STRING, {'p'}), tlv(pduTag, pdu)}));
    };
    const Bytes status = cat({tlv(BER_INTEGER, {0}), tlv(BER_INTEGER, {0})});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Each case breaks one rule: version other than 0, a request tag in place of a response, a
    // six-byte request id, missing status fields, a binding with no value or one that is not a
    // sequence, a trailing byte, a length past the data, indefinite length (0x80), more than four
    // length bytes (0x85), or a high tag number (0x1F).
    const std::vector<Case> cases = {
        {"empty", {}},
        {"version 2c", message(tlv(BER_INTEGER, {1}), SNMP_GET_RESPONSE, cat({tlv(BER_INTEGER, id), status, tlv(0x30, good)}))},
        {"a request, not a response", message(tlv(BER_INTEGER, {0}), SNMP_GET_REQUEST,
                                              cat({tlv(BER_INTEGER, id), status, tlv(0x30, good)}))},
        {"six-byte request id", message(tlv(BER_INTEGER, {0}), SNMP_GET_RESPONSE,
                                        cat({tlv(BER_INTEGER, {1, 2, 3, 4, 5, 6}), status, tlv(0x30, good)}))},
        {"no status", message(tlv(BER_INTEGER, {0}), SNMP_GET_RESPONSE, cat({tlv(BER_INTEGER, id), tlv(0x30, good)}))},
        {"binding without value", message(tlv(BER_INTEGER, {0}), SNMP_GET_RESPONSE,
                                          cat({tlv(BER_INTEGER, id), status,
                                               tlv(0x30, tlv(0x30, tlv(BER_OBJECT_ID, kModelOid)))}))},
        {"binding of a number, not a sequence", message(tlv(BER_INTEGER, {0}), SNMP_GET_RESPONSE,
                                                        cat({tlv(BER_INTEGER, id), status,
                                                             tlv(0x30, tlv(BER_INTEGER, {1}))}))},
        {"bytes after the message", cat({response(1, good), {0x00}})},
        {"length beyond the datagram", {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x00}},
        {"indefinite length", {0x30, 0x80, 0x02, 0x01, 0x00, 0x00, 0x00}},
        {"five length bytes", {0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00}},
        {"multi-byte tag", {0x30, 0x04, 0x1F, 0x81, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SnmpPdu pdu;
        EXPECT_EQ(SnmpDecodeResponse(c.bytes.data(), c.bytes.size(), pdu), XCPERR_DATAINVALID) << c.what;
    }
}

TEST(SnmpBer, IntegerValuesOfEachType) {
    struct Case {
        uint8_t tag;
        Bytes bytes;
        bool ok;
        int32_t value;
    };
    // The 32-bit gauge 0xFFFFFFFF keeps its bits and reads as -1 in int32_t. TimeTicks 0x046500 is
    // 4*65536 + 0x65*256 = 288000. 0x0080000000 (2^31) and a counter needing 33 bits do not fit
    // and are refused. An octet string is no integer at all.
    const std::vector<Case> cases = {
        {BER_INTEGER, {0x80}, true, -128},
        {BER_INTEGER, {0x7F, 0xFF, 0xFF, 0xFF}, true, 2147483647},
        {BER_INTEGER, {0x00, 0x80, 0x00, 0x00, 0x00}, false, 0},
        {BER_INTEGER, {}, false, 0},
        {BER_GAUGE, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}, true, -1},
        {BER_TIMETICKS, {0x04, 0x65, 0x00}, true, 288000},
        {BER_COUNTER, {0x01, 0x00, 0x00, 0x00, 0x00}, false, 0},
        {BER_OCTET_STRING, {0x31}, false, 0},
    };
    for (const Case& c : cases) {
        SnmpBinding binding;
        binding.tag = c.tag;
        binding.value = c.bytes.data();
        binding.valueLength = c.bytes.size();
        int32_t value = 0;
        EXPECT_EQ(SnmpIntegerValue(binding, value), c.ok) << int(c.tag) << " of " << c.bytes.size();
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

}  // namespace
