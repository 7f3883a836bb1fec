#pragma once
// Typed payload records and their conversion to and from payload bytes.
//
// A record is a plain struct of values (integers, NIDIText, byte arrays, rows
// of values or of entry records). It names its plan and lists its members in
// plan order:
//
//   struct NIDIShutdownTimingDataType {
//       uint16_t winkTime = 0;
//       uint16_t countdownTime = 0;
//       static constexpr const NIDILayout& layout() { return layouts::ShutdownTiming; }
//       template <class Io>
//       static constexpr void fields(Io& io) {
//           using S = NIDIShutdownTimingDataType;
//           io(&S::winkTime);
//           io(&S::countdownTime);
//       }
//   };
//   static_assert(NIDIRecordMatchesLayout<NIDIShutdownTimingDataType>());
//
// Offsets come from the plan only: the k-th member goes to the k-th field that
// is not a hole. The static_assert proves at compile time that every member
// has the kind, width and count of its field and that no field is left over.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "protocol/nidi_layout.h"

namespace protocol {

// A text[N] field: N raw bytes, normally NUL-terminated inside. Raw bytes are
// kept as they came, so scrambled codes and odd peers round-trip unchanged.
template <size_t N>
struct NIDIText {
    static constexpr size_t kSize = N;
    std::array<char, N> bytes{};

