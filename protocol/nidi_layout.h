#pragma once
// Field plans of console-protocol payloads.
//
// A plan lists every byte of one payload layout, in payload order: each field
// with its payload offset, its kind and width, and the holes (unused bytes the
// sender zeroes and the receiver ignores). The plans are the single source of
// truth for where a field lies; the codec copies declared fields by them and
// the typed records are checked against them at compile time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace protocol {

enum class NIDIFieldKind : uint8_t {
    Hole,     // one unused byte
    Byte,     // one byte
    Text,     // NUL-terminated text inside a fixed array
    Bytes,    // a fixed array of bytes
    U16,      // little-endian unsigned 16-bit
    S16,      // little-endian signed 16-bit
    U32,      // little-endian unsigned 32-bit
    S32,      // little-endian signed 32-bit
    F32,      // IEEE single, little-endian bit pattern
    Entries,  // a row of records, each laid out by its own plan
};

struct NIDILayout;

struct NIDIField {
    const char* name;
    uint16_t offset;             // payload offset of the first item
    NIDIFieldKind kind;
    uint16_t count;              // items in a row (values, texts, entries); 1 for one
    uint16_t length;             // Text and Bytes: bytes of one item
    const NIDILayout* entry;     // Entries: the plan of one entry

    constexpr size_t itemSize() const;
    constexpr size_t size() const { return itemSize() * count; }
    constexpr size_t end() const { return offset + size(); }
};

struct NIDILayout {
    const char* name;
    uint16_t size;               // payload bytes of the layout; 0 = header only
    const NIDIField* fields;
    uint16_t fieldCount;

    constexpr const NIDIField* begin() const { return fields; }
    constexpr const NIDIField* end() const { return fields + fieldCount; }
};

constexpr size_t NIDIField::itemSize() const {
    switch (kind) {
    case NIDIFieldKind::Hole:
    case NIDIFieldKind::Byte:
        return 1;
    case NIDIFieldKind::Text:
    case NIDIFieldKind::Bytes:
        return length;
    case NIDIFieldKind::U16:
    case NIDIFieldKind::S16:
        return 2;
    case NIDIFieldKind::U32:
    case NIDIFieldKind::S32:
    case NIDIFieldKind::F32:
        return 4;
    case NIDIFieldKind::Entries:
        return entry->size;  // entriesField() always names one
    }
    return 0;
}

// Builders for plan tables.
constexpr NIDIField holeAt(uint16_t offset) {
    return {"(hole)", offset, NIDIFieldKind::Hole, 1, 0, nullptr};
}
constexpr NIDIField byteField(const char* name, uint16_t offset) {
    return {name, offset, NIDIFieldKind::Byte, 1, 0, nullptr};
}
constexpr NIDIField textField(const char* name, uint16_t offset, uint16_t length, uint16_t count = 1) {
    return {name, offset, NIDIFieldKind::Text, count, length, nullptr};
}
constexpr NIDIField bytesField(const char* name, uint16_t offset, uint16_t length, uint16_t count = 1) {
    return {name, offset, NIDIFieldKind::Bytes, count, length, nullptr};
}
constexpr NIDIField u16Field(const char* name, uint16_t offset, uint16_t count = 1) {
    return {name, offset, NIDIFieldKind::U16, count, 0, nullptr};
}
constexpr NIDIField s16Field(const char* name, uint16_t offset, uint16_t count = 1) {
    return {name, offset, NIDIFieldKind::S16, count, 0, nullptr};
}
constexpr NIDIField u32Field(const char* name, uint16_t offset, uint16_t count = 1) {
    return {name, offset, NIDIFieldKind::U32, count, 0, nullptr};
}
constexpr NIDIField s32Field(const char* name, uint16_t offset, uint16_t count = 1) {
    return {name, offset, NIDIFieldKind::S32, count, 0, nullptr};
}
constexpr NIDIField f32Field(const char* name, uint16_t offset, uint16_t count = 1) {
    return {name, offset, NIDIFieldKind::F32, count, 0, nullptr};
}
constexpr NIDIField entriesField(const char* name, uint16_t offset, const NIDILayout& entry, uint16_t count) {
    return {name, offset, NIDIFieldKind::Entries, count, 0, &entry};
}

