#pragma once
// The older UPS devices of the simulator: a UPS speaking the legacy XCP
// dialect (its own frame sizes, plug-and-play text, the speed list), a
// UPScode II UPS (ASCII commands at 1200 baud and binary command frames),
// and a contact-closure UPS that signals only on the modem-status lines.
//
// What they share: their settings, the interface of a device that watches
// the control lines (DTR, RTS, break) and drives the status lines (CTS, DSR,
// RI, DCD), and the factory the simulator builds them with.

#include <memory>
#include <string>

#include "platform/serial_line.h"
#include "sim/front_end.h"

namespace sim {

struct LegacyDeviceConfig {
    // Legacy XCP: the plug-and-play text sent when DTR comes back on after a
    // drop (empty: none).
    std::string pnpText;
    // UPScode II: the codes its power commands need (10 capital letters;
    // power cycle and power off share one).
    std::string powerCycleCode = "QVCYCLEOFF";
    std::string powerDownCode = "QVPOWERDWN";
    // Contact closure: the UPS class (10 to 17) that says which level of
    // each line means what.
    int contactClass = 10;
};

// The control lines as the host sets them.
struct ControlLines {
    bool dtr = false;
    bool rts = false;
    bool brk = false;
};

// A device that takes part in the serial line's signals.
class LineSignals {
public:
    virtual ~LineSignals() = default;
    // The host changed DTR, RTS or break; returns what the device sends in
    // answer (may be empty).
    virtual Bytes onControlLines(const ControlLines& lines, const SimTime& now) = 0;
    // CTS, DSR, RI and DCD as the device drives them now.
    virtual platform::ModemLines statusLines(const SimTime& now) = 0;
};

}  // namespace sim
