/*
 * Encodes and decodes the BER used in SNMP version-1 messages: lengths, integers and object
 * identifiers. A request is built in place in a fixed buffer. SnmpStartMessage writes a header of
 * fixed shape with three two-byte long-form lengths and an empty binding list, and each
 * SnmpAddBinding appends one binding and adds its size to all three lengths. A response is walked
 * with BerReader, which checks every element's length against the bytes left. SnmpDecodeResponse
 * accepts one GetResponse sequence with nothing after it, and its bindings point into the caller's
 * datagram, which must outlive them.
 */
#include "comm/snmp/snmp_ber.h"

#include <cstring>

#include "comm/xcp/xcp_errors.h"

namespace comm {

namespace {

// Offsets in a started message (L = community length): the outer length at
// 2, the community tag at 7, the PDU header at 9 + L, the binding list
// header at 25 + L. The three outer lengths use the form 0x82, high, low.
constexpr size_t kOuterLengthAt = 2;
constexpr size_t kCommunityTagAt = 7;
constexpr size_t kPduOffset = 9;
constexpr size_t kListOffset = 25;
// The started message with no bindings is 29 + L bytes: 4 outer header bytes, 3 version bytes, 2 +
// L for the community, 4 for the PDU header, 6 for the request id, 3 each for status and index,
// and 4 for the list header. With L = 6 it is 35 bytes.
constexpr size_t kStartOverhead = 29;
constexpr uint8_t kLongFormTwoBytes = 0x82;

// Big-endian, high byte first, as putLongLength writes it.
uint16_t getLongLength(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

void putLongLength(uint8_t* at, size_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// A cursor over BER bytes that never reads past its end.
class BerReader {
public:
    BerReader(const uint8_t* bytes, size_t length) : at_(bytes), left_(length) {}

    // The next element: single-byte tag, then content of a length that fits.
    bool next(uint8_t& tag, const uint8_t*& content, size_t& length) {
        // At least a tag byte and one length byte are needed.
        if (left_ < 2) {
            return false;
        }
        tag = at_[0];
        if ((tag & 0x1F) == 0x1F) {
            return false;  // multi-byte tags never occur in SNMP
        }
        uint32_t value = 0;
        size_t fieldSize = 0;
        // SnmpDecodeLength requires all length bytes to be present, so left_ is at least header
        // here.
        if (!SnmpDecodeLength(at_ + 1, left_ - 1, value, fieldSize)) {
            return false;
        }
        const size_t header = 1 + fieldSize;
        // Written as a comparison with left_ - header so the sum cannot overflow. With left 5 and
        // header 2, a length of 4 fails because 4 > 3.
        if (value > left_ - header) {
            return false;
        }
        content = at_ + header;
        length = value;
        at_ += header + value;
        left_ -= header + value;
        return true;
    }
    // The reader advances past the element even when the tag is not the one wanted.
    bool expect(uint8_t wanted, const uint8_t*& content, size_t& length) {
        uint8_t tag = 0;
        return next(tag, content, length) && tag == wanted;
    }
    bool empty() const { return left_ == 0; }

private:
    const uint8_t* at_;
    size_t left_;
};

// INTEGER content of one to four bytes, sign-extended.
bool signedValue(const uint8_t* content, size_t length, int32_t& out) {
    if (length == 0 || length > 4) {
        return false;
    }
    // The top bit of the first byte fills the value with ones first. For {0xFF,0x38} the result is
    // 0xFFFFFF38, which is -200.
    uint32_t value = (content[0] & 0x80) != 0 ? 0xFFFFFFFFu : 0u;
    for (size_t i = 0; i < length; ++i) {
        value = (value << 8) | content[i];
    }
    out = static_cast<int32_t>(value);
    return true;
}

bool readInteger(BerReader& reader, int32_t& out) {
    const uint8_t* content = nullptr;
    size_t length = 0;
    return reader.expect(BER_INTEGER, content, length) && signedValue(content, length, out);
}

// A request id: positive INTEGER of up to four bytes (five with a leading 0).
bool readRequestId(BerReader& reader, uint32_t& out) {
    const uint8_t* content = nullptr;
    size_t length = 0;
    // Five bytes are allowed only when the first is 0.
    if (!reader.expect(BER_INTEGER, content, length) || length == 0 || length > 5) {
        return false;
    }
    if (length == 5 && content[0] != 0) {
        return false;
    }
    // A negative four-byte encoding and the five-byte form with a leading 0 give the same id:
    // {0x80,0,0,0} and {0,0x80,0,0,0} both read as 0x80000000. SnmpStartMessage writes ids as four
    // raw bytes, so such ids read back unchanged.
    uint32_t value = (content[0] & 0x80) != 0 && length < 5 ? 0xFFFFFFFFu : 0u;
    for (size_t i = 0; i < length; ++i) {
        value = (value << 8) | content[i];
    }
    out = value;
    return true;
}

// Counter, Gauge and TimeTicks are read as unsigned values.
bool isUnsignedTag(uint8_t tag) { return tag == BER_COUNTER || tag == BER_GAUGE || tag == BER_TIMETICKS; }

}  // namespace

bool SnmpEncodeOid(const std::vector<uint32_t>& arcs, SnmpOid& out) {
    out.clear();
    // The first arc must be 0, 1 or 2, and the second below 40 unless the first is 2, so that 40 *
    // first + second can be split again on decode.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) {
        return false;
    }
    // Writes base-128 groups, most significant first, with the high bit set on every group but the
    // last: 840 becomes 0x86 0x48. Ten groups hold any 64-bit value.
    auto appendArc = [&out](uint64_t arc) {
        uint8_t groups[10];
        size_t count = 0;
        do {
            groups[count++] = static_cast<uint8_t>(arc & 0x7F);
            arc >>= 7;
        } while (arc != 0);
        while (count > 0) {
            --count;
            out.push_back(static_cast<uint8_t>(groups[count] | (count > 0 ? 0x80 : 0)));
        }
    };
    // For {1,3,6,1} this gives 43 = 0x2B, then 0x06 and 0x01.
    appendArc(static_cast<uint64_t>(arcs[0]) * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) {
        appendArc(arcs[i]);
    }
    return true;
}

bool SnmpDecodeOid(const uint8_t* content, size_t length, std::vector<uint32_t>& arcs) {
    arcs.clear();
    if (content == nullptr || length == 0) {
        return false;
    }
    uint64_t arc = 0;
    bool inArc = false;
    for (size_t i = 0; i < length; ++i) {
        if (!inArc && content[i] == 0x80) {
            return false;  // a leading 0 group is not the fewest bytes
        }
        arc = (arc << 7) | (content[i] & 0x7F);
        // The largest legal first subidentifier is 2 * 40 + 0xFFFFFFFF. The check also stops the
        // shift from overflowing on long inputs.
        if (arc > 0xFFFFFFFFull + 80) {
            return false;
        }
        inArc = (content[i] & 0x80) != 0;
        if (!inArc) {
            if (arcs.empty()) {
                // A value below 80 splits into first value / 40 and the remainder; otherwise the
                // first arc is 2. So 43 gives 1 and 3, and 120 gives 2 and 40.
                const uint64_t first = arc < 80 ? arc / 40 : 2;
                arcs.push_back(static_cast<uint32_t>(first));
                const uint64_t second = arc - first * 40;
                if (second > 0xFFFFFFFFull) {
                    return false;
                }
                arcs.push_back(static_cast<uint32_t>(second));
            } else {
                if (arc > 0xFFFFFFFFull) {
                    return false;
                }
                arcs.push_back(static_cast<uint32_t>(arc));
            }
            arc = 0;
        }
    }
    // Input that ends inside an arc, with the high bit set on the last byte, fails.
    return !inArc;
}

std::vector<uint8_t> SnmpEncodeInteger(int64_t value) {
    std::vector<uint8_t> bytes;
    // Starts from all eight big-endian bytes of the two's-complement value.
    for (int shift = 56; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> shift));
    }
    // Drop leading bytes that only repeat the sign of the next one.
    size_t start = 0;
    // Trimming leaves the shortest form: 127 gives 7F, 128 gives 00 80, -1 gives FF, and -129
    // gives FF 7F.
    while (start + 1 < bytes.size() && ((bytes[start] == 0x00 && (bytes[start + 1] & 0x80) == 0) ||
                                        (bytes[start] == 0xFF && (bytes[start + 1] & 0x80) != 0))) {
        ++start;
    }
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
}

