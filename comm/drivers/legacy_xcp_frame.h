#pragma once
// The wire formats of the legacy XCP driver, which frames XCP itself: its
// request frames (with the authorization frame in front of control
// commands), the checks its reply frames must pass, the plug-and-play
// identification text, and the speed list block.
//
// Replies are untrusted: every check runs before a byte is taken.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace comm {

inline constexpr uint8_t kLegacyXcpStart = 0xAB;
inline constexpr uint8_t kLegacyXcpAuthorization = 0xCF;
inline constexpr size_t kLegacyXcpAuthorizationCode = 3;
using LegacyXcpAuthorizationCode = std::array<uint8_t, kLegacyXcpAuthorizationCode>;
// 0xAB, length 4, 0xCF, the code, checksum.
inline constexpr size_t kLegacyXcpAuthorizationFrame = 4 + kLegacyXcpAuthorizationCode;

// Reply frames this driver accepts.
inline constexpr uint8_t kLegacyXcpFirstBlock = 1;
inline constexpr uint8_t kLegacyXcpLastBlock = 20;
inline constexpr uint8_t kLegacyXcpLongestData = 121;
inline constexpr uint8_t kLegacyXcpAckBlock = 9;
inline constexpr uint8_t kLegacyXcpLastFrame = 0x80;

// The negated low byte of the sum of the bytes.
uint8_t LegacyXcpChecksum(const uint8_t* bytes, size_t count);

// A request: 0xAB, parameter count + 1, command, parameters, checksum;
// with the authorization frame in front when withAuthorization. Empty when
// the parameters do not fit a frame.
std::vector<uint8_t> BuildLegacyXcpRequest(uint8_t command, const uint8_t* params, size_t count,
                                           bool withAuthorization, const LegacyXcpAuthorizationCode& code);

// One reply: the block number of its frames and their data.
struct LegacyXcpReply {
    uint8_t block = 0;
    std::vector<uint8_t> data;
};

// Finds the reply's frames in the received bytes: each starts at a 0xAB,
// lies wholly within the bytes, has a block number of 1 to 20, 1 to 121
// data bytes, the next frame number (from 1) and a byte sum of 0; the frame
// with bit 7 of its sequence byte ends the reply. False on any failed check
// or when no last frame came.
bool ParseLegacyXcpReply(const uint8_t* bytes, size_t count, LegacyXcpReply& reply);

// An acknowledgement of the command: block 9, result '1' (accepted) or '7'
// (accepted with an adjustment), then the command.
bool IsLegacyXcpAck(const LegacyXcpReply& reply, uint8_t command);

// A plug-and-play identification: bytes taken modulo 0x80, "(" first, ")"
// last, and the two characters before ")" the upper-case hex text of the low
// byte of (the sum of the bytes before them + 0x29).
bool IsValidPnpIdText(const uint8_t* bytes, size_t count);

// The speed list: 20 baud rates, tried in order.
inline constexpr size_t kLegacyXcpSpeeds = 20;
using LegacyXcpSpeedList = std::array<uint16_t, kLegacyXcpSpeeds>;
// Entry i is the 16-bit value at 2 + 2 i when i is below byte 1 and the
// block holds it, else 0; then sorted with the fastest first.
LegacyXcpSpeedList ParseLegacyXcpSpeedList(const uint8_t* data, size_t length);

}  // namespace comm
