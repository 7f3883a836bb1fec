#pragma once
// Every request that reaches the service, from the network or from its own
// timers, goes through the router: a table of modes per message id says
// whether it runs at once on the caller's thread, waits in the queue for the
// worker, or is refused to network callers. The worker takes the queued
// requests one at a time as they come, lowest priority value first and
// oldest first, and answers every waiting request for the same UPS data with
// one result.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "service/base/stop_event.h"

namespace service {

enum RequestMode : uint8_t {
    kModeRefuse = 0,  // refused to network callers, queued for the service's own
    kModeQueue = 1,
    kModeAtOnce = 2,
};

// Caller flags.
constexpr uint8_t kFlagNetworkMask = 0x0F;   // non-zero for requests from the network
constexpr uint8_t kFlagNetwork = 0x01;
constexpr uint8_t kFlagFromRequestPort = 0x40;
constexpr uint8_t kFlagLocalSender = 0x80;   // sent from this computer

// Priorities.
constexpr uint8_t kPriorityConnect = 0;
constexpr uint8_t kPriorityOwnCommand = 1;
constexpr uint8_t kPriorityStatusPoll = 2;
constexpr uint8_t kPriorityNetwork = 5;

// Who asked: the flags above and, for network callers, the sender's IPv4
// address (host order).
struct RequestOrigin {
    uint8_t flags = 0;
    uint32_t senderIp = 0;

    bool fromNetwork() const { return (flags & kFlagNetworkMask) != 0; }
    bool local() const { return (flags & kFlagLocalSender) != 0; }
};

// Receives the reply payload and the result byte once per request.
using ReplyCallback = std::function<void(const uint8_t* data, size_t length, uint8_t result)>;
// Runs the handler of a request in place: data holds the request and
// receives the reply; returns the result byte.
using DispatchFunction =
    std::function<uint8_t(uint8_t id, uint8_t* data, size_t length, const RequestOrigin& origin)>;

constexpr size_t kModeTableSize = 255;

class RequestModeTable {
public:
    RequestModeTable() { loadDefaults(); }
    static uint8_t defaultMode(uint8_t id);
    void loadDefaults();
    uint8_t get(uint8_t id) const;
    void set(uint8_t id, uint8_t mode);

private:
    std::array<std::atomic<uint8_t>, kModeTableSize> modes_{};
};

// Reply payload capacity of an id: 10237 for the extended messages, 765 for
// the others below 160, 0 above.
uint16_t ReplyLength(uint8_t id);
bool IsExtendedId(uint8_t id);

class RequestQueue {
public:
    static constexpr size_t kSlots = 128;

    // False when all slots are in use. data (length bytes) may be null for a
    // request without payload; the slot's buffer is then zeroed.
    bool queue(uint8_t id, const uint8_t* data, size_t length, uint8_t priority,
               ReplyCallback callback, const RequestOrigin& origin);

    // One worker step: dispatches the best ready request and answers it (and,
    // for UPS identity, status and meters, every other ready request for the
    // same id with the same reply). False when nothing was ready.
    bool workerStep(const DispatchFunction& dispatch);

    size_t readyCount() const;
    // Set whenever a request is queued: the worker sleeps on it.
    WakeEvent& arrivals() { return arrivals_; }

private:
    enum SlotState : uint8_t { kFree = 0, kFilling = 1, kReady = 2 };
    struct Slot {
        std::atomic<uint8_t> state{kFree};
        uint64_t sequence = 0;  // order of queueing
        ReplyCallback callback;
        std::vector<uint8_t> buffer;  // kept for later uses, enlarged when needed
        size_t length = 0;
        uint8_t priority = 0;
        uint8_t id = 0;
        RequestOrigin origin;
    };
    void release(Slot& slot);

    std::array<Slot, kSlots> slots_;
    std::atomic<uint64_t> nextSequence_{0};
    WakeEvent arrivals_;
};

class RequestRouter {
public:
    RequestRouter(RequestModeTable& modes, RequestQueue& queue, DispatchFunction dispatch)
        : modes_(modes), queue_(queue), dispatch_(std::move(dispatch)) {}

    // 1 when the request was taken (run, queued, or refused with a reply);
    // 0 when the queue was full, in which case nothing is called back.
    // data must hold length bytes; mode-2 handlers write their reply there.
    uint8_t RouteRequest(uint8_t id, uint8_t* data, size_t length, uint8_t priority,
                         const ReplyCallback& callback, const RequestOrigin& origin);

private:
    RequestModeTable& modes_;
    RequestQueue& queue_;
    DispatchFunction dispatch_;
};

}  // namespace service
