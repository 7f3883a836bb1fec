#pragma once
// Byte strings as the simulator sends and receives them, and the few helpers
// every front end needs to lay out little-endian fields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

inline void appendU8(Bytes& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value & 0xFFu));
}

inline void appendU16(Bytes& out, unsigned value) {
    appendU8(out, value);
    appendU8(out, value >> 8);
}

inline void appendU32(Bytes& out, uint32_t value) {
    appendU16(out, value & 0xFFFFu);
    appendU16(out, value >> 16);
}

// "AB 01 31 23": upper-case hex, one blank between bytes.
std::string hexText(const uint8_t* bytes, size_t count);
inline std::string hexText(const Bytes& bytes) { return hexText(bytes.data(), bytes.size()); }

}  // namespace sim
