#pragma once
// Little-endian packing of the binary records in the service's files.
//
// A record lists its fields once, as (offset, field) pairs, in a function
// template `fields(record, io)`; RecordWriter packs through that list,
// RecordReader unpacks, and LayoutCheck proves at compile time that the
// offsets tile the record exactly. Offsets outside the buffer are never touched.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string.h>
#include <string_view>
#include <type_traits>

namespace common {

inline uint16_t getU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void putU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Packs fields into a buffer of `size` bytes.
class RecordWriter {
public:
    RecordWriter(uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    template <typename T>
    void field(size_t offset, const T& value) {
        static_assert(std::is_integral_v<T>, "integer fields only");
        if (!fits(offset, sizeof(T))) {
            return;
        }
        using U = std::make_unsigned_t<T>;
        const U bits = static_cast<U>(value);
        for (size_t i = 0; i < sizeof(T); ++i) {
            bytes_[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
        }
    }

    template <typename C, size_t N>
    void field(size_t offset, const std::array<C, N>& value) {
        static_assert(sizeof(C) == 1, "byte or text arrays only");
        if (fits(offset, N)) {
            std::memcpy(bytes_ + offset, value.data(), N);
        }
    }

private:
    bool fits(size_t offset, size_t width) const { return offset <= size_ && width <= size_ - offset; }
    uint8_t* bytes_;
    size_t size_;
};

// Unpacks fields from a buffer of `size` bytes; fields beyond it keep their value.
class RecordReader {
public:
    RecordReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    template <typename T>
    void field(size_t offset, T& value) {
        static_assert(std::is_integral_v<T>, "integer fields only");
        if (!fits(offset, sizeof(T))) {
            return;
        }
        using U = std::make_unsigned_t<T>;
        U bits = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            bits = static_cast<U>(bits | (static_cast<U>(bytes_[offset + i]) << (8 * i)));
        }
        value = static_cast<T>(bits);
    }

    template <typename C, size_t N>
    void field(size_t offset, std::array<C, N>& value) {
        static_assert(sizeof(C) == 1, "byte or text arrays only");
        if (fits(offset, N)) {
            std::memcpy(value.data(), bytes_ + offset, N);
        }
    }

private:
    bool fits(size_t offset, size_t width) const { return offset <= size_ && width <= size_ - offset; }
    const uint8_t* bytes_;
    size_t size_;
};

// Counts how often each byte of a record is claimed by a field, at compile
// time; a sound layout claims every byte exactly once.
template <size_t N>
class LayoutCheck {
public:
    template <typename T>
    constexpr void field(size_t offset, const T&) {
        claim(offset, sizeof(T));
    }
    template <typename C, size_t M>
    constexpr void field(size_t offset, const std::array<C, M>&) {
        claim(offset, M);
    }

    constexpr bool tilesExactly() const {
        if (outside_) {
            return false;
        }
        for (size_t i = 0; i < N; ++i) {
            if (claims_[i] != 1) {
                return false;
            }
        }
        return true;
    }

private:
    constexpr void claim(size_t offset, size_t width) {
        for (size_t i = 0; i < width; ++i) {
            if (offset + i < N) {
                ++claims_[offset + i];
            } else {
                outside_ = true;
            }
        }
    }
    std::array<uint8_t, N> claims_{};
    bool outside_ = false;
};

// A record type R provides `static constexpr size_t kSize` and
// `template <class Rec, class Io> static void fields(Rec& r, Io& io)`.
template <typename R>
std::array<uint8_t, R::kSize> packRecord(const R& record) {
    std::array<uint8_t, R::kSize> bytes{};
    RecordWriter writer(bytes.data(), bytes.size());
    R::fields(record, writer);
    return bytes;
}

// Unpacks from `size` bytes; fields past the end stay as in `record`.
template <typename R>
void unpackRecord(const uint8_t* bytes, size_t size, R& record) {
    RecordReader reader(bytes, size);
    R::fields(record, reader);
}

template <typename R>
R unpackRecord(const uint8_t* bytes, size_t size) {
    R record{};
    unpackRecord(bytes, size, record);
    return record;
}

// For a static_assert beside each record: its fields cover kSize bytes,
// each byte once.
template <typename R>
constexpr bool layoutTilesExactly() {
    LayoutCheck<R::kSize> check;
    const R record{};
    R::fields(record, check);
    return check.tilesExactly();
}

// Puts text into a fixed field, zero-filled, keeping at most maxChars
// characters (N - 1 keeps a terminator; N fills the field, as access codes do).
template <size_t N>
void setText(std::array<char, N>& field, std::string_view text, size_t maxChars = N - 1) {
    field.fill(0);
    const size_t length = std::min({text.size(), maxChars, N});
    std::memcpy(field.data(), text.data(), length);
}

// The text of a fixed field: up to its first zero, never past its end.
template <size_t N>
std::string_view textOf(const std::array<char, N>& field) {
    return std::string_view(field.data(), strnlen(field.data(), N));
}

}  // namespace common
