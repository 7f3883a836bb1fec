#pragma once
// VoltsentinelBroadcast: delivers the broadcast alerts the service queued in
// Config/VoltsentinelBroadcast.dat to users' terminals, in passes of at most
// 100 records, until a pass finds the queue empty.

#include <cstddef>
#include <string>

#include "common/broadcast_queue.h"
#include "platform/user_message.h"

namespace companions {

struct BroadcastOutcome {
    size_t delivered = 0;
    size_t failed = 0;  // refused recipients, no terminal, unreadable queue
    std::string lastError;
};

class BroadcastSender {
public:
    static constexpr size_t kRecordsPerPass = 100;

    BroadcastSender(const common::BroadcastQueue& queue, platform::UserMessenger& messenger)
        : queue_(queue), messenger_(messenger) {}

    // Takes and delivers records until the queue is empty (records appended
    // meanwhile included) or cannot be taken.
    BroadcastOutcome DeliverBroadcasts();

private:
    void deliver(const common::BroadcastRequestRecord& record, BroadcastOutcome& outcome);

    const common::BroadcastQueue& queue_;
    platform::UserMessenger& messenger_;
};

// The recipient of a record: its name, or everyone for the default
// recipient (an empty name).
std::string RecipientOf(const common::BroadcastRequestRecord& record);

}  // namespace companions
