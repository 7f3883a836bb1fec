#pragma once
// The XCP front end: answers block requests with the blocks of the simulated
// UPS model, carries out control commands on the shared UPS model and
// acknowledges them, checks the authorization frame, and applies the
// operator's faults to its replies.

#include <optional>
#include <string>

#include "sim/front_end.h"
#include "sim/xcp_blocks.h"
#include "sim/xcp_frame.h"

namespace sim {

class XcpFrontEnd : public FrontEnd {
public:
    // authCode empty: any authorization frame (or none) is accepted.
    XcpFrontEnd(const SimContext& context, const XcpModel& model, std::string authCode);

    Bytes onBytes(const Bytes& received, const SimTime& now) override;
    Bytes onTick(const SimTime& now) override;
    bool knowsAlarm(unsigned number) const override;

    const XcpBlocks& blocks() const { return blocks_; }

private:
    // The answer to one request before faults; empty when it gets none.
    Bytes answer(const XcpRequest& request, double now);
    Bytes answerBlock(const XcpRequest& request, double now);
    Bytes answerControl(const XcpRequest& request, double now);
    // Carries out a control command; returns the acknowledge result and may
    // narrow the echoed parameters.
    uint8_t execute(const XcpRequest& request, double now, Bytes& echo);
    uint8_t switchOutput(const Bytes& p, double now, bool on);
    uint8_t outletParameter(const Bytes& p, double now);
    uint8_t setSpeed(const Bytes& p);
    Bytes withFaults(Bytes reply);
    // Output index of a segment byte (255 the whole UPS), or -1.
    int outputIndex(uint8_t segment) const;

    SimContext context_;
    XcpBlocks blocks_;
    XcpRequestParser parser_;
    std::string authCode_;
    bool authorized_ = false;
    std::optional<uint32_t> newSpeed_;  // takes effect once its acknowledge is out
};

}  // namespace sim
