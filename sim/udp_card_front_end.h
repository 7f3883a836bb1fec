#pragma once
// A UPS network card that speaks XCP over UDP. Each datagram holds requests
// (an authorization frame carrying the card's code in front of a control
// command) and its answers go back in one datagram. When the UPS's status
// changes, the card sends its status block on its own to the last peer.

#include <memory>
#include <optional>

#include "sim/front_end.h"
#include "sim/xcp_front_end.h"

namespace sim {

class UdpCardFrontEnd : public FrontEnd {
public:
    UdpCardFrontEnd(const SimContext& context, std::unique_ptr<XcpFrontEnd> ups);

    Bytes onBytes(const Bytes& received, const SimTime& now) override;
    // The status block, when its status bytes changed since the last look.
    Bytes onTick(const SimTime& now) override;
    bool knowsAlarm(unsigned number) const override;

private:
    SimContext context_;
    std::unique_ptr<XcpFrontEnd> ups_;
    std::optional<Bytes> lastStatus_;  // the status bytes last seen
};

}  // namespace sim
