#pragma once
// Helpers for codec tests: datagrams typed by hand as hex patches over zeros.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace protocol_test {

// "FE 00 07" -> {0xFE, 0x00, 0x07}. Blanks separate bytes.
std::vector<uint8_t> hexBytes(const std::string& hex);

struct Patch {
    size_t at;        // datagram offset
    const char* hex;  // bytes written there
};

// A zeroed datagram of `size` bytes with the patches written over it.
std::vector<uint8_t> datagramOf(size_t size, std::initializer_list<Patch> patches);

// A recognisable non-zero byte for position i (never 0).
inline uint8_t patternByte(size_t i) { return static_cast<uint8_t>(i * 37 % 251 + 1); }

// Offsets where two buffers differ, as text for a failure message (at most 10).
std::string differences(const uint8_t* a, const uint8_t* b, size_t size);

}  // namespace protocol_test
