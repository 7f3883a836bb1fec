#include "protocol/nidi_codec.h"

#include <algorithm>
#include <cstring>

#include "protocol/nidi_catalogue.h"

namespace protocol {
namespace {

// Copies the declared bytes of a layout from the first srcLength bytes of src
// to dst (dstSize bytes, zeroed by the caller). Bytes past srcLength stay 0;
// fields past dstSize are cut there.
void copyDeclared(const NIDILayout& layout, const uint8_t* src, size_t srcLength, uint8_t* dst, size_t dstSize) {
    if (src == nullptr || srcLength == 0) return;
    NIDIForEachDeclaredRun(layout, 0, [&](size_t offset, size_t length) {
        size_t end = std::min({offset + length, srcLength, dstSize});
        if (offset < end) std::memcpy(dst + offset, src + offset, end - offset);
    });
}

// The header of a datagram into a zeroed record; header bytes the datagram
// does not hold read as 0. Returns the payload bytes the datagram holds.
size_t loadHeader(NIDIMessage& record, const uint8_t* datagram, size_t length) {
    if (datagram == nullptr) length = 0;
    record.marker = length > 0 ? datagram[0] : 0;
    record.result = length > 1 ? datagram[1] : 0;
    record.id = length > 2 ? datagram[2] : 0;
    record.payload.fill(0);
    return length > kNidiHeaderSize ? length - kNidiHeaderSize : 0;
}

// Header and payload bytes as they stand in a datagram, with no layout
// applied; what the datagram does not hold stays 0.
void loadRaw(NIDIMessage& record, const uint8_t* datagram, size_t length) {
    size_t payloadLength = loadHeader(record, datagram, length);
    if (payloadLength > 0) {
        std::memcpy(record.payload.data(), datagram + kNidiHeaderSize,
                    std::min(payloadLength, record.payload.size()));
    }
}

constexpr NIDIPaddingPair kCommPortPadding[] = {{1, 1}, {133, 1}, {2, 1}};
constexpr NIDIPaddingPair kAlertInfoPadding[] = {{133, 1}, {4, 1}};
constexpr NIDIPaddingPair kAlertTextPadding[] = {{3, 1}, {133, 1}, {232, 1}};
constexpr NIDIPaddingPair kCompressedLogPadding[] = {{5, 1}, {7680, 1}};

constexpr NIDIPaddingTable kCommPortTable = {kCommPortPadding, std::size(kCommPortPadding)};
constexpr NIDIPaddingTable kAlertInfoTable = {kAlertInfoPadding, std::size(kAlertInfoPadding)};
constexpr NIDIPaddingTable kAlertTextTable = {kAlertTextPadding, std::size(kAlertTextPadding)};
constexpr NIDIPaddingTable kCompressedLogTable = {kCompressedLogPadding, std::size(kCompressedLogPadding)};

enum class PaddingWalk { Remove, Insert };

// Walks the id's table over a payload of `capacity` bytes. Copies that would
// run past the payload are cut at its end: a table longer than a normal
// payload (id 123) must not read or write beyond it.
void walkPadding(uint8_t id, uint8_t* payload, size_t capacity, PaddingWalk walk) {
    const NIDIPaddingTable* table = NIDIGetPaddingTable(id);
    if (table == nullptr) return;
    capacity = std::min(capacity, kNidiPayloadExtended);
    std::array<uint8_t, kNidiPayloadExtended> scratch;
    std::memcpy(scratch.data(), payload, capacity);
    size_t source = 0;
    size_t destination = 0;
    for (size_t i = 0; i < table->count; ++i) {
        const NIDIPaddingPair& pair = table->pairs[i];
        if (source < capacity && destination < capacity) {
            size_t length = std::min<size_t>({pair.copy, capacity - source, capacity - destination});
            std::memcpy(payload + destination, scratch.data() + source, length);
        }
        source += pair.copy;
        destination += pair.copy;
        if (walk == PaddingWalk::Insert) {
            destination += pair.skip;
        } else {
            source += pair.skip;
        }
    }
}

}  // namespace

NIDIMessage NIDIMakeMessage(uint8_t id) {
    NIDIMessage message;
    message.marker = NIDIIsExtendedId(id) ? kNidiMarkerExtended : kNidiMarkerNormal;
    message.id = id;
    return message;
}

size_t NIDIDatagramSize(uint8_t marker, NIDIDatagramForm form) {
    bool extended = marker == kNidiMarkerExtended;
    if (form == NIDIDatagramForm::Full) return extended ? kNidiRecordExtended : kNidiRecordNormal;
    return extended ? kNidiDatagramExtended : kNidiDatagramNormal;
}

void NIDIUnpackMessage(NIDIMessage& record, const uint8_t* datagram, size_t length) {
    size_t payloadLength = loadHeader(record, datagram, length);
    if (payloadLength > 0) {
        copyDeclared(NIDIGetLayout(record.id), datagram + kNidiHeaderSize, payloadLength, record.payload.data(),
                     record.payload.size());
    }
}

size_t NIDIPackMessage(const NIDIMessage& record, uint8_t* datagram, size_t capacity, NIDIDatagramForm form) {
    size_t size = NIDIDatagramSize(record.marker, form);
    if (datagram == nullptr || capacity < size) return 0;
    std::memset(datagram, 0, size);
    datagram[0] = record.marker;
    datagram[1] = record.result;
    datagram[2] = record.id;
    copyDeclared(NIDIGetLayout(record.id), record.payload.data(), record.payload.size(), datagram + kNidiHeaderSize,
                 size - kNidiHeaderSize);
    return size;
}

const NIDIPaddingTable* NIDIGetPaddingTable(uint8_t id) {
    switch (id) {
    case 7:
    case 8:
    case 119:
    case 120:
        return &kCommPortTable;
    case 45:
    case 46:
    case 105:
    case 106:
        return &kAlertInfoTable;
    case 53:
    case 54:
    case 55:
        return &kAlertTextTable;
    case 123:
        return &kCompressedLogTable;
    default:
        return nullptr;
    }
}

void NIDIRemovePadding(NIDIMessage& record) {
    walkPadding(record.id, record.payload.data(), record.payloadCapacity(), PaddingWalk::Remove);
}

void NIDIInsertPadding(NIDIMessage& record) {
    walkPadding(record.id, record.payload.data(), record.payloadCapacity(), PaddingWalk::Insert);
}

void NIDIUnpackPaddedMessage(NIDIMessage& record, const uint8_t* datagram, size_t length) {
    NIDIMessage received;
    loadRaw(received, datagram, length);
    NIDIInsertPadding(received);
    record.marker = received.marker;
    record.result = received.result;
    record.id = received.id;
    record.payload.fill(0);
    copyDeclared(NIDIGetLayout(received.id), received.payload.data(), received.payloadCapacity(),
                 record.payload.data(), record.payload.size());
}

size_t NIDIPackPaddedMessage(const NIDIMessage& record, uint8_t* datagram, size_t capacity) {
    size_t size = NIDIPackMessage(record, datagram, capacity, NIDIDatagramForm::Full);
    if (size != 0) walkPadding(record.id, datagram + kNidiHeaderSize, size - kNidiHeaderSize, PaddingWalk::Remove);
    return size;
}

}  // namespace protocol
