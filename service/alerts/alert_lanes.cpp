/*
 * Spreads a raised event's alert steps over three worker queues. Program starts and broadcasts
 * each have one worker and so keep raise order; mail has several, so slow mail delays neither.
 * Before Start, or once the queues stop, Raise runs the actions inline instead. The shutdown gate
 * is decided once per raise and passed to every step.
 */
#include "service/alerts/alert_lanes.h"

#include <utility>

namespace service {

AlertLanes::AlertLanes(AlertActions& actions, std::function<bool()> shuttingDown, platform::EventLog* log)
    : actions_(actions),
      shuttingDown_(std::move(shuttingDown)),
      programs_(log, AlertQueue::kDefaultCapacity, 1, "vs-alert-progs"),
      broadcasts_(log, AlertQueue::kDefaultCapacity, 1, "vs-broadcasts"),
      mails_(log, AlertQueue::kDefaultCapacity, kMailWorkers, "vs-alert-mail") {}

// If any queue fails to start, all three are stopped at once with no drain.
bool AlertLanes::Start() {
    if (programs_.Start() && broadcasts_.Start() && mails_.Start()) return true;
    Stop(0);
    return false;
}

void AlertLanes::Stop(int64_t drainMs) {
    // Program starts and broadcasts are quick; the mails drain last.
    programs_.Stop(drainMs);
    broadcasts_.Stop(drainMs);
    mails_.Stop(drainMs);
}

// Without a shutdown callback, or before shutdown, programs are admitted. During shutdown the
// first shutting-down event is admitted once, because the atomic exchange lets only one caller see
// false. Everything else gets Check.
ShutdownGate AlertLanes::gateAtRaise(uint8_t event) {
    if (!shuttingDown_ || !shuttingDown_()) return ShutdownGate::Admitted;
    // The shutdown's own announcement runs once; everything after is refused.
    if (event == kEventShuttingDown && !shutdownAnnounced_.exchange(true)) return ShutdownGate::Admitted;
    return ShutdownGate::Check;
}

AlertQueue& AlertLanes::lane(AlertLane which) {
    switch (which) {
        case AlertLane::Broadcasts: return broadcasts_;
        case AlertLane::Mail: return mails_;
        case AlertLane::Programs: break;
    }
    return programs_;
}

uint8_t AlertLanes::Raise(const RaisedEvent& raised) {
    const ShutdownGate gate = gateAtRaise(raised.event);
    if (!running()) return actions_.Run(raised, gate);
    for (auto& step : actions_.Steps(raised, gate)) {
        // The step's result is dropped; queued runs report only through their own logging.
        lane(step.lane).Post(step.what, [run = std::move(step.run)] { run(); });
    }
    return AlertActions::kDone;
}

}  // namespace service
