#pragma once
// Bounded little-endian access to a request payload that a handler turns
// into its reply in place. Reads past the end give 0 (or an empty text) and
// writes past it are dropped, so a short or hostile request can never make a
// handler touch memory beyond the buffer it was given.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/little_endian.h"

namespace service {

class PayloadView {
public:
    PayloadView(uint8_t* data, size_t length) : data_(data), length_(data == nullptr ? 0 : length) {}

    size_t length() const { return length_; }
    bool has(size_t offset, size_t count) const { return offset <= length_ && count <= length_ - offset; }

    uint8_t u8(size_t offset) const { return has(offset, 1) ? data_[offset] : 0; }
    uint16_t u16(size_t offset) const { return has(offset, 2) ? common::getU16(data_ + offset) : 0; }
    int16_t s16(size_t offset) const { return static_cast<int16_t>(u16(offset)); }
    uint32_t u32(size_t offset) const { return has(offset, 4) ? common::getU32(data_ + offset) : 0; }
    int32_t s32(size_t offset) const { return static_cast<int32_t>(u32(offset)); }

    void setU8(size_t offset, uint8_t v) {
        if (has(offset, 1)) data_[offset] = v;
    }
    void setU16(size_t offset, uint16_t v) {
        if (has(offset, 2)) common::putU16(data_ + offset, v);
    }
    void setU32(size_t offset, uint32_t v) {
        if (has(offset, 4)) common::putU32(data_ + offset, v);
    }

    // The text of a field of width bytes, up to its first NUL.
    std::string text(size_t offset, size_t width) const {
        if (!has(offset, 0)) return std::string();
        width = std::min(width, length_ - offset);
        const char* start = reinterpret_cast<const char*>(data_ + offset);
        return std::string(start, strnlen(start, width));
    }
    // Writes text into a field of width bytes, NUL-padded, cut so that a
    // terminator always fits.
    void setText(size_t offset, size_t width, const std::string& text) {
        if (!has(offset, width) || width == 0) return;
        std::memset(data_ + offset, 0, width);
        std::memcpy(data_ + offset, text.data(), std::min(text.size(), width - 1));
    }
    // Copies count raw bytes in or out; false (nothing copied) when they do
    // not fit.
    bool copyOut(size_t offset, uint8_t* to, size_t count) const {
        if (!has(offset, count)) return false;
        std::memcpy(to, data_ + offset, count);
        return true;
    }
    bool copyIn(size_t offset, const uint8_t* from, size_t count) {
        if (!has(offset, count)) return false;
        std::memcpy(data_ + offset, from, count);
        return true;
    }
    void clear(size_t offset, size_t count) {
        if (offset >= length_) return;
        std::memset(data_ + offset, 0, std::min(count, length_ - offset));
    }

private:
    uint8_t* data_;
    size_t length_;
};

}  // namespace service
