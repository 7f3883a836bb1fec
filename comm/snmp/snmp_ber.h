#pragma once
// The SNMPv1 messages the SNMP transport exchanges with a UPS network card,
// in our own BER code: requests are built in a fixed message buffer with the
// three outer lengths in the two-byte long form, which the cards are known
// to take; responses are decoded with every tag and length checked against
// the bytes that are really there.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace comm {

// Universal and application tags.
constexpr uint8_t BER_INTEGER = 0x02;
constexpr uint8_t BER_OCTET_STRING = 0x04;
constexpr uint8_t BER_NULL = 0x05;
constexpr uint8_t BER_OBJECT_ID = 0x06;
constexpr uint8_t BER_SEQUENCE = 0x30;
constexpr uint8_t BER_IP_ADDRESS = 0x40;
constexpr uint8_t BER_COUNTER = 0x41;
constexpr uint8_t BER_GAUGE = 0x42;
constexpr uint8_t BER_TIMETICKS = 0x43;
constexpr uint8_t BER_OPAQUE = 0x44;

// PDU types.
constexpr uint8_t SNMP_GET_REQUEST = 0xA0;
constexpr uint8_t SNMP_GETNEXT_REQUEST = 0xA1;
constexpr uint8_t SNMP_GET_RESPONSE = 0xA2;
constexpr uint8_t SNMP_SET_REQUEST = 0xA3;

// error-status values.
constexpr int32_t SNMP_NO_ERROR = 0;
constexpr int32_t SNMP_NO_SUCH_NAME = 2;

// Requests are built in this many bytes.
constexpr size_t kSnmpMessageBufferSize = 256;
// Largest datagram taken from an agent.
constexpr size_t kSnmpDatagramMax = 1536;
// The community goes out with a one-byte length.
constexpr size_t kSnmpCommunityMax = 127;
// A variable binding goes out with a one-byte length: its OID and value
// together stay below this.
constexpr size_t kSnmpBindingContentMax = 127;
// Bindings taken from one response; our requests carry far fewer.
constexpr size_t kSnmpResponseBindingsMax = 64;

// Content octets of an object identifier (no tag, no length).
using SnmpOid = std::vector<uint8_t>;

// Encodes arcs (at least two; the first 0 to 2, the second below 40 unless
// the first is 2). False for an identifier BER cannot carry.
bool SnmpEncodeOid(const std::vector<uint32_t>& arcs, SnmpOid& out);
// The arcs of encoded content octets; false when they are malformed (an
// arc running past the end or over 32 bits).
bool SnmpDecodeOid(const uint8_t* content, size_t length, std::vector<uint32_t>& arcs);

// INTEGER content octets in the fewest bytes (two's complement).
std::vector<uint8_t> SnmpEncodeInteger(int64_t value);
// Content octets of an unsigned application value (Gauge, TimeTicks): the
// fewest bytes, with a leading 0 when the top bit would read as a sign.
std::vector<uint8_t> SnmpEncodeUnsigned(uint32_t value);

// A request under construction in the message buffer.
struct SnmpMessage {
    std::array<uint8_t, kSnmpMessageBufferSize> bytes{};
    size_t length = 0;
    size_t bindingCount = 0;
};

// Starts a message: version 0, the community, the PDU type, the request id
// (four bytes, most significant first), error-status and error-index 0 and
// an empty binding list. XCPERR_VOIDPOINTER when the community does not fit.
int32_t SnmpStartMessage(SnmpMessage& message, uint8_t pduType, const std::string& community, uint32_t requestId);
// Appends one binding: the OID with a value of the given tag whose content
// is `value` as given (NULL: no content). XCPERR_VOIDPOINTER when the
// message is not one SnmpStartMessage began or the binding would not fit;
// the message is then left as it was.
int32_t SnmpAddBinding(SnmpMessage& message, const uint8_t* oid, size_t oidLength, uint8_t tag,
                       const uint8_t* value, size_t valueLength);
inline int32_t SnmpAddBinding(SnmpMessage& message, const SnmpOid& oid, uint8_t tag,
                              const std::vector<uint8_t>& value) {
    return SnmpAddBinding(message, oid.data(), oid.size(), tag, value.data(), value.size());
}
// Bytes a binding of this OID and value takes in a message.
size_t SnmpBindingSize(size_t oidLength, size_t valueLength);
// Bytes the message takes: tag, length field and content; 0 when the
// buffer does not begin with a SEQUENCE whose length field is valid.
size_t SnmpMessageLength(const uint8_t* bytes, size_t available);

// A BER length field: the value and the bytes the field takes. False when
// the field runs past `available`, uses more than four length bytes, or is
// the indefinite form.
bool SnmpDecodeLength(const uint8_t* bytes, size_t available, uint32_t& length, size_t& fieldSize);

// One binding of a decoded response; the pointers lead into the datagram.
struct SnmpBinding {
    const uint8_t* oid = nullptr;
    size_t oidLength = 0;
    uint8_t tag = 0;
    const uint8_t* value = nullptr;
    size_t valueLength = 0;
};

struct SnmpPdu {
    uint8_t type = 0;
    uint32_t requestId = 0;
    int32_t errorStatus = 0;
    int32_t errorIndex = 0;
    std::vector<SnmpBinding> bindings;
};

// Decodes an SNMPv1 GetResponse. XCPERR_DATAINVALID for anything else or
// anything malformed: a tag or length that does not fit, bytes left over,
// another version or PDU type, a request id or status of more than four
// bytes, more than kSnmpResponseBindingsMax bindings. The community is not
// compared.
int32_t SnmpDecodeResponse(const uint8_t* datagram, size_t length, SnmpPdu& out);
// A decoded response held against the request it should answer:
// XCPERR_SNMPBADMATCH for another request id, XCPERR_SNMPERROR for a
// non-zero error-status or error-index, else XCPERR_NOERROR.
int32_t SnmpCheckResponse(const SnmpPdu& pdu, uint32_t requestId);

// True when the binding carries a value (not NULL and not an SNMPv2
// exception).
bool SnmpHasValue(const SnmpBinding& binding);
// An integer-typed value (INTEGER, Counter, Gauge, TimeTicks): up to four
// content bytes sign-extended, or five with a leading 0 for the unsigned
// types. False for other tags or lengths.
bool SnmpIntegerValue(const SnmpBinding& binding, int32_t& out);

}  // namespace comm