    std::string str() const {
        size_t length = 0;
        while (length < N && bytes[length] != '\0') ++length;
        return std::string(bytes.data(), length);
    }
    // Stores text cut to N - 1 bytes and NUL-padded.
    void assign(std::string_view text) {
        bytes.fill('\0');
        size_t length = std::min(text.size(), N - 1);
        std::copy_n(text.data(), length, bytes.data());
    }
    bool operator==(const NIDIText& other) const { return bytes == other.bytes; }
    bool operator!=(const NIDIText& other) const { return !(*this == other); }
};

namespace nidi_detail {

template <class T> struct IsText : std::false_type {};
template <size_t N> struct IsText<NIDIText<N>> : std::true_type {};

template <class T> struct IsArray : std::false_type {};
template <class U, size_t N> struct IsArray<std::array<U, N>> : std::true_type {
    using Element = U;
    static constexpr size_t count = N;
};

template <class T, class = void> struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(T::layout())>> : std::true_type {};

// What one member looks like in a plan: kind, item count, item length.
struct Shape {
    NIDIFieldKind kind;
    size_t count;
    size_t length;
};

template <class T>
constexpr Shape scalarShape() {
    if constexpr (std::is_same_v<T, uint8_t>) return {NIDIFieldKind::Byte, 1, 0};
    else if constexpr (std::is_same_v<T, uint16_t>) return {NIDIFieldKind::U16, 1, 0};
    else if constexpr (std::is_same_v<T, int16_t>) return {NIDIFieldKind::S16, 1, 0};
    else if constexpr (std::is_same_v<T, uint32_t>) return {NIDIFieldKind::U32, 1, 0};
    else if constexpr (std::is_same_v<T, int32_t>) return {NIDIFieldKind::S32, 1, 0};
    else if constexpr (std::is_same_v<T, float>) return {NIDIFieldKind::F32, 1, 0};
    else return {NIDIFieldKind::Hole, 0, 0};  // no such member kind
}

template <class T>
constexpr Shape shapeOf() {
    if constexpr (IsText<T>::value) {
        return {NIDIFieldKind::Text, 1, T::kSize};
    } else if constexpr (IsArray<T>::value) {
        using E = typename IsArray<T>::Element;
        constexpr size_t n = IsArray<T>::count;
        if constexpr (std::is_same_v<E, uint8_t>) {
            return {NIDIFieldKind::Bytes, 1, n};
        } else if constexpr (IsRecord<E>::value) {
            return {NIDIFieldKind::Entries, n, 0};
        } else {
            constexpr Shape inner = shapeOf<E>();
            // Rows of single items only (no rows of rows of values).
            if constexpr (inner.count == 1) return {inner.kind, n, inner.length};
            else return {NIDIFieldKind::Hole, 0, 0};
        }
    } else {
        return scalarShape<T>();
    }
}

template <class T>
constexpr bool shapeMatches(const NIDIField& field) {
    constexpr Shape shape = shapeOf<T>();
    if (shape.kind == NIDIFieldKind::Hole || shape.kind != field.kind || shape.count != field.count) return false;
    if (shape.kind == NIDIFieldKind::Text || shape.kind == NIDIFieldKind::Bytes) return shape.length == field.length;
    return true;
}

// Walks the non-hole fields of one plan in order.
class FieldCursor {
public:
    constexpr explicit FieldCursor(const NIDILayout& layout) : layout_(&layout) {}
    // True while a field is left; skips holes.
    constexpr bool more() {
        while (index_ < layout_->fieldCount && layout_->fields[index_].kind == NIDIFieldKind::Hole) ++index_;
        return index_ < layout_->fieldCount;
    }
    constexpr const NIDIField& take() { return layout_->fields[index_++]; }

private:
    const NIDILayout* layout_;
    size_t index_ = 0;
};

template <class T> constexpr bool recordMatchesLayout();

// The visitor that proves a record's member list against its plan. It looks
// at member types only, so it runs at compile time without building records.
class PlanChecker {
public:
    constexpr explicit PlanChecker(const NIDILayout& layout) : cursor_(layout) {}
    template <class M, class C>
    constexpr void operator()(M C::*) {
        if (!cursor_.more()) {
            ok_ = false;
            return;
        }
        const NIDIField& field = cursor_.take();
        if (!shapeMatches<M>(field)) {
            ok_ = false;
            return;
        }
        if constexpr (shapeOf<M>().kind == NIDIFieldKind::Entries) {
            using E = typename IsArray<M>::Element;
            if (field.entry != &E::layout() || !recordMatchesLayout<E>()) ok_ = false;
        }
    }
    constexpr bool finished() { return ok_ && !cursor_.more(); }

private:
    FieldCursor cursor_;
    bool ok_ = true;
};

template <class T>
constexpr bool recordMatchesLayout() {
    if (!NIDILayoutIsWellFormed(T::layout())) return false;
    PlanChecker checker(T::layout());
    T::fields(checker);
    return checker.finished();
}

template <class Sink, class Object> class Mover;

// Splits a member into scalars and byte blocks at payload offsets and hands
// them to a sink; rows of entries recurse through the entry's own plan.
template <class T, class Sink>
void move(T& value, size_t at, Sink& sink) {
    using V = std::remove_const_t<T>;
    if constexpr (IsText<V>::value) {
        using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
        sink.block(reinterpret_cast<Byte*>(value.bytes.data()), V::kSize, at);
    } else if constexpr (IsArray<V>::value) {
        using E = typename IsArray<V>::Element;
        if constexpr (std::is_same_v<E, uint8_t>) {
            sink.block(value.data(), value.size(), at);
        } else if constexpr (IsRecord<E>::value) {
            for (size_t i = 0; i < value.size(); ++i) {
                Mover<Sink, std::remove_reference_t<decltype(value[i])>> entry(value[i], at + i * E::layout().size,
                                                                              sink);
                E::fields(entry);
            }
        } else {
            constexpr Shape item = shapeOf<E>();
            constexpr size_t width =
                item.kind == NIDIFieldKind::Text || item.kind == NIDIFieldKind::Bytes ? item.length : sizeof(E);
            for (size_t i = 0; i < value.size(); ++i) move(value[i], at + i * width, sink);
        }
    } else {
        sink.scalar(value, at);
    }
}

// The visitor that moves each member of one record (Object is the record
// type, const when writing) to or from its field.
template <class Sink, class Object>
class Mover {
public:
    Mover(Object& object, size_t base, Sink& sink)
        : object_(&object), cursor_(Object::layout()), base_(base), sink_(&sink) {}
    template <class M, class C>
    void operator()(M C::*member) {
        // The record was proven against its plan at compile time, so a field
        // is always there.
        if (cursor_.more()) move(object_->*member, base_ + cursor_.take().offset, *sink_);
    }

private:
    Object* object_;
    FieldCursor cursor_;
    size_t base_;
    Sink* sink_;
};

// Writes into a payload buffer of at least the layout size.
struct PayloadSink {
    uint8_t* out;
    template <class S>
    void scalar(const S& value, size_t at) {
        uint32_t bits = 0;
        if constexpr (std::is_same_v<S, float>) {
            std::memcpy(&bits, &value, sizeof bits);
        } else {
            bits = static_cast<uint32_t>(value);
        }
        for (size_t i = 0; i < sizeof(S); ++i) out[at + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    void block(const uint8_t* data, size_t length, size_t at) { std::memcpy(out + at, data, length); }
};

// Reads from the first `length` bytes of a payload; bytes beyond read as 0.
struct PayloadSource {
    const uint8_t* in;
    size_t length;
    uint8_t at(size_t pos) const { return pos < length ? in[pos] : 0; }
    template <class S>
    void scalar(S& value, size_t pos) {
        uint32_t bits = 0;
        for (size_t i = 0; i < sizeof(S); ++i) bits |= static_cast<uint32_t>(at(pos + i)) << (8 * i);
        if constexpr (std::is_same_v<S, float>) {
            std::memcpy(&value, &bits, sizeof value);
        } else {
            value = static_cast<S>(bits);
        }
    }
    void block(uint8_t* data, size_t size, size_t pos) {
        for (size_t i = 0; i < size; ++i) data[i] = at(pos + i);
    }
};

}  // namespace nidi_detail

// True when record T lists its members exactly as its plan lists its fields.
template <class T>
constexpr bool NIDIRecordMatchesLayout() {
    return nidi_detail::recordMatchesLayout<T>();
}

// Writes the record into payload[0, layout size): declared fields little-endian,
// holes 0. False (nothing written) when the buffer is shorter than the layout.
template <class T>
bool NIDIPackRecord(const T& record, uint8_t* payload, size_t capacity) {
    static_assert(NIDIRecordMatchesLayout<T>(), "record disagrees with its plan");
    const NIDILayout& layout = T::layout();
    if (payload == nullptr || capacity < layout.size) return false;
    std::memset(payload, 0, layout.size);
    nidi_detail::PayloadSink sink{payload};
    nidi_detail::Mover<nidi_detail::PayloadSink, const T> mover(record, 0, sink);
    T::fields(mover);
    return true;
}

// Reads the record from the first `length` bytes of a payload. Fields, or
// parts of fields, beyond `length` read as 0, so a short payload never leaves
// stale values behind.
template <class T>
T NIDIUnpackRecord(const uint8_t* payload, size_t length) {
    static_assert(NIDIRecordMatchesLayout<T>(), "record disagrees with its plan");
    T record{};
    nidi_detail::PayloadSource source{payload, payload == nullptr ? 0 : length};
    nidi_detail::Mover<nidi_detail::PayloadSource, T> mover(record, 0, source);
    T::fields(mover);
    return record;
}

}  // namespace protocol
