/*
 * Ties one suspension level of the polling producer to a scope, so every way out of that scope
 * resumes it, a throw included.
 */
#include "core/client/polling_suspender.h"

#include "core/client/polling_thread.h"
#include "core/client/safe_communication.h"

namespace core {

PollingSuspender::PollingSuspender(SafeCommunication* channel) : producer_(&channel->GetPollingThread()) {
    producer_->SuspendPolling();
}

PollingSuspender::PollingSuspender(PollingThread& producer) : producer_(&producer) { producer_->SuspendPolling(); }

PollingSuspender::~PollingSuspender() { producer_->ResumePolling(); }

}  // namespace core
