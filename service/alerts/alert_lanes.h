#pragma once
// Where a raised event's alert actions run while the service's threads run:
// program starts (command, pager, management console) on one lane in raise
// order, broadcasts on another, and mails on a lane of several workers, so
// that a slow mail server holds up only its own message and never a
// command. Whether an action may still start a program is decided at the
// raise: actions of events raised before the local shutdown began, and of
// the event that announces it, run; those of later events are refused.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/syslog_log.h"
#include "service/alerts/alert_actions.h"
#include "service/alerts/alert_queue.h"

namespace service {

class AlertLanes {
public:
    // Mails under way at once; a further one waits for a free worker.
    static constexpr size_t kMailWorkers = 8;
    // The event raised as the local shutdown starts.
    static constexpr uint8_t kEventShuttingDown = 3;

    AlertLanes(AlertActions& actions, std::function<bool()> shuttingDown, platform::EventLog* log = nullptr);

    bool Start();
    bool running() const { return programs_.running(); }
    // Lets the actions under way end and runs what is queued within the
    // bound (per lane), then joins the workers.
    void Stop(int64_t drainMs = AlertQueue::kDefaultDrainMs);

    // The raise's actions: queued on their lanes while running (kDone), else
    // run here (the result of the last one).
    uint8_t Raise(const RaisedEvent& raised);

private:
    ShutdownGate gateAtRaise(uint8_t event);
    AlertQueue& lane(AlertLane which);

    AlertActions& actions_;
    std::function<bool()> shuttingDown_;
    std::atomic<bool> shutdownAnnounced_{false};
    AlertQueue programs_;
    AlertQueue broadcasts_;
    AlertQueue mails_;
};

}  // namespace service