template <size_t N>
constexpr NIDILayout makeLayout(const char* name, uint16_t size, const NIDIField (&fields)[N]) {
    return {name, size, fields, static_cast<uint16_t>(N)};
}
constexpr NIDILayout makeEmptyLayout(const char* name) { return {name, 0, nullptr, 0}; }

namespace layouts {
// Ids that carry the header only.
inline constexpr NIDILayout Empty = makeEmptyLayout("Empty");
}  // namespace layouts

// True when the fields tile the payload exactly: in offset order, each field
// starting where the previous one ended, the last ending at the layout size,
// no empty field, and every entry plan itself well formed.
constexpr bool NIDILayoutIsWellFormed(const NIDILayout& layout) {
    size_t next = 0;
    for (const NIDIField& field : layout) {
        if (field.offset != next || field.count == 0 || field.itemSize() == 0) return false;
        if (field.kind == NIDIFieldKind::Hole && field.count != 1) return false;
        if (field.kind == NIDIFieldKind::Entries && !NIDILayoutIsWellFormed(*field.entry)) return false;
        next = field.end();
    }
    return next == layout.size;
}

namespace nidi_detail {

// Merges adjacent declared fields into runs while walking a plan.
template <class Fn>
class RunMerger {
public:
    explicit RunMerger(Fn& fn) : fn_(fn) {}
    void walk(const NIDILayout& layout, size_t base) {
        for (const NIDIField& field : layout) {
            if (field.kind == NIDIFieldKind::Hole) continue;
            if (field.kind != NIDIFieldKind::Entries) {
                add(base + field.offset, field.size());
                continue;
            }
            for (size_t i = 0; i < field.count; ++i) walk(*field.entry, base + field.offset + i * field.entry->size);
        }
    }
    void flush() {
        if (end_ > start_) fn_(start_, end_ - start_);
        start_ = end_ = 0;
    }

private:
    void add(size_t start, size_t length) {
        if (end_ > start_ && end_ == start) {
            end_ += length;
            return;
        }
        flush();
        start_ = start;
        end_ = start + length;
    }

    Fn& fn_;
    size_t start_ = 0;
    size_t end_ = 0;
};

}  // namespace nidi_detail

// Calls fn(offset, length) for every run of declared (non-hole) payload bytes
// of the layout placed at payload offset base, adjacent fields merged.
template <class Fn>
void NIDIForEachDeclaredRun(const NIDILayout& layout, size_t base, Fn&& fn) {
    nidi_detail::RunMerger<std::remove_reference_t<Fn>> merger(fn);
    merger.walk(layout, base);
    merger.flush();
}

// The top-level field of a plan with the given name, or null.
const NIDIField* NIDIFindField(const NIDILayout& layout, std::string_view name);

// Little-endian field access at a payload offset. Reads outside [0, size)
// give 0; writes outside it are dropped, so a bad offset never touches memory
// beyond the buffer.
uint16_t NIDIReadU16(const uint8_t* payload, size_t size, size_t offset);
uint32_t NIDIReadU32(const uint8_t* payload, size_t size, size_t offset);
void NIDIWriteU16(uint8_t* payload, size_t size, size_t offset, uint16_t value);
void NIDIWriteU32(uint8_t* payload, size_t size, size_t offset, uint32_t value);
// Text of a text[length] field: up to its first NUL, never past the field.
std::string NIDIReadText(const uint8_t* payload, size_t size, size_t offset, size_t length);
// Stores text NUL-padded, cut to length - 1 bytes so that a NUL always ends it.
void NIDIWriteText(uint8_t* payload, size_t size, size_t offset, size_t length, std::string_view text);

}  // namespace protocol
