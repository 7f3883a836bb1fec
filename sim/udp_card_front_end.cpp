/*
 * Wraps an XCP front end and passes requests and alarm queries straight through to it. On each
 * tick it appends a pushed status response when the leading bytes of the status block differ from
 * those seen on the previous tick.
 */
#include "sim/udp_card_front_end.h"

#include <algorithm>

#include "sim/xcp_frame.h"

namespace sim {

namespace {

// The status block's leading bytes that a card watches: status and flags.
constexpr size_t kWatchedStatusBytes = 2;

}  // namespace

UdpCardFrontEnd::UdpCardFrontEnd(const SimContext& context, std::unique_ptr<XcpFrontEnd> ups)
    : context_(context), ups_(std::move(ups)) {}

Bytes UdpCardFrontEnd::onBytes(const Bytes& received, const SimTime& now) { return ups_->onBytes(received, now); }

bool UdpCardFrontEnd::knowsAlarm(unsigned number) const { return ups_->knowsAlarm(number); }

Bytes UdpCardFrontEnd::onTick(const SimTime& now) {
    Bytes out = ups_->onTick(now);
    const Bytes status = ups_->blocks().status(context_.ups, 0, now.seconds);
    // At most kWatchedStatusBytes are copied, so a shorter status block is still compared without
    // reading past its end.
    const Bytes watched(status.begin(), status.begin() + std::min(status.size(), kWatchedStatusBytes));
    // The first tick only records a baseline, so nothing is pushed at startup.
    if (!lastStatus_) {
        lastStatus_ = watched;
        return out;
    }
    // A push happens only on a change, and the new bytes become the baseline, so an unchanged
    // status never repeats.
    if (watched != *lastStatus_) {
        lastStatus_ = watched;
        const Bytes pushed = buildXcpResponse(static_cast<uint8_t>(xcp::kStatus - 0x30), status);
        context_.log.textLine("PUSH", hexText(pushed));
        out.insert(out.end(), pushed.begin(), pushed.end());
    }
    return out;
}

}  // namespace sim
