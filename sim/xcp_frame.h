#pragma once
// XCP framing as the UPS side sees it.
// A request: 0xAB, parameter count + 1, command, parameters, checksum.
// A response: 0xAB, block id, data length (1..255), sequence (1-based, bit 7
// on the last frame), data, checksum. Every checksum makes the byte sum of
// its frame 0.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/bytes.h"

namespace sim {

constexpr uint8_t kXcpStart = 0xAB;
constexpr uint8_t kXcpAckId = 0x09;
// Longest data a response frame of ours carries; longer blocks are split.
constexpr size_t kXcpMaxFrameData = 128;
// A request started but not finished within this time is dropped as noise.
constexpr int64_t kXcpFrameTimeoutMs = 1000;

struct XcpRequest {
    uint8_t command = 0;
    Bytes parameters;
    Bytes frame;  // the whole frame as received
};

// One thing found in the received byte stream, in arrival order.
struct XcpInput {
    bool isFrame = false;
    XcpRequest request;  // when isFrame
    Bytes noise;         // otherwise: bytes that belong to no valid request
};

// Reassembles requests from bytes that arrive in any pieces. A start byte
// whose frame fails the checksum counts as noise and the search goes on from
// the next byte, so a real frame hidden behind garbage is still found.
class XcpRequestParser {
public:
    std::vector<XcpInput> feed(const Bytes& bytes, int64_t realMs);

private:
    Bytes pending_;
    int64_t lastByteMs_ = 0;
};

uint8_t xcpChecksum(const uint8_t* bytes, size_t count);

// The frames of one response: data split into frames of at most maxData bytes.
Bytes buildXcpResponse(uint8_t blockId, const Bytes& data, size_t maxData = kXcpMaxFrameData);

// An acknowledge: result byte, the command, then echo (the parameters it echoes).
Bytes buildXcpAck(uint8_t result, uint8_t command, const Bytes& echo);

}  // namespace sim
