/*
 * Looks up fields by name and reads and writes little-endian integers and NUL-terminated text in
 * raw payload buffers. Each accessor checks the requested span against the buffer size before
 * touching memory, and the integer accessors share one byte-by-byte loop, so results do not depend
 * on host byte order.
 */
#include "protocol/nidi_layout.h"

#include <algorithm>

namespace protocol {

const NIDIField* NIDIFindField(const NIDILayout& layout, std::string_view name) {
    for (const NIDIField& field : layout) {
        // Holes are skipped, only top-level fields are searched, and the first field with a
        // matching name wins.
        if (field.kind != NIDIFieldKind::Hole && name == field.name) return &field;
    }
    return nullptr;
}

namespace {

// Written as a subtraction after checking offset, so offset + width cannot overflow; size 10,
// offset 8, width 4 fails because 4 > 2.
bool fits(size_t size, size_t offset, size_t width) { return offset <= size && width <= size - offset; }

uint32_t readLittleEndian(const uint8_t* payload, size_t size, size_t offset, size_t width) {
    if (payload == nullptr || !fits(size, offset, width)) return 0;
    uint32_t value = 0;
    // Byte i lands at bit 8*i, so bytes 0x34 0x12 give 0x1234.
    for (size_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(payload[offset + i]) << (8 * i);
    return value;
}

void writeLittleEndian(uint8_t* payload, size_t size, size_t offset, size_t width, uint32_t value) {
    if (payload == nullptr || !fits(size, offset, width)) return;
    for (size_t i = 0; i < width; ++i) payload[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

uint16_t NIDIReadU16(const uint8_t* payload, size_t size, size_t offset) {
    return static_cast<uint16_t>(readLittleEndian(payload, size, offset, 2));
}

uint32_t NIDIReadU32(const uint8_t* payload, size_t size, size_t offset) {
    return readLittleEndian(payload, size, offset, 4);
}

void NIDIWriteU16(uint8_t* payload, size_t size, size_t offset, uint16_t value) {
    writeLittleEndian(payload, size, offset, 2, value);
}

void NIDIWriteU32(uint8_t* payload, size_t size, size_t offset, uint32_t value) {
    writeLittleEndian(payload, size, offset, 4, value);
}

std::string NIDIReadText(const uint8_t* payload, size_t size, size_t offset, size_t length) {
    if (payload == nullptr || offset >= size) return {};
    const char* start = reinterpret_cast<const char*>(payload + offset);
    // With no NUL inside the field, the text is all limit bytes, cut at the buffer end.
    size_t limit = std::min(length, size - offset);
    size_t used = 0;
    while (used < limit && start[used] != '\0') ++used;
    return std::string(start, used);
}

void NIDIWriteText(uint8_t* payload, size_t size, size_t offset, size_t length, std::string_view text) {
    if (payload == nullptr || length == 0 || !fits(size, offset, length)) return;
    // Zeroing the whole field first and copying at most length - 1 bytes leaves the last byte 0;
    // length 5 with "12345" stores "1234" and a NUL.
    std::fill_n(payload + offset, length, 0);
    std::copy_n(text.data(), std::min(text.size(), length - 1), payload + offset);
}

}  // namespace protocol
