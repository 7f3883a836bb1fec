#pragma once
// A UPS speaking the legacy XCP dialect: the XCP UPS of this simulator
// behind framing of its own (response frames of at most 121 data bytes), a
// speed change that also takes port 0, and a plug-and-play cable that
// loops DTR back on DSR and sends the identification text each time DTR
// comes back on.

#include <memory>
#include <optional>
#include <string>

#include "sim/legacy_devices.h"
#include "sim/xcp_frame.h"
#include "sim/xcp_front_end.h"

namespace sim {

// The longest data of a legacy response frame.
constexpr size_t kLegacyXcpMaxFrameData = 121;

class LegacyXcpFrontEnd : public FrontEnd, public LineSignals {
public:
    LegacyXcpFrontEnd(const SimContext& context, const XcpModel& model, std::string authCode, std::string pnpText);

    Bytes onBytes(const Bytes& received, const SimTime& now) override;
    Bytes onTick(const SimTime& now) override { return inner_.onTick(now); }
    bool knowsAlarm(unsigned number) const override { return inner_.knowsAlarm(number); }

    Bytes onControlLines(const ControlLines& lines, const SimTime& now) override;
    platform::ModemLines statusLines(const SimTime& now) override;

private:
    Bytes answer(const XcpRequest& request, const SimTime& now);
    Bytes setSpeed(const XcpRequest& request, bool authorized);

    SimContext context_;
    XcpFrontEnd inner_;
    XcpRequestParser parser_;
    std::string authCode_;
    std::string pnpText_;
    // An authorization frame waits for the request it authorizes.
    std::optional<XcpRequest> heldAuthorization_;
    bool dtr_ = false;
};

// Splits every response in bytes into frames of at most maxData bytes; a
// corrupted last checksum stays corrupted, bytes before the first frame
// stay in front.
Bytes reframeXcpResponses(const Bytes& bytes, size_t maxData);

}  // namespace sim
