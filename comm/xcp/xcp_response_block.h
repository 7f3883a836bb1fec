#pragma once
// A received XCP response as the connection's cache keeps it: one block per
// distinct request (command byte and parameters), holding the frames of the
// last answer and a read cursor over their data.

#include <array>
#include <cstdint>
#include <vector>

namespace comm {

struct XcpFrame {
    uint32_t index = 0;              // 1-based position within the response
    int32_t status = 0;              // XCPERR_ code; 0 when the frame is good
    std::array<uint8_t, 4> header{};  // 0xAB, block id, length, sequence
    std::vector<uint8_t> data;       // exactly `length` bytes
    uint8_t checksum = 0;
    uint32_t readOffset = 0;         // cursor position within `data`
};

struct XcpResponseBlock {
    uint32_t index = 0;  // 1-based position in the cache
    uint8_t command = 0;
    // 1 when the last read ended with a complete, valid response.
    uint8_t complete = 0;
    // Code of a block request the UPS refused with acknowledge '2'; the
    // block answers with it (and without sending) until it is released.
    int32_t refusal = 0;
    // Frames that passed or failed the checks over the block's whole life.
    uint32_t goodFrames = 0;
    uint32_t badFrames = 0;
    std::vector<XcpFrame> frames;
    size_t cursorFrame = 0;  // index into `frames`
    // Cache key together with the command byte.
    uint8_t paramLength = 0;
    uint16_t paramCrc = 0;
};

}  // namespace comm