// Widened to 64 bits so a set top bit gets a leading zero: 0x80000000 encodes as 00 80 00 00 00.
std::vector<uint8_t> SnmpEncodeUnsigned(uint32_t value) { return SnmpEncodeInteger(static_cast<int64_t>(value)); }

int32_t SnmpStartMessage(SnmpMessage& message, uint8_t pduType, const std::string& community, uint32_t requestId) {
    const size_t communityLength = community.size();
    // The community must fit kSnmpCommunityMax and the whole header must fit the buffer. Either
    // failure returns XCPERR_VOIDPOINTER.
    if (communityLength > kSnmpCommunityMax || communityLength + kStartOverhead > message.bytes.size()) {
        return XCPERR_VOIDPOINTER;
    }
    uint8_t* b = message.bytes.data();
    size_t n = 0;
    b[n++] = BER_SEQUENCE;
    b[n++] = kLongFormTwoBytes;
    // The outer length counts everything after its own four header bytes, which is L + 25.
    putLongLength(b + n, communityLength + kStartOverhead - 4);
    n += 2;
    b[n++] = BER_INTEGER;
    b[n++] = 1;
    b[n++] = 0;  // version-1
    b[n++] = BER_OCTET_STRING;
    b[n++] = static_cast<uint8_t>(communityLength);
    std::memcpy(b + n, community.data(), communityLength);
    n += communityLength;
    b[n++] = pduType;
    b[n++] = kLongFormTwoBytes;
    // The PDU content is fixed at 16 bytes: request id 6, status 3, index 3, list header 4.
    putLongLength(b + n, 16);
    n += 2;
    b[n++] = BER_INTEGER;
    // The id is always written as four raw bytes, whatever its value.
    b[n++] = 4;
    for (int shift = 24; shift >= 0; shift -= 8) {
        b[n++] = static_cast<uint8_t>(requestId >> shift);
    }
    const uint8_t zeroStatus[] = {BER_INTEGER, 1, 0, BER_INTEGER, 1, 0};
    std::memcpy(b + n, zeroStatus, sizeof zeroStatus);
    n += sizeof zeroStatus;
    // The binding list starts empty, with length 0; SnmpAddBinding grows it.
    b[n++] = BER_SEQUENCE;
    b[n++] = kLongFormTwoBytes;
    b[n++] = 0;
    b[n++] = 0;
    message.length = n;
    message.bindingCount = 0;
    return XCPERR_NOERROR;
}

