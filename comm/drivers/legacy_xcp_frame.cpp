/*
 * Builds the legacy driver's request frames and checks its reply frames, plug-and-play
 * identification text and speed list block. Each frame ends in a checksum byte chosen so that the
 * low byte of the sum of all its bytes is 0. appendFrame writes that byte and ParseLegacyXcpReply
 * checks it by summing the whole frame. A request is one or two frames in one buffer, the
 * authorization frame first. A reply may span several frames, which are joined in frame-number
 * order.
 */
#include "comm/drivers/legacy_xcp_frame.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace comm {

namespace {

// 0xAB, block, length, sequence, data, checksum.
constexpr size_t kReplyHeader = 4;
// Bit 7 of the sequence byte marks the last frame, so only the low seven bits count frames.
constexpr uint8_t kFrameNumberMask = 0x7F;
// The largest parameter count whose length still fits the length byte.
constexpr size_t kMostParameters = 254;
constexpr uint8_t kPnpOpen = '(';
constexpr uint8_t kPnpClose = ')';
constexpr unsigned kPnpSumBias = 0x29;
constexpr uint8_t kFrameAccepted = '1';
constexpr uint8_t kAcceptedAdjusted = '7';

void appendFrame(std::vector<uint8_t>& out, uint8_t command, const uint8_t* params, size_t count) {
    // The checksum covers only this frame, so a frame appended after the authorization frame gets
    // its own sum. Example: command 0x31 with no parameters gives AB 01 31 23, since 0xAB + 0x01 +
    // 0x31 = 0xDD and 0xDD + 0x23 = 0x100.
    const size_t start = out.size();
    out.push_back(kLegacyXcpStart);
    out.push_back(static_cast<uint8_t>(count + 1));
    out.push_back(command);
    out.insert(out.end(), params, params + count);
    out.push_back(LegacyXcpChecksum(out.data() + start, out.size() - start));
}

}  // namespace

uint8_t LegacyXcpChecksum(const uint8_t* bytes, size_t count) {
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    // Negating in unsigned arithmetic and keeping the low byte makes the frame's full sum,
    // checksum included, end in 0x00.
    return static_cast<uint8_t>(-sum & 0xFFu);
}

std::vector<uint8_t> BuildLegacyXcpRequest(uint8_t command, const uint8_t* params, size_t count,
                                           bool withAuthorization, const LegacyXcpAuthorizationCode& code) {
    std::vector<uint8_t> out;
    // Either failure returns an empty vector rather than a partial request. A null list is
    // accepted only with no parameters.
    if (count > kMostParameters || (params == nullptr && count > 0)) {
        return out;
    }
    if (withAuthorization) {
        appendFrame(out, kLegacyXcpAuthorization, code.data(), code.size());
    }
    appendFrame(out, command, params, count);
    return out;
}

bool ParseLegacyXcpReply(const uint8_t* bytes, size_t count, LegacyXcpReply& reply) {
    reply = LegacyXcpReply{};
    if (bytes == nullptr) {
        return false;
    }
    size_t pos = 0;
    uint8_t expectedFrame = 1;
    for (;;) {
        // Bytes before a start byte are skipped, including any noise between frames.
        while (pos < count && bytes[pos] != kLegacyXcpStart) {
            ++pos;
        }
        // pos never exceeds count here, so the subtraction cannot wrap. Five bytes is the shortest
        // frame with its checksum.
        if (count - pos < kReplyHeader + 1) {
            return false;  // no (whole) last frame
        }
        const uint8_t block = bytes[pos + 1];
        const uint8_t length = bytes[pos + 2];
        const uint8_t sequence = bytes[pos + 3];
        if (block < kLegacyXcpFirstBlock || block > kLegacyXcpLastBlock || length < 1 ||
            length > kLegacyXcpLongestData || (sequence & kFrameNumberMask) != expectedFrame) {
            return false;
        }
        const size_t frameSize = kReplyHeader + length + 1;
        if (count - pos < frameSize) {
            return false;
        }
        unsigned sum = 0;
        for (size_t i = 0; i < frameSize; ++i) {
            sum += bytes[pos + i];
        }
        if ((sum & 0xFFu) != 0) {
            return false;
        }
        reply.block = block;
        reply.data.insert(reply.data.end(), bytes + pos + kReplyHeader, bytes + pos + kReplyHeader + length);
        pos += frameSize;
        if ((sequence & kLegacyXcpLastFrame) != 0) {
            return true;
        }
        ++expectedFrame;
    }
}

bool IsLegacyXcpAck(const LegacyXcpReply& reply, uint8_t command) {
    return reply.block == kLegacyXcpAckBlock && reply.data.size() >= 2 &&
           (reply.data[0] == kFrameAccepted || reply.data[0] == kAcceptedAdjusted) && reply.data[1] == command;
}

bool IsValidPnpIdText(const uint8_t* bytes, size_t count) {
    // "(", at least nothing, two check characters, ")".
    constexpr size_t kShortest = 4;
    if (bytes == nullptr || count < kShortest) {
        return false;
    }
    auto at = [bytes](size_t i) { return static_cast<uint8_t>(bytes[i] & 0x7F); };
    if (at(0) != kPnpOpen || at(count - 1) != kPnpClose) {
        return false;
    }
    // Example: "(51)" has count 4, so checkAt is 1 and only '(' (0x28) is summed. 0x28 + 0x29 =
    // 0x51, whose hex text "51" matches.
    const size_t checkAt = count - 3;
    unsigned sum = 0;
    for (size_t i = 0; i < checkAt; ++i) {
        sum += at(i);
    }
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", (sum + kPnpSumBias) & 0xFFu);
    return at(checkAt) == static_cast<uint8_t>(expected[0]) && at(checkAt + 1) == static_cast<uint8_t>(expected[1]);
}

LegacyXcpSpeedList ParseLegacyXcpSpeedList(const uint8_t* data, size_t length) {
    LegacyXcpSpeedList speeds{};
    const size_t listed = data != nullptr && length >= 2 ? data[1] : 0;
    for (size_t i = 0; i < kLegacyXcpSpeeds && i < listed; ++i) {
        const size_t offset = 2 + 2 * i;
        if (offset + 2 <= length) {
            // Entries are little-endian: bytes 0x80 0x25 give 9600.
            speeds[i] = static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
        }
    }
    // Sorting in descending order puts the entries left at 0 after every listed speed.
    std::sort(speeds.begin(), speeds.end(), std::greater<uint16_t>());
    return speeds;
}

}  // namespace comm
