#pragma once
// The interface between the simulator's generic core (line, timers, control,
// faults, log) and a protocol front end that speaks for the UPS on the line.
// A front end is fed the bytes that arrived and says what to send back; it
// reads and changes the shared UPS model through its context.

#include <cstdint>

#include "sim/bytes.h"
#include "sim/command_log.h"
#include "sim/sim_faults.h"
#include "sim/ups_state.h"

namespace sim {

// One moment as a front end sees it: simulated seconds since start (the
// scale of countdowns, which --time-scale speeds up) and real milliseconds
// (for line timing such as a modem's guard time).
struct SimTime {
    double seconds = 0;
    int64_t realMs = 0;
};

// The line as the UPS expects it.
struct LineState {
    uint32_t baud = 9600;  // the only speed at which it listens
    bool silent = false;   // receives and acts, sends nothing
};

struct SimContext {
    UpsState& ups;
    FaultInjector& faults;
    CommandLog& log;
    LineState& line;
};

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Bytes received at the right speed; returns the bytes to send.
    virtual Bytes onBytes(const Bytes& received, const SimTime& now) = 0;
    // Called often; returns bytes the device sends on its own (may be empty).
    virtual Bytes onTick(const SimTime& now) = 0;
    // Whether a raw alarm number exists in this UPS's alarm map.
    virtual bool knowsAlarm(unsigned number) const = 0;
    // A peer connected over a stream (telnet): a session starts; returns
    // what the device greets it with.
    virtual Bytes onConnect(const SimTime& now) {
        (void)now;
        return {};
    }
};

}  // namespace sim
