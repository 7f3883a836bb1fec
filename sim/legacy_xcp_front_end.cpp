/*
 * Puts the regular XCP front end behind the legacy dialect. Requests are parsed here, and an
 * authorization frame is held until the request after it arrives. Speed changes are answered
 * locally; every other request goes to the inner XCP front end, and the combined replies are cut
 * into frames of at most 121 data bytes by reframeXcpResponses. DTR edges drive the plug-and-play
 * text and the DSR loopback, and an accepted speed change rewrites the shared line speed.
 */
#include "sim/legacy_xcp_front_end.h"

#include <algorithm>

#include "sim/xcp_blocks.h"

namespace sim {

namespace {

// 0xAB, block id, length, sequence ... checksum.
constexpr size_t kResponseOverhead = 5;
constexpr uint8_t kLastFrame = 0x80;
// The speed change: {port (0 or 1), 1, speed low, speed high}.
constexpr uint8_t kSpeedChange = 1;

}  // namespace

Bytes reframeXcpResponses(const Bytes& bytes, size_t maxData) {
    Bytes out;
    size_t pos = 0;
    // Bytes before the first start byte, such as garbage a fault puts in front, are copied through
    // unchanged.
    while (pos < bytes.size() && bytes[pos] != kXcpStart) {
        out.push_back(bytes[pos++]);
    }
    while (pos < bytes.size()) {
        Bytes data;
        uint8_t id = 0;
        bool badChecksum = false;
        for (;;) {
            // Five bytes is the smallest frame, one with empty data. Any short, truncated or
            // misaligned frame makes the whole input come back as it was, not partly reframed.
            if (bytes.size() - pos < kResponseOverhead || bytes[pos] != kXcpStart) {
                return bytes;  // not a response of ours: leave it as it is
            }
            id = bytes[pos + 1];
            const size_t length = bytes[pos + 2];
            const uint8_t sequence = bytes[pos + 3];
            const size_t total = length + kResponseOverhead;
            if (bytes.size() - pos < total) {
                return bytes;
            }
            data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                        bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4 + length));
            // Each pass overwrites the flag, so only the checksum of the response's final frame
            // decides whether the rebuilt response is corrupted.
            badChecksum = xcpChecksum(&bytes[pos], total - 1) != bytes[pos + total - 1];
            pos += total;
            if ((sequence & kLastFrame) != 0) {
                break;
            }
        }
        // The data of all frames of one response, up to the one whose sequence byte has the
        // last-frame bit, is joined and rebuilt with the smaller limit. A 200-byte response
        // therefore needs at least two frames.
        Bytes frames = buildXcpResponse(id, data, maxData);
        if (badChecksum) {
            // Inverting the rebuilt final checksum keeps a corrupted response corrupted after
            // reframing.
            frames.back() ^= 0xFF;
        }
        out.insert(out.end(), frames.begin(), frames.end());
    }
    return out;
}

LegacyXcpFrontEnd::LegacyXcpFrontEnd(const SimContext& context, const XcpModel& model, std::string authCode,
                                     std::string pnpText)
    : context_(context),
      inner_(context, model, authCode),
      authCode_(std::move(authCode)),
      pnpText_(std::move(pnpText)) {}

Bytes LegacyXcpFrontEnd::onBytes(const Bytes& received, const SimTime& now) {
    Bytes out;
    // Noise between frames is only logged. Each complete request is answered in arrival order, and
    // the whole output is reframed once at the end.
    for (const XcpInput& input : parser_.feed(received, now.realMs)) {
        if (!input.isFrame) {
            context_.log.noise(input.noise.data(), input.noise.size());
            continue;
        }
        const Bytes reply = answer(input.request, now);
        out.insert(out.end(), reply.begin(), reply.end());
    }
    return reframeXcpResponses(out, kLegacyXcpMaxFrameData);
}

