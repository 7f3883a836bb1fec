#pragma once
// The console-protocol message (a NIDI message) and its codec.
//
// On the wire a message is one datagram: a 3-byte header (marker, result,
// message id) and the payload from datagram offset 3. Every declared field of
// an id lies at the same payload offset in the datagram and in NIDIMessage;
// 16- and 32-bit fields are little-endian in both, so the in-memory payload
// holds wire bytes and typed records (protocol/nidi_record.h) convert values.
// The wire carries zeros wherever the id declares no field.
//
// The codec never rejects an id: ids without a layout travel as the header
// and a zero payload. Answering them is the dispatcher's business.

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/nidi_record.h"

namespace protocol {

inline constexpr uint8_t kNidiMarkerNormal = 0xFE;
inline constexpr uint8_t kNidiMarkerExtended = 0xFD;
inline constexpr size_t kNidiHeaderSize = 3;

// Datagrams sent by the service and core over UDP.
inline constexpr size_t kNidiDatagramNormal = 512;
inline constexpr size_t kNidiDatagramExtended = 8192;
// The whole record: what the SNMP agent sends, and the IPX/NetBIOS form.
inline constexpr size_t kNidiRecordNormal = 768;
inline constexpr size_t kNidiRecordExtended = 10240;
inline constexpr size_t kNidiPayloadNormal = kNidiRecordNormal - kNidiHeaderSize;      // 765
inline constexpr size_t kNidiPayloadExtended = kNidiRecordExtended - kNidiHeaderSize;  // 10237
// Largest datagram a receiver reads: the service and core, the agent.
inline constexpr size_t kNidiReceiveMax = 8192;
inline constexpr size_t kNidiAgentReceiveMax = 10240;

inline constexpr uint16_t kNidiRequestPort = 3069;    // "qv3": requests and replies
inline constexpr uint16_t kNidiDiscoveryPort = 3068;  // "qv3bcast": discovery broadcasts

// Result byte of a reply (0 in every request).
namespace nidi_result {
inline constexpr uint8_t Success = 0;
inline constexpr uint8_t NotServed = 1;         // not served to network callers, or no such id
inline constexpr uint8_t Refused = 3;           // refused now, or a bad value
inline constexpr uint8_t NotStored = 6;         // settings could not be stored or read
inline constexpr uint8_t UpsNoAnswer = 7;       // the UPS did not answer
inline constexpr uint8_t WrongAccessCode = 8;
inline constexpr uint8_t Busy = 11;             // detection or test running
inline constexpr uint8_t NoDetectionSlot = 12;
}  // namespace nidi_result

// The in-memory message. The payload always has room for the extended form,
// because an extended id received under the normal marker still unpacks its
// whole layout.
struct NIDIMessage {
    uint8_t marker = kNidiMarkerNormal;
    uint8_t result = 0;
    uint8_t id = 0;
    std::array<uint8_t, kNidiPayloadExtended> payload{};

    bool extended() const { return marker == kNidiMarkerExtended; }
    // Payload bytes of the record form the marker selects: 765 or 10237.
    size_t payloadCapacity() const { return extended() ? kNidiPayloadExtended : kNidiPayloadNormal; }
};

// A zeroed message for the id, with the marker its id travels under.
NIDIMessage NIDIMakeMessage(uint8_t id);

// Which datagram sizes a sender uses.
enum class NIDIDatagramForm {
    Standard,  // 512 / 8192 bytes: the service and core over UDP
    Full,      // 768 / 10240 bytes: the SNMP agent, and the IPX and NetBIOS forms
};
size_t NIDIDatagramSize(uint8_t marker, NIDIDatagramForm form);

// Wire form to memory form. Zeroes the whole record, copies the header and
// every declared field of the id from the first `length` bytes of the
// datagram. Anything beyond `length` (fields of a short datagram, missing
// header bytes) reads as 0; holes and undeclared bytes stay 0.
void NIDIUnpackMessage(NIDIMessage& record, const uint8_t* datagram, size_t length);

// Memory form to wire form: zeroes the datagram (size by marker and form),
// copies the header and the declared fields of the id. Returns the datagram
// size, or 0 with nothing written when the buffer is smaller than that. An
// extended id under the normal marker sends only what fits a normal datagram
// (IPX and NetBIOS answer extended ids that way).
size_t NIDIPackMessage(const NIDIMessage& record, uint8_t* datagram, size_t capacity,
                       NIDIDatagramForm form = NIDIDatagramForm::Standard);

// Padding tables: the holes IPX and NetBIOS leave out. A table is a list of
// (copy, skip) counts from payload offset 0 on; bytes behind the last pair
// keep their offsets.
struct NIDIPaddingPair {
    uint16_t copy;
    uint16_t skip;
};
struct NIDIPaddingTable {
    const NIDIPaddingPair* pairs;
    size_t count;
};
// The id's table, or null for ids without one.
const NIDIPaddingTable* NIDIGetPaddingTable(uint8_t id);

// Compacts the payload in place by the id's table (memory form to packed
// form), and the reverse. Hole bytes left behind keep what the payload held
// there. Both walks stay inside the payload of the record's marker (765 or
// 10237 bytes); a table that runs past it is cut there.
void NIDIRemovePadding(NIDIMessage& record);
void NIDIInsertPadding(NIDIMessage& record);

// The packed forms of IPX and NetBIOS. Unpacking inserts the padding into the
// received bytes (beyond `length` read as 0) and then keeps the declared
// fields, as NIDIUnpackMessage does. Packing writes the full-size datagram
// (768, or 10240 for the extended marker) with the holes removed; it returns
// the size or 0 as NIDIPackMessage does.
void NIDIUnpackPaddedMessage(NIDIMessage& record, const uint8_t* datagram, size_t length);
size_t NIDIPackPaddedMessage(const NIDIMessage& record, uint8_t* datagram, size_t capacity);

// Typed record into and out of a message payload.
template <class T>
void NIDISetRecord(NIDIMessage& message, const T& record) {
    static_assert(T::layout().size <= kNidiPayloadExtended, "layout larger than a message");
    NIDIPackRecord(record, message.payload.data(), message.payload.size());
}
template <class T>
T NIDIGetRecord(const NIDIMessage& message) {
    return NIDIUnpackRecord<T>(message.payload.data(), message.payload.size());
}

}  // namespace protocol
