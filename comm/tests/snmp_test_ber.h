/*
 * Builds and reads SNMP messages in BER by hand, so tests can play an agent without relying on the
 * encoder under test. tlv wraps content in a tag and the shortest definite length, and cat joins
 * pieces. response and binding nest these into a whole GetResponse message. parseRequest goes the
 * other way: it descends message, PDU and binding list with one length-checked step function and
 * keeps only what a fake agent needs to answer. Each function works on its arguments alone and
 * shares no state.
 */
#pragma once
// BER written out by hand for the SNMP tests: responses as an agent sends
// them, and the parts of our requests a fake agent needs to answer them.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "comm/snmp/snmp_ber.h"

namespace commtest {

using Bytes = std::vector<uint8_t>;

// BER element with the shortest length form.
inline Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const size_t n = content.size();
    // Short form for 0 to 127 content bytes; for example, 5 bytes give tag, 0x05, then the
    // content.
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        // One length byte after 0x81 for 128 to 255 bytes; for example, 200 gives 0x81 0xC8.
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        // Two big-endian length bytes after 0x82; for example, 300 gives 0x82 0x01 0x2C.
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Appends the parts in order and adds no tag of its own; an empty list gives an empty vector.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A GetResponse as an agent sends it.
inline Bytes response(uint32_t id, const Bytes& bindings, uint8_t errorStatus = 0, uint8_t errorIndex = 0) {
    // The id always takes four big-endian bytes, whatever its value, which matches the
    // exactly-four-byte id that parseRequest accepts.
    const Bytes idBytes{static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                        static_cast<uint8_t>(id)};
    // Version 0, a fixed two-byte community, then the GetResponse PDU holding id, error status,
    // error index and the binding sequence. bindings must already be concatenated binding()
    // elements.
    return tlv(0x30, cat({tlv(comm::BER_INTEGER, {0}), tlv(comm::BER_OCTET_STRING, {'r', 'd'}),
                          tlv(comm::SNMP_GET_RESPONSE,
                              cat({tlv(comm::BER_INTEGER, idBytes), tlv(comm::BER_INTEGER, {errorStatus}),
                                   tlv(comm::BER_INTEGER, {errorIndex}), tlv(0x30, bindings)}))}));
}

// The OID argument is already-encoded OID content. The value may carry any tag.
inline Bytes binding(const Bytes& oid, uint8_t tag, const Bytes& value) {
    return tlv(0x30, cat({tlv(comm::BER_OBJECT_ID, oid), tlv(tag, value)}));
}

// What a fake agent reads of a request: its PDU type, id, community and
// the OIDs of its bindings. False for anything it cannot walk.
struct Request {
    uint8_t type = 0;
    uint32_t id = 0;
    Bytes community;
    std::vector<Bytes> oids;
};

// next reads one element at at and advances past it. Element content pointers point into bytes, so
// out copies the community and the OIDs rather than keeping pointers.
inline bool parseRequest(const uint8_t* bytes, size_t length, Request& out) {
    struct Element {
        uint8_t tag;
        const uint8_t* content;
        size_t length;
    };
    auto next = [](const uint8_t*& at, const uint8_t* end, Element& element) {
        uint32_t length = 0;
        size_t field = 0;
        // Needs at least a tag and one length byte, and compares the length with what is left
        // after the tag and the length field. For example, with 10 bytes left and a one-byte
        // length field, at most 8 content bytes are accepted.
        if (end - at < 2 || !comm::SnmpDecodeLength(at + 1, static_cast<size_t>(end - at - 1), length, field) ||
            length > static_cast<size_t>(end - at) - 1 - field) {
            return false;
        }
        element = Element{at[0], at + 1 + field, length};
        at += 1 + field + length;
        return true;
    };
    const uint8_t* at = bytes;
    Element message{};
    Element part{};
    // The outer sequence's tag is not checked, and any bytes after it are ignored.
    if (!next(at, bytes + length, message)) {
        return false;
    }
    at = message.content;
    const uint8_t* end = message.content + message.length;
    Element pdu{};
    // Version, community, then PDU. part is reused, so after the second call it holds the
    // community.
    if (!next(at, end, part) || !next(at, end, part) || !next(at, end, pdu)) {
        return false;
    }
    out.community.assign(part.content, part.content + part.length);
    out.type = pdu.tag;
    at = pdu.content;
    end = pdu.content + pdu.length;
    Element list{};
    // Request id (it must have exactly 4 content bytes), error status, error index, then the
    // binding list. list is reused, so it ends on the fourth element.
    if (!next(at, end, part) || part.length != 4 || !next(at, end, list) || !next(at, end, list) ||
        !next(at, end, list)) {
        return false;
    }
    // Big-endian; for example, content 01 00 00 01 gives 0x01000001.
    out.id = static_cast<uint32_t>(part.content[0] << 24 | part.content[1] << 16 | part.content[2] << 8 |
                                   part.content[3]);
    at = list.content;
    end = list.content + list.length;
    // Cleared so that a reused Request holds only this message's OIDs. A failure after this point
    // leaves out partly filled.
    out.oids.clear();
    // Only the first element of each binding is kept as its OID; the value and anything after it
    // are skipped.
    while (at < end) {
        Element bindingElement{};
        if (!next(at, end, bindingElement)) {
            return false;
        }
        const uint8_t* inner = bindingElement.content;
        Element oid{};
        if (!next(inner, bindingElement.content + bindingElement.length, oid)) {
            return false;
        }
        // Keeps the encoded OID content bytes, not decoded arcs.
        out.oids.emplace_back(oid.content, oid.content + oid.length);
    }
    return true;
}

}  // namespace commtest