// Two tag-and-length bytes each for the binding sequence, the OID and the value, all in short
// form.
size_t SnmpBindingSize(size_t oidLength, size_t valueLength) { return oidLength + valueLength + 6; }

int32_t SnmpAddBinding(SnmpMessage& message, const uint8_t* oid, size_t oidLength, uint8_t tag,
                       const uint8_t* value, size_t valueLength) {
    uint8_t* b = message.bytes.data();
    const size_t size = message.bytes.size();
    // Checks that the buffer still has the shape SnmpStartMessage gave it before any length is
    // changed.
    if (message.length < kStartOverhead || b[0] != BER_SEQUENCE || b[1] != kLongFormTwoBytes ||
        b[kCommunityTagAt] != BER_OCTET_STRING) {
        return XCPERR_VOIDPOINTER;
    }
    // The community length is read back from the message to find the PDU and list headers.
    const size_t communityLength = b[kCommunityTagAt + 1];
    const size_t pduAt = kPduOffset + communityLength;
    const size_t listAt = kListOffset + communityLength;
    if (listAt + 4 > message.length || b[pduAt + 1] != kLongFormTwoBytes || b[listAt] != BER_SEQUENCE ||
        b[listAt + 1] != kLongFormTwoBytes) {
        return XCPERR_VOIDPOINTER;
    }
    if (oid == nullptr || oidLength == 0 || (valueLength > 0 && value == nullptr)) {
        return XCPERR_VOIDPOINTER;
    }
    const size_t bindingContent = 2 + oidLength + 2 + valueLength;
    // The binding's content length is written as one byte, so it is bounded by
    // kSnmpBindingContentMax.
    if (bindingContent > kSnmpBindingContentMax) {
        return XCPERR_VOIDPOINTER;
    }
    const size_t bindingSize = SnmpBindingSize(oidLength, valueLength);
    if (message.length + bindingSize > size) {
        return XCPERR_VOIDPOINTER;
    }
    size_t n = message.length;
    b[n++] = BER_SEQUENCE;
    b[n++] = static_cast<uint8_t>(bindingContent);
    b[n++] = BER_OBJECT_ID;
    b[n++] = static_cast<uint8_t>(oidLength);
    std::memcpy(b + n, oid, oidLength);
    n += oidLength;
    b[n++] = tag;
    b[n++] = static_cast<uint8_t>(valueLength);
    if (valueLength > 0) {
        std::memcpy(b + n, value, valueLength);
        n += valueLength;
    }
    // All three enclosing lengths grow by the binding's size. An 8-byte OID with an empty value
    // adds 14 bytes: with L = 6 the outer length goes from 31 to 45, the PDU length from 16 to 30
    // and the list length from 0 to 14.
    putLongLength(b + kOuterLengthAt, getLongLength(b + kOuterLengthAt) + bindingSize);
    putLongLength(b + pduAt + 2, getLongLength(b + pduAt + 2) + bindingSize);
    putLongLength(b + listAt + 2, getLongLength(b + listAt + 2) + bindingSize);
    message.length = n;
    ++message.bindingCount;
    return XCPERR_NOERROR;
}

