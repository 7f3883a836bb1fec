#pragma once
// The one object through which core's components talk to a service: it owns
// the UDP engine, the polling snapshot and the two polling threads, and
// turns every request that does not end with status 17 (answered) into an
// ExceptionCommunicationsError carrying the status and the record's own
// message id. A request may hold the polling producer for its duration, so
// that an operator's request never waits behind the next poll.
//
// Status 17 only says that a reply came; the service's verdict is the
// record's result code.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/client/exceptions.h"
#include "core/client/nidi_communication.h"
#include "core/client/polling_data.h"
#include "core/client/polling_suspender.h"
#include "core/client/polling_thread.h"
#include "platform/clock.h"

namespace core {

class SafeCommunication {
public:
    // The controller's address (dotted IPv4 text, at most 32 characters kept)
    // becomes the destination of every request.
    explicit SafeCommunication(const std::string& controllerAddress,
                               platform::Clock& clock = platform::realClock());
    ~SafeCommunication();
    SafeCommunication(const SafeCommunication&) = delete;
    SafeCommunication& operator=(const SafeCommunication&) = delete;

    // ---- Polling
    void SetClientCallback(void* userData, ClientCallback callback);
    // The consumer first, then the producer.
    void StartPolling();
    // Nothing unless started: stops the consumer and the producer (resuming
    // a suspended one) and waits for both threads to end.
    void StopPolling();
    void SuspendPolling();
    void ResumePolling();
    // True while no suspension is in force (also before polling starts).
    bool isPolling() const;
    // Zeroes the data blocks of the snapshot and of the client's copy.
    void ResetPollingData();
    bool IsStarted() const { return started_; }
    PollingThread& GetPollingThread() { return producer_; }
    CPollingData& GetPollingData() { return exchange_.Snapshot(); }
    CPollingData& GetClientPollingData() { return consumer_.ClientData(); }

    // ---- Requests. Each throws ExceptionCommunicationsError unless answered.
    void SendAndGetMessage(NIDIBase& record, bool suspendPolling);
    void SendAndGetMessageTo(const std::string& address, NIDIBase& record, bool suspendPolling);
    // Timeout (seconds per attempt) and attempts of 0 take the engine's; no
    // idle callback takes the stored one.
    void SendAndGetMessageTimed(NIDIBase& record, int timeoutSeconds, int retries, bool suspendPolling,
                                const IdleCallback& idle = {});
    void SendAndGetMessageToTimed(const std::string& address, NIDIBase& record, int timeoutSeconds, int retries,
                                  bool suspendPolling, const IdleCallback& idle = {});
    // The records one after another under one suspension; each status goes
    // to statuses (when given, count entries). Throws only when the last one
    // failed. An empty list sends nothing.
    void SendAndGetMessages(NIDIBase* const* records, int32_t* statuses, size_t count, bool suspendPolling);
    void SendAndGetMessagesTo(const std::string& address, NIDIBase* const* records, int32_t* statuses,
                              size_t count, bool suspendPolling);
    void SendAndGetMessagesTimed(NIDIBase* const* records, int32_t* statuses, size_t count, int timeoutSeconds,
                                 int retries, bool suspendPolling);
    void SendAndGetMessagesToTimed(const std::string& address, NIDIBase* const* records, int32_t* statuses,
                                   size_t count, int timeoutSeconds, int retries, bool suspendPolling);
    // Sends without waiting; the request slot to receive on. Throws with
    // status 0 when no slot is free.
    int SendMessageOnly(NIDIBase& record, bool suspendPolling);
    // Waits for the reply of a slot SendMessageOnly returned, then frees it.
    void ReceiveMessageOnly(int slot, NIDIBase& record, bool suspendPolling);

    // ---- Discovery
    // One node-information request to address, discovery port first; -1
    // when the engine has no sockets, else 1.
    int SendBroadcast(const std::string& address);
    int SendBroadcast(NIDIBase& record, const std::string& address);
    bool ListenForControllers(NIDIBase& record);

    // ---- Access code (process-wide) and settings
    void SetConsoleAccessCode(std::string_view text);
    // The code unscrambled, into a 50-byte buffer.
    void GetConsoleAccessCode(uint8_t* out) const;
    static void ScrambleAccessCode(uint8_t* buffer, size_t length);
    int GetNumOfRetries() const { return engine_.GetNumOfRetries(); }
    void SetNumOfRetries(int retries) { engine_.SetNumOfRetries(retries); }
    int GetTimeout() const { return engine_.GetTimeout(); }
    void SetTimeout(int seconds) { engine_.SetTimeout(seconds); }
    void SetDefaults() { engine_.SetDefaults(); }
    void SetIdleCallback(IdleCallback idle);
    // A pause between attempts that the idle callback can cut short, as it
    // does a wait for an answer: waits milliseconds on the engine's clock in
    // steps of the engine's, asking the callback at each; false when it
    // cancelled.
    bool Pause(int milliseconds);

    NIDICommunication& GetEngine() { return engine_; }

private:
    // Runs one request under the suspension it asks for; throws unless 17.
    template <class Exchange>
    void Guarded(bool suspendPolling, Exchange&& exchange);
    IdleCallback StoredIdle() const;
    static void ThrowUnlessAnswered(int32_t status, const NIDIBase& record);

    bool started_ = false;
    NIDICommunication engine_;
    PollingExchange exchange_;
    PollingThread producer_;
    ClientThreadData consumer_;
    mutable std::mutex idleMutex_;
    IdleCallback idle_;
};

}  // namespace core
