#pragma once
// XCP frames: building requests (with the authorization frame in front when
// due), reading and checking responses into the connection's cache of
// response blocks, and the frame helpers the emulating transports use.
//
// Request:  0xAB, parameter count + 1, command, parameters, checksum.
// Response: 0xAB, block id, length L, sequence (bit 7 on the last frame),
//           L data bytes, checksum. The checksum makes the frame's byte sum 0.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_response_block.h"

namespace comm {

constexpr uint8_t XCP_SFD = 0xAB;
constexpr uint8_t XCP_AUTHORIZE = 0xCF;
constexpr uint8_t XCP_ID_ACK = 9;
constexpr uint8_t XCP_ID_EXTENDED_ACK = 0xC9;
constexpr uint8_t XCP_LAST_FRAME = 0x80;
constexpr uint32_t kXcpMaxParameters = 254;
// A response has at most this many frames: the sequence byte carries the
// index in its low 7 bits.
constexpr uint32_t kXcpMaxFrames = 127;
// Longest frame XcpScanFrames accepts.
constexpr uint8_t kXcpScanMaxLength = 140;
// Bytes skipped while looking for a frame start before the reader gives up;
// a line that only ever sends noise must not hold the caller for good.
constexpr uint32_t kXcpMaxSkippedBytes = 1024;

// The checksum byte that makes the sum of bytes plus it 0.
uint8_t XcpChecksum(const uint8_t* bytes, size_t count);

// A request frame; empty when there are more than kXcpMaxParameters.
std::vector<uint8_t> XcpBuildRequestFrame(uint8_t command, uint32_t paramCount, const uint8_t* params);
// An authorization frame carrying code (at most 253 bytes), or empty.
std::vector<uint8_t> XcpBuildAuthorizationFrame(const uint8_t* code, size_t length);

int32_t XcpSendRequest(XcpConnection* connection, uint8_t command, uint32_t paramCount, const uint8_t* params);

// The cached block of the request (served without sending while complete),
// or a fresh read of it. Returns the block also after a frame error, with
// the code in *code; null when the request could not be sent.
XcpResponseBlock* XcpReadResponse(uint8_t command, uint32_t paramCount, const uint8_t* params, uint16_t paramCrc,
                                  uint32_t waitMs, int32_t* code, XcpConnection* connection);

// command 0xFF matches any block; with no parameters the given CRC is
// compared. first null: start at the cache head.
XcpResponseBlock* XcpFindCachedBlock(uint8_t command, uint32_t paramCount, const uint8_t* params, uint16_t paramCrc,
                                     XcpResponseBlock* first, int32_t* code, XcpConnection* connection);

// Invalidates a block (it stays cached for reuse; the next read re-sends).
int32_t XcpReleaseBlock(XcpResponseBlock* block);
// Invalidates the block of a key; command 0xFF all blocks, 0 nothing.
int32_t XcpReleaseBlock(uint8_t command, uint32_t paramCount, const uint8_t* params, XcpConnection* connection);
inline int32_t XcpRelease(XcpResponseBlock* block) { return XcpReleaseBlock(block); }
inline int32_t XcpRelease(uint8_t command, uint32_t paramCount, const uint8_t* params, XcpConnection* connection) {
    return XcpReleaseBlock(command, paramCount, params, connection);
}

int32_t XcpRewindResponse(XcpResponseBlock* block);
inline int32_t XcpRewind(XcpResponseBlock* block) { return XcpRewindResponse(block); }

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR).
uint16_t XcpCrc16(const uint8_t* bytes, size_t count);

// For emulating transports: an acknowledge frame for the connection's last
// command with the auxiliary bytes as extra data. *length: capacity in,
// frame length out.
int32_t XcpBuildAckFrame(XcpConnection* connection, uint8_t* out, uint32_t* length, uint8_t result);
// Numbers and checksums the frames laid out one after another in buffer.
int32_t XcpSealFrames(uint8_t* buffer, uint32_t length);
// Finds one complete response in received bytes: offsets of its first byte
// and of its last checksum byte.
int32_t XcpScanFrames(const uint8_t* buffer, uint32_t length, uint32_t* start, uint32_t* end);

// Reader helpers shared with the command engine.
// Reads single bytes until a frame start; the read's code on failure,
// XCPERR_BADSFDHEADER after kXcpMaxSkippedBytes other bytes.
int32_t XcpSeekFrameStart(XcpConnection& connection);
// Reads exactly count bytes (one transport read); the read's code otherwise.
int32_t XcpReadExact(XcpConnection& connection, uint8_t* buffer, uint32_t count);
// True when a sequence byte fits the 1-based frame index.
bool XcpSequenceMatches(uint8_t sequence, uint32_t index);

}  // namespace comm