// Gives the size the whole message will have once complete, which may be more than available. 30
// 82 01 00 gives 1 + 3 + 256 = 260. A result of 0 means the header is not there yet or is not a
// sequence.
size_t SnmpMessageLength(const uint8_t* bytes, size_t available) {
    if (bytes == nullptr || available < 2 || bytes[0] != BER_SEQUENCE) {
        return 0;
    }
    uint32_t length = 0;
    size_t fieldSize = 0;
    if (!SnmpDecodeLength(bytes + 1, available - 1, length, fieldSize)) {
        return 0;
    }
    return 1 + fieldSize + length;
}

bool SnmpDecodeLength(const uint8_t* bytes, size_t available, uint32_t& length, size_t& fieldSize) {
    if (bytes == nullptr || available == 0) {
        return false;
    }
    // Short form: one byte below 0x80 is the length itself.
    if (bytes[0] < 0x80) {
        length = bytes[0];
        fieldSize = 1;
        return true;
    }
    // Long form with one to four length bytes, all of which must be present. A bare 0x80 fails
    // because its count is 0. 82 01 F4 gives 500 with fieldSize 3.
    const size_t count = bytes[0] & 0x7F;
    if (count == 0 || count > 4 || count >= available) {
        return false;
    }
    uint32_t value = 0;
    for (size_t i = 1; i <= count; ++i) {
        value = (value << 8) | bytes[i];
    }
    length = value;
    fieldSize = count + 1;
    return true;
}

