#pragma once
// A contact-closure UPS: it says nothing on the data lines and signals only
// on the modem-status lines. Its class (10 to 17) sets the levels:
//   with v = class - 2, CTS is high on battery when bit 1 of v is set (else
//   low on battery); DCD is high for low battery when bit 0 of the class is
//   set (else low); DTR rests on and the shutdown signal drops it when bit 2
//   of v is clear, the other way round when it is set.
// DSR stays high while the UPS is there; `silent on` pulls the cable (every
// line low). Every change of DTR, RTS and break is logged
// ("LINES dtr on rts on break off"), and the shutdown signal (break with DTR
// away from its resting level) as "SHUTDOWN signal".

#include "sim/legacy_devices.h"

namespace sim {

class ContactFrontEnd : public FrontEnd, public LineSignals {
public:
    ContactFrontEnd(const SimContext& context, int upsClass);

    Bytes onBytes(const Bytes& received, const SimTime& now) override;
    Bytes onTick(const SimTime&) override { return {}; }
    bool knowsAlarm(unsigned) const override { return false; }

    Bytes onControlLines(const ControlLines& lines, const SimTime& now) override;
    platform::ModemLines statusLines(const SimTime& now) override;

    const ControlLines& controlLines() const { return lines_; }
    bool shutdownSignalled() const { return signalled_; }

private:
    SimContext context_;
    bool ctsHighOnBattery_;
    bool dcdHighWhenLow_;
    bool dtrRestsOn_;
    ControlLines lines_;
    bool seen_ = false;
    bool signalled_ = false;
};

}  // namespace sim
