/*
 * Decides per message id whether a request runs at once on the caller's thread, is refused to
 * network callers, or waits in a fixed set of slots that callers claim through an atomic state and
 * the worker drains one request per step, best priority first; requests for some UPS poll ids
 * share one dispatch.
 */
#include "service/base/request_router.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace service {

namespace {

constexpr uint16_t kReplyNormal = 765;
constexpr uint16_t kReplyExtended = 10237;

struct IdRange {
    uint8_t first;
    uint8_t last;
};

bool inRanges(uint8_t id, std::initializer_list<IdRange> ranges) {
    for (const auto& r : ranges) {
        if (id >= r.first && id <= r.last) {
            return true;
        }
    }
    return false;
}

// Status, identity and meters: one UPS poll answers all waiting requests.
bool coalesces(uint8_t id) {
    // Ids whose ready requests workerStep answers together with one dispatch and one reply.
    return id == 1 || id == 2 || id == 4 || id == 5 || id == 6;
}

}  // namespace

uint8_t RequestModeTable::defaultMode(uint8_t id) {
    // Ranges are inclusive; an id in neither list, such as 4 or 8, defaults to refuse, which still
    // queues it for the service's own callers.
    if (inRanges(id, {{1, 2}, {32, 32}, {83, 83}, {120, 120}, {157, 157}})) {
        return kModeQueue;
    }
    if (inRanges(id, {{0, 0},     {3, 3},     {9, 10},    {17, 17},   {19, 20},   {22, 22},
                      {34, 39},   {45, 60},   {63, 63},   {65, 67},   {69, 69},   {84, 84},
                      {87, 94},   {103, 112}, {119, 119}, {121, 123}, {126, 136}, {139, 142},
                      {144, 149}, {152, 156}, {158, 159}})) {
        return kModeAtOnce;
    }
    return kModeRefuse;
}

void RequestModeTable::loadDefaults() {
    for (size_t id = 0; id < kModeTableSize; ++id) {
        modes_[id].store(defaultMode(static_cast<uint8_t>(id)), std::memory_order_relaxed);
    }
}

uint8_t RequestModeTable::get(uint8_t id) const {
    // The table holds ids 0 to 254, so id 255 always reads as refuse.
    return id < kModeTableSize ? modes_[id].load(std::memory_order_relaxed) : static_cast<uint8_t>(kModeRefuse);
}

void RequestModeTable::set(uint8_t id, uint8_t mode) {
    if (id < kModeTableSize) {
        modes_[id].store(mode, std::memory_order_relaxed);
    }
}

bool IsExtendedId(uint8_t id) {
    return inRanges(id, {{105, 114}, {118, 118}, {121, 123}, {142, 142}, {144, 144}, {149, 149}});
}

uint16_t ReplyLength(uint8_t id) {
    if (IsExtendedId(id)) {
        return kReplyExtended;
    }
    // For example 142 gives 10237, 141 gives 765 and 200 gives 0.
    return id < 160 ? kReplyNormal : 0;
}

bool RequestQueue::queue(uint8_t id, const uint8_t* data, size_t length, uint8_t priority,
                         ReplyCallback callback, const RequestOrigin& origin) {
    for (auto& slot : slots_) {
        uint8_t expected = kFree;
        // Claiming a free slot by compare-and-swap lets callers on several threads queue without a
        // lock; a slot being filled is never picked by the worker, which takes only ready slots.
        if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
            continue;
        }
        if (slot.buffer.size() < length) {
            slot.buffer.resize(length);
        }
        if (data != nullptr) {
            std::memcpy(slot.buffer.data(), data, length);
        } else {
            std::fill_n(slot.buffer.begin(), length, 0);
        }
        slot.length = length;
        // The sequence breaks ties between equal priorities in favour of the earlier request.
        slot.sequence = nextSequence_.fetch_add(1, std::memory_order_relaxed);
        slot.priority = priority;
        slot.callback = std::move(callback);
        slot.origin = origin;
        slot.id = id;
        // The release store publishes every field written above to the worker's acquire load of
        // the state.
        slot.state.store(kReady, std::memory_order_release);
        arrivals_.set();
        return true;
    }
    return false;
}

void RequestQueue::release(Slot& slot) {
    slot.callback = nullptr;
    // The callback is destroyed before the slot is freed, so what it holds is released before
    // another request can claim the slot.
    slot.state.store(kFree, std::memory_order_release);
}

bool RequestQueue::workerStep(const DispatchFunction& dispatch) {
    Slot* chosen = nullptr;
    for (auto& slot : slots_) {
        if (slot.state.load(std::memory_order_acquire) != kReady) {
            continue;
        }
        // Priority 0 beats 2; between two priority-2 requests with sequences 7 and 5, the one with
        // 5 runs.
        if (chosen == nullptr || slot.priority < chosen->priority ||
            (slot.priority == chosen->priority && slot.sequence < chosen->sequence)) {
            chosen = &slot;
        }
    }
    if (chosen == nullptr) {
        return false;
    }
    const uint8_t id = chosen->id;
    const uint8_t result = dispatch(id, chosen->buffer.data(), chosen->length, chosen->origin);
    if (!coalesces(id)) {
        ReplyCallback callback = std::move(chosen->callback);
        if (callback) {
            callback(chosen->buffer.data(), chosen->length, result);
        }
        release(*chosen);
        return true;
    }
    // Every waiting request for the same data gets a copy of this one reply;
    // each callback is called, so every caller's reply (and its transport
    // slot) is accounted for.
    const size_t replyLength = std::min<size_t>(ReplyLength(id), chosen->length);
    // The chosen request is itself ready, so the loop below calls it back and frees it along with
    // the others, each getting at most ReplyLength bytes of the chosen buffer.
    const std::vector<uint8_t> reply(chosen->buffer.begin(), chosen->buffer.begin() + replyLength);
    for (auto& slot : slots_) {
        if (slot.state.load(std::memory_order_acquire) != kReady || slot.id != id) {
            continue;
        }
        ReplyCallback callback = std::move(slot.callback);
        if (callback) {
            callback(reply.data(), reply.size(), result);
        }
        release(slot);
    }
    return true;
}

size_t RequestQueue::readyCount() const {
    size_t count = 0;
    for (const auto& slot : slots_) {
        if (slot.state.load(std::memory_order_acquire) == kReady) {
            ++count;
        }
    }
    return count;
}

uint8_t RequestRouter::RouteRequest(uint8_t id, uint8_t* data, size_t length, uint8_t priority,
                                    const ReplyCallback& callback, const RequestOrigin& origin) {
    const uint8_t mode = modes_.get(id);
    // At-once requests run on the calling thread in the caller's buffer, and the callback fires
    // before returning.
    if (mode == kModeAtOnce) {
        const uint8_t result = dispatch_(id, data, length, origin);
        if (callback) {
            callback(data, length, result);
        }
        return 1;
    }
    // Only refuse mode reaches here: network callers get result 1 with their payload unchanged,
    // while the service's own requests fall through and are queued.
    if (mode != kModeQueue && origin.fromNetwork()) {
        if (callback) {
            callback(data, length, 1);
        }
        return 1;
    }
    // Requests 8 and 120 take the connect priority whatever priority the caller gave.
    if (id == 8 || id == 120) {
        priority = kPriorityConnect;
    }
    return queue_.queue(id, data, length, priority, callback, origin) ? 1 : 0;
}

}  // namespace service