int32_t SnmpDecodeResponse(const uint8_t* datagram, size_t length, SnmpPdu& out) {
    // out is reset first, so a failure leaves no bindings from an earlier call.
    out = SnmpPdu{};
    if (datagram == nullptr) {
        return XCPERR_DATAINVALID;
    }
    BerReader top(datagram, length);
    const uint8_t* content = nullptr;
    size_t contentLength = 0;
    // The datagram must hold exactly one sequence, with no bytes after it.
    if (!top.expect(BER_SEQUENCE, content, contentLength) || !top.empty()) {
        return XCPERR_DATAINVALID;
    }
    BerReader message(content, contentLength);
    int32_t version = -1;
    // Version 0 is SNMP version 1.
    if (!readInteger(message, version) || version != 0) {
        return XCPERR_DATAINVALID;
    }
    const uint8_t* community = nullptr;
    size_t communityLength = 0;
    // The community is read past but not compared.
    if (!message.expect(BER_OCTET_STRING, community, communityLength)) {
        return XCPERR_DATAINVALID;
    }
    const uint8_t* pduContent = nullptr;
    size_t pduLength = 0;
    if (!message.expect(SNMP_GET_RESPONSE, pduContent, pduLength) || !message.empty()) {
        return XCPERR_DATAINVALID;
    }
    out.type = SNMP_GET_RESPONSE;
    BerReader pdu(pduContent, pduLength);
    if (!readRequestId(pdu, out.requestId) || !readInteger(pdu, out.errorStatus) ||
        !readInteger(pdu, out.errorIndex)) {
        return XCPERR_DATAINVALID;
    }
    const uint8_t* list = nullptr;
    size_t listLength = 0;
    if (!pdu.expect(BER_SEQUENCE, list, listLength) || !pdu.empty()) {
        return XCPERR_DATAINVALID;
    }
    BerReader bindings(list, listLength);
    while (!bindings.empty()) {
        // More bindings than kSnmpResponseBindingsMax fail the whole response.
        if (out.bindings.size() == kSnmpResponseBindingsMax) {
            return XCPERR_DATAINVALID;
        }
        const uint8_t* bindingContent = nullptr;
        size_t bindingLength = 0;
        if (!bindings.expect(BER_SEQUENCE, bindingContent, bindingLength)) {
            return XCPERR_DATAINVALID;
        }
        BerReader binding(bindingContent, bindingLength);
        SnmpBinding item;
        // item.oid and item.value point into datagram; nothing is copied.
        if (!binding.expect(BER_OBJECT_ID, item.oid, item.oidLength) || item.oidLength == 0) {
            return XCPERR_DATAINVALID;
        }
        // The value may have any tag but must be the binding's only remaining element.
        if (!binding.next(item.tag, item.value, item.valueLength) || !binding.empty()) {
            return XCPERR_DATAINVALID;
        }
        out.bindings.push_back(item);
    }
    return XCPERR_NOERROR;
}

int32_t SnmpCheckResponse(const SnmpPdu& pdu, uint32_t requestId) {
    // The id is checked before the error fields, so a reply to another request reports
    // XCPERR_SNMPBADMATCH even when it carries an error.
    if (pdu.requestId != requestId) {
        return XCPERR_SNMPBADMATCH;
    }
    if (pdu.errorStatus != SNMP_NO_ERROR || pdu.errorIndex != 0) {
        return XCPERR_SNMPERROR;
    }
    return XCPERR_NOERROR;
}

bool SnmpHasValue(const SnmpBinding& binding) {
    // NULL, and the SNMPv2 exceptions noSuchObject, noSuchInstance and
    // endOfMibView (context tags 0x80-0x82), carry no value.
    return binding.tag != BER_NULL && (binding.tag < 0x80 || binding.tag > 0x82);
}

// INTEGER takes one to four bytes. The unsigned types take up to five bytes, and the fifth byte is
// allowed only as a leading zero.
bool SnmpIntegerValue(const SnmpBinding& binding, int32_t& out) {
    if (binding.tag == BER_INTEGER) {
        return signedValue(binding.value, binding.valueLength, out);
    }
    if (!isUnsignedTag(binding.tag) || binding.valueLength == 0 || binding.valueLength > 5) {
        return false;
    }
    if (binding.valueLength == 5 && binding.value[0] != 0) {
        return false;
    }
    const size_t skip = binding.valueLength == 5 ? 1 : 0;
    // The leading zero is dropped and the rest is read as signed, so a counter of 00 FF FF FF FF
    // comes out as -1.
    return signedValue(binding.value + skip, binding.valueLength - skip, out);
}

}  // namespace comm