Bytes LegacyXcpFrontEnd::answer(const XcpRequest& request, const SimTime& now) {
    if (request.command == xcp::kAuthorization) {
        // When two authorizations arrive in a row, the earlier one is passed to the inner front
        // end on its own, with no request after it, and the new one is held instead.
        if (heldAuthorization_) {
            // Two in a row: the first authorized nothing.
            inner_.onBytes(heldAuthorization_->frame, now);
        }
        heldAuthorization_ = request;
        return {};
    }
    // Moving the held frame out and resetting it makes the authorization apply to this request
    // only.
    std::optional<XcpRequest> authorization = std::move(heldAuthorization_);
    heldAuthorization_.reset();
    if (request.command == xcp::kSetSpeed) {
        // With no code configured, every speed change is authorized. Otherwise the held frame's
        // parameters must match the code byte for byte and length for length, so K7Q needs exactly
        // those three bytes.
        bool authorized = authCode_.empty();
        if (authorization) {
            context_.log.frame(authorization->frame, true);
            const Bytes& code = authorization->parameters;
            authorized = authorized || std::equal(code.begin(), code.end(), authCode_.begin(), authCode_.end());
        }
        return setSpeed(request, authorized);
    }
    Bytes frames;
    // Other requests reach the inner front end with their held authorization frame in front of
    // them, so it sees the pair together.
    if (authorization) {
        frames = authorization->frame;
    }
    frames.insert(frames.end(), request.frame.begin(), request.frame.end());
    return inner_.onBytes(frames, now);
}

Bytes LegacyXcpFrontEnd::setSpeed(const XcpRequest& request, bool authorized) {
    context_.log.frame(request.frame, false);
    if (!authorized) {
        return {};  // the UPS neither acts nor answers
    }
    const Bytes& p = request.parameters;
    uint8_t result = xcp::kAccepted;
    uint32_t speed = 0;
    // Checks run in this order: refusal fault, busy fault, parameter shape (four bytes, port no
    // higher than kSpeedPort), change code, then membership in the supported speed list.
    if (context_.faults.refused(request.command)) {
        result = xcp::kNotImplemented;
    } else if (context_.faults.takeBusy()) {
        result = xcp::kBusy;
    } else if (p.size() != 4 || p[0] > xcp::kSpeedPort) {
        result = xcp::kInvalid;
    } else if (p[1] != kSpeedChange) {
        result = xcp::kUnrecognized;
    } else {
        // The speed is little endian: bytes 0x80 0x25 give 9600.
        speed = static_cast<uint32_t>(p[2] | (p[3] << 8));
        const auto& speeds = XcpBlocks::speeds();
        if (std::find(speeds.begin(), speeds.end(), speed) == speeds.end()) {
            result = xcp::kOutOfRange;
        }
    }
    Bytes reply = buildXcpAck(result, request.command, p);
    const ReplyFaults faults = context_.faults.takeReplyFaults();
    // The speed changes even if the reply is then dropped, so the host can lose the acknowledge
    // and still find the line at the new speed.
    if (result == xcp::kAccepted) {
        // The line moves once the acknowledge is out.
        context_.line.baud = speed;
    }
    if (faults.drop) {
        return {};
    }
    if (faults.badChecksum) {
        reply.back() ^= 0xFF;
    }
    if (faults.garbage) {
        const Bytes& garbage = FaultInjector::garbageBytes();
        reply.insert(reply.begin(), garbage.begin(), garbage.end());
    }
    return reply;
}

Bytes LegacyXcpFrontEnd::onControlLines(const ControlLines& lines, const SimTime&) {
    // Only a rising DTR edge sends the text; holding DTR on or lowering it sends nothing.
    const bool rose = lines.dtr && !dtr_;
    dtr_ = lines.dtr;
    if (rose && !pnpText_.empty()) {
        return Bytes(pnpText_.begin(), pnpText_.end());
    }
    return {};
}

platform::ModemLines LegacyXcpFrontEnd::statusLines(const SimTime&) {
    // The plug-and-play cable loops DTR back on DSR.
    platform::ModemLines lines;
    // A silent line drives neither DSR nor CTS, whatever DTR does.
    lines.dsr = dtr_ && !context_.line.silent;
    lines.cts = !context_.line.silent;
    return lines;
}

}  // namespace sim
