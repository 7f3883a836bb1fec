/*
 * Empties the broadcast queue in passes. Each Take hands over up to kRecordsPerPass records, each
 * record is delivered through the messenger, and the outcome tallies deliveries and failures along
 * with the last error text. Any Take result other than Taken adds one more failure. The loop stops
 * after the first pass that returns no records or is not Taken.
 */
#include "companions/broadcast_sender.h"

#include <vector>

namespace companions {

std::string RecipientOf(const common::BroadcastRequestRecord& record) {
    const std::string name(common::textOf(record.name));
    return name.empty() ? std::string(platform::kAllUsers) : name;
}

void BroadcastSender::deliver(const common::BroadcastRequestRecord& record, BroadcastOutcome& outcome) {
    std::string error;
    if (messenger_.Deliver(RecipientOf(record), std::string(common::textOf(record.message)), &error)) {
        ++outcome.delivered;
    } else {
        ++outcome.failed;
        // Only the most recent error text is kept.
        outcome.lastError = error;
    }
}

BroadcastOutcome BroadcastSender::DeliverBroadcasts() {
    BroadcastOutcome outcome;
    std::vector<common::BroadcastRequestRecord> records;
    for (;;) {
        const auto result = queue_.Take(kRecordsPerPass, records);
        // Whatever was read is delivered, also from a queue that failed.
        for (const auto& record : records) deliver(record, outcome);
        if (result == common::BroadcastQueue::TakeResult::ReadFailed) {
            ++outcome.failed;
            outcome.lastError = "the broadcast queue could not be read; it was removed";
        } else if (result == common::BroadcastQueue::TakeResult::Unreadable) {
            ++outcome.failed;
            outcome.lastError = "the broadcast queue could not be read, nor removed";
        } else if (result == common::BroadcastQueue::TakeResult::LockBusy) {
            ++outcome.failed;
            outcome.lastError = "the broadcast queue stayed locked";
        } else if (result == common::BroadcastQueue::TakeResult::RequeueFailed) {
            ++outcome.failed;
            outcome.lastError = "the broadcast queue could not be shortened";
        }
        // A full Taken pass loops again, so records appended during delivery go out in a later
        // pass.
        if (records.empty() || result != common::BroadcastQueue::TakeResult::Taken) return outcome;
    }
}

}  // namespace companions
