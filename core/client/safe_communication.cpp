/*
 * Wraps the engine's requests with an optional suspension of the polling producer and turns any
 * status other than answered into a thrown ExceptionCommunicationsError. Every request form
 * funnels into SendAndGetMessageToTimed or SendAndGetMessagesToTimed. These choose the idle
 * callback, then Guarded holds a PollingSuspender for the call's scope. Polling start and stop
 * drive the exchange, consumer and producer in a fixed order. Discovery, access code and settings
 * pass straight to the engine.
 */
#include "core/client/safe_communication.h"

#include <algorithm>

namespace core {

// The member order builds engine_ and exchange_ before the producer and consumer that hold
// references to them. The snapshot is zeroed before any thread can start.
SafeCommunication::SafeCommunication(const std::string& controllerAddress, platform::Clock& clock)
    : engine_(clock), producer_(engine_, exchange_, clock), consumer_(exchange_) {
    exchange_.Snapshot().Clear();
    engine_.SetDestAddress(controllerAddress);
}

// Joins both threads before the members they reference are destroyed.
SafeCommunication::~SafeCommunication() { StopPolling(); }

void SafeCommunication::SetClientCallback(void* userData, ClientCallback callback) {
    consumer_.SetCallback(userData, std::move(callback));
}

void SafeCommunication::StartPolling() {
    // A second start is ignored. Restart clears items queued by an earlier run before the consumer
    // takes any.
    if (started_) return;
    exchange_.Restart();
    consumer_.Start();
    producer_.Start();
    started_ = true;
}

void SafeCommunication::StopPolling() {
    if (!started_) return;
    // The consumer stops first. A publish the producer makes after this is queued but never
    // delivered.
    consumer_.Stop();
    producer_.Stop();
    // The producer's request in flight gives up within one wait step.
    producer_.Join();
    consumer_.Join();
    started_ = false;
}

void SafeCommunication::SuspendPolling() { producer_.SuspendPolling(); }

void SafeCommunication::ResumePolling() { producer_.ResumePolling(); }

bool SafeCommunication::isPolling() const { return producer_.IsPolling(); }

void SafeCommunication::ResetPollingData() {
    // Only the five blocks are zeroed in each copy; the message id and status stay.
    exchange_.Snapshot().Clear();
    consumer_.ClientData().Clear();
}

void SafeCommunication::SetIdleCallback(IdleCallback idle) {
    std::lock_guard<std::mutex> lock(idleMutex_);
    idle_ = std::move(idle);
}

// If the engine's step were 100 ms, a 250 ms pause would ask the callback with 100, 100 and 50. If
// one of those calls took 30 ms, only the remaining 70 ms of that step is slept.
bool SafeCommunication::Pause(int milliseconds) {
    const IdleCallback idle = StoredIdle();
    platform::Clock& time = engine_.clock();
    const int64_t end = time.nowMs() + milliseconds;
    // Time is read again each pass, so a late wake-up shortens the next step instead of adding up.
    // A pause of zero or fewer milliseconds returns true at once.
    for (int64_t now = time.nowMs(); now < end; now = time.nowMs()) {
        const int64_t step = std::min<int64_t>(NIDICommunication::kStepMs, end - now);
        if (idle && !idle(static_cast<int>(step))) return false;
        // What the callback did not spend of the step is slept.
        const int64_t rest = step - (time.nowMs() - now);
        if (rest > 0) time.sleepMs(rest);
    }
    return true;
}

// Returned by value under the lock, so a request keeps the callback it started with even if
// SetIdleCallback replaces it.
IdleCallback SafeCommunication::StoredIdle() const {
    std::lock_guard<std::mutex> lock(idleMutex_);
    return idle_;
}

// Any status but answered throws, whatever the record's result code. The error carries the
// record's own message id.
void SafeCommunication::ThrowUnlessAnswered(int32_t status, const NIDIBase& record) {
    if (status == request_status::Answered) return;
    ExceptionCommunicationsError error;
    error.SetStatus(status);
    error.SetMessageID(record.GetRecordMessageID());
    throw error;
}

template <class Exchange>
void SafeCommunication::Guarded(bool suspendPolling, Exchange&& exchange) {
    // Resumed on every way out, thrown or not.
    std::unique_ptr<PollingSuspender> suspender;
    // No level is added while a suspension is already in force. Before polling starts, isPolling
    // is true and the suspender's suspend returns at once because the producer is not running.
    if (suspendPolling && isPolling()) suspender = std::make_unique<PollingSuspender>(this);
    exchange();
}

void SafeCommunication::SendAndGetMessageToTimed(const std::string& address, NIDIBase& record, int timeoutSeconds,
                                                 int retries, bool suspendPolling, const IdleCallback& idle) {
    // An idle callback given with the call wins over the stored one.
    const IdleCallback wait = idle ? idle : StoredIdle();
    Guarded(suspendPolling, [&] {
        ThrowUnlessAnswered(engine_.SendAndGetMessage(address, record, timeoutSeconds, retries, wait), record);
    });
}

void SafeCommunication::SendAndGetMessage(NIDIBase& record, bool suspendPolling) {
    SendAndGetMessageToTimed(engine_.GetDestAddress(), record, 0, 0, suspendPolling);
}

void SafeCommunication::SendAndGetMessageTo(const std::string& address, NIDIBase& record, bool suspendPolling) {
    SendAndGetMessageToTimed(address, record, 0, 0, suspendPolling);
}

void SafeCommunication::SendAndGetMessageTimed(NIDIBase& record, int timeoutSeconds, int retries,
                                               bool suspendPolling, const IdleCallback& idle) {
    SendAndGetMessageToTimed(engine_.GetDestAddress(), record, timeoutSeconds, retries, suspendPolling, idle);
}

void SafeCommunication::SendAndGetMessagesToTimed(const std::string& address, NIDIBase* const* records,
                                                  int32_t* statuses, size_t count, int timeoutSeconds, int retries,
                                                  bool suspendPolling) {
    // A null array or a zero count returns before any suspension or send, and nothing throws.
    if (records == nullptr || count == 0) return;
    const IdleCallback wait = StoredIdle();
    Guarded(suspendPolling, [&] {
        // A null record entry gets status NoSlot, which goes to statuses like any other status.
        int32_t status = request_status::NoSlot;
        for (size_t i = 0; i < count; ++i) {
            status = records[i] != nullptr
                         ? engine_.SendAndGetMessage(address, *records[i], timeoutSeconds, retries, wait)
                         : request_status::NoSlot;
            if (statuses != nullptr) statuses[i] = status;
        }
        // Only the last record decides; earlier failures are in statuses.
        if (records[count - 1] != nullptr) ThrowUnlessAnswered(status, *records[count - 1]);
    });
}

void SafeCommunication::SendAndGetMessages(NIDIBase* const* records, int32_t* statuses, size_t count,
                                           bool suspendPolling) {
    SendAndGetMessagesToTimed(engine_.GetDestAddress(), records, statuses, count, 0, 0, suspendPolling);
}

void SafeCommunication::SendAndGetMessagesTo(const std::string& address, NIDIBase* const* records,
                                             int32_t* statuses, size_t count, bool suspendPolling) {
    SendAndGetMessagesToTimed(address, records, statuses, count, 0, 0, suspendPolling);
}

void SafeCommunication::SendAndGetMessagesTimed(NIDIBase* const* records, int32_t* statuses, size_t count,
                                                int timeoutSeconds, int retries, bool suspendPolling) {
    SendAndGetMessagesToTimed(engine_.GetDestAddress(), records, statuses, count, timeoutSeconds, retries,
                              suspendPolling);
}

int SafeCommunication::SendMessageOnly(NIDIBase& record, bool suspendPolling) {
    // The function can return only after the lambda ran without throwing, so a returned slot is
    // never -1.
    int slot = -1;
    Guarded(suspendPolling, [&] {
        slot = engine_.SendMessage(record);
        // A negative slot from the engine is reported as status NoSlot, the status 0 named in the
        // header.
        if (slot < 0) ThrowUnlessAnswered(request_status::NoSlot, record);
    });
    return slot;
}

void SafeCommunication::ReceiveMessageOnly(int slot, NIDIBase& record, bool suspendPolling) {
    const IdleCallback wait = StoredIdle();
    Guarded(suspendPolling, [&] {
        // The raw data is processed only when a reply was answered.
        const int32_t status = engine_.GetMessage(slot, record, wait);
        if (status == request_status::Answered) record.ProcessRawData();
        // The exchange is over whatever its outcome: the slot is free again.
        engine_.ReleaseSlot(slot);
        ThrowUnlessAnswered(status, record);
    });
}

int SafeCommunication::SendBroadcast(const std::string& address) { return engine_.SendBroadcast(address); }

int SafeCommunication::SendBroadcast(NIDIBase& record, const std::string& address) {
    return engine_.SendBroadcast(record, address);
}

bool SafeCommunication::ListenForControllers(NIDIBase& record) { return engine_.ListenForControllers(record); }

void SafeCommunication::SetConsoleAccessCode(std::string_view text) { engine_.SetConsoleAccessCode(text); }

// The copy writes every byte of AccessCodeBytes to out.
void SafeCommunication::GetConsoleAccessCode(uint8_t* out) const {
    if (out == nullptr) return;
    const AccessCodeBytes code = engine_.GetConsoleAccessCode();
    std::copy(code.begin(), code.end(), out);
}

// Static, so no engine instance or polling state is involved.
void SafeCommunication::ScrambleAccessCode(uint8_t* buffer, size_t length) {
    NIDICommunication::ScrambleAccessCode(buffer, length);
}

}  // namespace core
