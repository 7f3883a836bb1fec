/*
 * Turns the received byte stream into XCP requests and builds the response and acknowledge frames
 * sent back. The parser keeps unconsumed bytes and the time of the last arrival between feed
 * calls, so a frame split across calls completes later, while a stalled one expires. buildXcpAck
 * wraps its result in the same split framing, under the acknowledge block id.
 */
#include "sim/xcp_frame.h"

#include <algorithm>

namespace sim {

namespace {

// Bytes of a request around its command and parameters: start, length, checksum.
constexpr size_t kRequestOverhead = 3;

}  // namespace

uint8_t xcpChecksum(const uint8_t* bytes, size_t count) {
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    // The two's complement of the low byte of the sum: bytes summing to 0x1F4 give 0x0C, making
    // the frame total 0x200. A sum ending in 0x00 gives 0.
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

std::vector<XcpInput> XcpRequestParser::feed(const Bytes& bytes, int64_t realMs) {
    std::vector<XcpInput> found;
    XcpInput noise;
    auto flushNoise = [&]() {
        if (!noise.noise.empty()) {
            found.push_back(std::move(noise));
            noise = XcpInput{};
        }
    };
    // A stale partial frame is turned into noise before new bytes are appended, so it cannot merge
    // with them. The stamp moves only on non-empty input, so an empty call can still expire old
    // data.
    if (!pending_.empty() && realMs - lastByteMs_ > kXcpFrameTimeoutMs) {
        noise.noise = std::move(pending_);
        pending_.clear();
    }
    if (!bytes.empty()) {
        lastByteMs_ = realMs;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    size_t pos = 0;
    while (pos < pending_.size()) {
        if (pending_[pos] != kXcpStart) {
            noise.noise.push_back(pending_[pos++]);
            continue;
        }
        const size_t left = pending_.size() - pos;
        if (left < 2) {
            break;
        }
        // The length byte counts the command and parameters, so total adds start, length and
        // checksum, e.g. length 1 gives 4 bytes. A length of 0 cannot hold a command, so that
        // start byte becomes noise.
        const size_t length = pending_[pos + 1];
        if (length == 0) {
            noise.noise.push_back(pending_[pos++]);
            continue;
        }
        const size_t total = length + kRequestOverhead;
        if (left < total) {
            break;
        }
        const uint8_t* start = pending_.data() + pos;
        if (xcpChecksum(start, total - 1) != start[total - 1]) {
            noise.noise.push_back(pending_[pos++]);
            continue;
        }
        // Noise gathered so far is emitted before the frame to keep arrival order.
        flushNoise();
        XcpInput input;
        input.isFrame = true;
        input.request.command = start[2];
        input.request.parameters.assign(start + 3, start + total - 1);
        input.request.frame.assign(start, start + total);
        found.push_back(std::move(input));
        pos += total;
    }
    flushNoise();
    // Only consumed bytes are dropped; an incomplete tail waits for more input.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    return found;
}

Bytes buildXcpResponse(uint8_t blockId, const Bytes& data, size_t maxData) {
    Bytes out;
    // maxData is clamped to 1..255, and empty data still yields one frame of length 0. For 300
    // bytes at 128, three frames of 128, 128 and 44 bytes are built, with sequence bytes 0x01,
    // 0x02 and 0x83.
    maxData = std::clamp<size_t>(maxData, 1, 255);
    const size_t frames = std::max<size_t>(1, (data.size() + maxData - 1) / maxData);
    for (size_t i = 0; i < frames; ++i) {
        const size_t begin = i * maxData;
        const size_t length = std::min(maxData, data.size() - std::min(begin, data.size()));
        const size_t frameStart = out.size();
        out.push_back(kXcpStart);
        out.push_back(blockId);
        out.push_back(static_cast<uint8_t>(length));
        out.push_back(static_cast<uint8_t>((i + 1) | (i + 1 == frames ? 0x80 : 0x00)));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(begin),
                   data.begin() + static_cast<std::ptrdiff_t>(begin + length));
        // The checksum covers this frame only, from its start byte through its data.
        out.push_back(xcpChecksum(out.data() + frameStart, out.size() - frameStart));
    }
    return out;
}

Bytes buildXcpAck(uint8_t result, uint8_t command, const Bytes& echo) {
    Bytes data{result, command};
    data.insert(data.end(), echo.begin(), echo.end());
    return buildXcpResponse(kXcpAckId, data);
}

}  // namespace sim
