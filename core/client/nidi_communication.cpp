/*
 * Sends each record's request as one datagram and files replies into a ring of request slots,
 * matched by message id and sender address, whichever thread reads them. SendMessage takes a slot
 * under the mutex, then builds and sends outside it; GetMessage waits in steps on the request
 * socket and copies the slot's reply into the record; SendAndGetMessage chains the two with
 * retries, frees each slot after its wait and runs the record's ProcessRawData once answered.
 * Discovery uses the second socket and stores its last sender. The mutex guards sockets, settings
 * and slots; sockets are copied out as shared pointers so that sends and receives run unlocked.
 */
#include "core/client/nidi_communication.h"

#include <algorithm>
#include <cstring>

#include "common/scramble.h"

namespace core {

namespace {

using protocol::kNidiDatagramExtended;
using protocol::kNidiReceiveMax;
using protocol::NIDIMessage;

// Returned by InitializeIPSocket when either socket cannot be made.
constexpr int kNotInitialized = 22;

// Both the destination and each slot's address are stored in this cut form; an address of
// kAddressLength characters or fewer passes unchanged.
std::string CutAddress(const std::string& address) {
    return address.substr(0, std::min(address.size(), NIDICommunication::kAddressLength));
}

// The request as the service expects it: header and the record's payload.
// Ids that must prove the console's access code carry it in the payload's
// first 50 bytes.
void BuildRequest(NIDIBase& record, NIDIMessage& message) {
    // The result byte of a request is always 0; the id is the one the record's last build chose.
    message.marker = record.GetMarker();
    message.result = 0;
    message.id = record.GetCurrentMessageID();
    const int32_t requestLength = record.GetRequestLength();
    const uint8_t* request = record.GetRequestBuffer();
    // Only a built request is copied; InsertAccessCode first writes the code into the record's own
    // buffer, so the record keeps it too.
    if (requestLength > 0 && request != nullptr) {
        NIDICommunication::InsertAccessCode(record);
        // The smallest of request length, buffer size and payload size: a 100-byte request from an
        // 80-byte buffer copies 80.
        const size_t length = std::min({static_cast<size_t>(requestLength), record.GetBufferSize(),
                                        message.payload.size()});
        std::memcpy(message.payload.data(), request, length);
    } else if (requestLength == 0 && message.id == protocol::msg::NodeInfo) {
        const AccessCodeBytes code = ConsoleAccessCode::Shared().Scrambled();
        std::copy(code.begin(), code.end(), message.payload.begin());
    }
}

}  // namespace

NIDICommunication::NIDICommunication(platform::Clock& clock) : socketLayer_(clock) { Init(); }

NIDICommunication::NIDICommunication(const IPProtocol& socketLayer) : socketLayer_(socketLayer) { Init(); }

NIDICommunication::~NIDICommunication() { CloseSockets(); }

// Settings come before the sockets; if a socket cannot be made, initialized_ stays false and every
// send returns -1.
void NIDICommunication::Init() {
    SetDefaults();
    SetDefaultPorts();
    InitializeIPSocket();
}

int NIDICommunication::InitializeIPSocket() {
    // Sockets are made outside the lock and swapped in under it; the second is only made when the
    // first exists, so a failure leaves both null.
    std::shared_ptr<platform::UdpSocket> client = socketLayer_.CreateSocket(false);
    std::shared_ptr<platform::UdpSocket> poll = client ? socketLayer_.CreateSocket(true) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    client_ = std::move(client);
    poll_ = std::move(poll);
    initialized_ = client_ != nullptr && poll_ != nullptr;
    // With lastSlot_ at 29, the first TakeSlot starts its search at slot 0.
    for (Slot& slot : slots_) slot = Slot{};
    lastSlot_ = kSlotCount - 1;
    return initialized_ ? 0 : kNotInitialized;
}

void NIDICommunication::CloseSockets() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A thread still waiting holds its own reference; the socket closes
    // when it lets go.
    client_.reset();
    poll_.reset();
    initialized_ = false;
    for (Slot& slot : slots_) slot = Slot{};
    lastSlot_ = kSlotCount - 1;
}

bool NIDICommunication::IsInitialized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialized_;
}

void NIDICommunication::SetDestAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    destination_ = CutAddress(address);
}

std::string NIDICommunication::GetDestAddress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return destination_;
}

void NIDICommunication::SetNumOfRetries(int retries) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero or negative keeps the current value, so a call through SendAndGetMessage's 0 never
    // lands here as a setting.
    if (retries > 0) retries_ = retries;
}

void NIDICommunication::SetTimeout(int seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (seconds > 0) timeoutSeconds_ = seconds;
}

int NIDICommunication::GetNumOfRetries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return retries_;
}

int NIDICommunication::GetTimeout() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeoutSeconds_;
}

void NIDICommunication::SetDefaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    retries_ = kDefaultRetries;
    timeoutSeconds_ = kDefaultTimeoutSeconds;
}

void NIDICommunication::SetDefaultPorts() { SetPorts(protocol::kNidiRequestPort, protocol::kNidiDiscoveryPort); }

void NIDICommunication::SetPorts(uint16_t requestPort, uint16_t discoveryPort) {
    std::lock_guard<std::mutex> lock(mutex_);
    requestPort_ = requestPort;
    discoveryPort_ = discoveryPort;
}

uint16_t NIDICommunication::GetRequestPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requestPort_;
}

uint16_t NIDICommunication::GetDiscoveryPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return discoveryPort_;
}

std::shared_ptr<platform::UdpSocket> NIDICommunication::ClientSocket() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_;
}

// The shared pointer keeps the socket alive for the call even if CloseSockets runs meanwhile.
uint16_t NIDICommunication::GetClientPort() const {
    std::shared_ptr<platform::UdpSocket> client = ClientSocket();
    return client ? client->localPort() : 0;
}

// Called with the mutex held. Example: lastSlot_ 4 and slots 5 to 29 and 0 to 3 all taken and
// unexpired or waited on, then the walk stops at 4, and 4 is taken too, so -1.
int NIDICommunication::TakeSlot(const std::string& address, const NIDIBase& record, int64_t now) {
    // Ring search from the slot after the one taken last. A slot that
    // nobody waits on (sent without a wait yet) stays taken until it
    // expires; the slot taken last is never reclaimed, only taken again
    // when free.
    int i = (lastSlot_ + 1) % kSlotCount;
    while (i != lastSlot_ && slots_[i].inUse != 0) {
        if (slots_[i].expiryMs <= now && !slots_[i].waiting) {
            slots_[i].inUse = 0;
            break;
        }
        i = (i + 1) % kSlotCount;
    }
    if (i == lastSlot_ && slots_[i].inUse != 0) return -1;

    Slot& slot = slots_[i];
    lastSlot_ = i;
    slot.inUse = 1;
    slot.status = request_status::Waiting;
    slot.sendTimeMs = now;
    slot.expiryMs = now + kSlotLifetimeMs;
    slot.messageId = record.GetCurrentMessageID();
    slot.resultCode = 0;
    slot.waiting = false;
    // The reply bytes this slot keeps, clamped to 0 through the buffer size: a reply length of 300
    // with a 256-byte buffer keeps 256, a negative one keeps none, and a record without a reply
    // buffer keeps none.
    const bool hasReply = record.GetReplyBuffer() != nullptr;
    slot.replyLength = hasReply ? static_cast<int32_t>(std::min(static_cast<size_t>(std::max(
                                                                    record.GetReplyLength(), 0)),
                                                                record.GetBufferSize()))
                                : 0;
    slot.address = CutAddress(address);
    return i;
}

int NIDICommunication::SendMessage(const std::string& address, NIDIBase& record) {
    // Read before the lock; the slot's send time and its 60-second expiry both come from it.
    const int64_t now = clock().nowMs();
    std::shared_ptr<platform::UdpSocket> client;
    uint16_t port = 0;
    int slot = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!initialized_) return -1;
        slot = TakeSlot(address, record, now);
        if (slot < 0) return -1;
        // The socket and port are copied so the build and send happen unlocked, letting other
        // threads file replies meanwhile.
        client = client_;
        port = requestPort_;
    }

    NIDIMessage message;
    BuildRequest(record, message);
    // Sized for the extended form so either form fits; a pack that returns 0 counts as a failed
    // send.
    std::array<uint8_t, kNidiDatagramExtended> datagram;
    const size_t size = protocol::NIDIPackMessage(message, datagram.data(), datagram.size());
    const bool sent = size != 0 && socketLayer_.SendOnIPSocket(*client, address, port, datagram.data(), size);
    if (!sent) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A slot marked so is never matched (matching wants Waiting), so its GetMessage runs to
        // the deadline and reports a timeout.
        slots_[slot].status = request_status::SendFailed;
    }
    return slot;
}

int NIDICommunication::SendMessage(NIDIBase& record) { return SendMessage(GetDestAddress(), record); }

bool NIDICommunication::MatchLocked(const NIDIMessage& message, size_t payloadBytes, const std::string& senderText,
                                    int index) {
    // Needs the mutex held. Once Answered, the slot matches nothing more until it is taken again.
    Slot& slot = slots_[index];
    // The marker and the result byte play no part; the sender's port is not
    // compared, only its address.
    if (slot.inUse == 0 || slot.status != request_status::Waiting || message.id != slot.messageId ||
        senderText != slot.address) {
        return false;
    }
    if (slot.replyLength > 0) {
        const size_t length = std::min(static_cast<size_t>(slot.replyLength), message.payload.size());
        // Only the bytes the slot's record takes are kept; the rest of the payload is dropped.
        slot.reply.assign(message.payload.begin(), message.payload.begin() + static_cast<long>(length));
    }
    slot.resultCode = message.result;
    slot.receivedLength = static_cast<int32_t>(std::min(payloadBytes, message.payload.size()));
    slot.status = request_status::Answered;
    return true;
}

bool NIDICommunication::MatchMessage(const NIDIMessage& message, const platform::SocketAddress& sender,
                                     int slot) {
    if (slot < 0 || slot >= kSlotCount) return false;
    const std::string senderText = sender.ipText();
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a datagram size, the payload's full capacity is recorded as received.
    return MatchLocked(message, message.payloadCapacity(), senderText, slot);
}

void NIDICommunication::ReceiveOnce(platform::UdpSocket& socket, int ownSlot, platform::SocketAddress* sender) {
    std::array<uint8_t, kNidiReceiveMax> buffer;
    size_t received = 0;
    platform::SocketAddress from;
    if (!socketLayer_.ReceiveOnIPSocket(socket, buffer.data(), buffer.size(), received, from)) return;
    NIDIMessage message;
    protocol::NIDIUnpackMessage(message, buffer.data(), received);
    const std::string senderText = from.ipText();
    std::lock_guard<std::mutex> lock(mutex_);
    // Our own slot first, then whichever slot the reply belongs to.
    const size_t payloadBytes = received > protocol::kNidiHeaderSize ? received - protocol::kNidiHeaderSize : 0;
    if (MatchLocked(message, payloadBytes, senderText, ownSlot)) {
        // The sender is reported only when the reply answers the caller's own slot.
        if (sender != nullptr) *sender = from;
        return;
    }
    // A reply fills the lowest-numbered matching slot, so two waiting requests with the same id
    // and host are answered in slot order.
    for (int i = 0; i < kSlotCount; ++i) {
        if (MatchLocked(message, payloadBytes, senderText, i)) return;
    }
}

int NIDICommunication::GetMessage(int slot, NIDIBase& record, int timeoutSeconds, const IdleCallback& idle,
                                  platform::SocketAddress* sender) {
    // An index outside the table reports a timeout at once, without waiting.
    if (slot < 0 || slot >= kSlotCount) return request_status::TimedOut;
    std::shared_ptr<platform::UdpSocket> client = ClientSocket();
    const int timeout = timeoutSeconds > 0 ? timeoutSeconds : GetTimeout();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag keeps TakeSlot from reclaiming this slot after its expiry while this thread
        // still waits.
        slots_[slot].waiting = true;
    }
    platform::Clock& time = clock();
    // A timeout of 3 seconds gives a 3000 ms deadline, roughly 30 steps of kStepMs.
    const int64_t deadline = time.nowMs() + static_cast<int64_t>(timeout) * 1000;
    bool answered = false;
    while (!answered && time.nowMs() < deadline) {
        const int64_t stepStart = time.nowMs();
        if (idle && !idle(kStepMs)) {
            // Cancelled: the slot keeps its state; the caller frees it.
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[slot].waiting = false;
            return request_status::Cancelled;
        }
        // The rest of the step waits for a datagram, so that a callback that
        // returns at once does not spin.
        const int64_t rest = kStepMs - (time.nowMs() - stepStart);
        // A callback that took 30 ms leaves 70 ms of wait, cut further when the deadline is
        // closer.
        if (client && rest > 0) time.waitReadable(client->fd(), std::min(rest, deadline - time.nowMs()));
        if (client) ReceiveOnce(*client, slot, sender);
        std::lock_guard<std::mutex> lock(mutex_);
        // Another thread's receive may already have filed this slot's reply, so the status is
        // checked every step whatever was read here.
        answered = slots_[slot].status == request_status::Answered;
    }

    std::lock_guard<std::mutex> lock(mutex_);
    Slot& own = slots_[slot];
    own.waiting = false;
    if (own.status != request_status::Answered) {
        // Covers both no reply and a failed send; the slot stays taken until ReleaseSlot.
        own.status = request_status::TimedOut;
        return own.status;
    }
    uint8_t* replyBuffer = record.GetReplyBuffer();
    if (replyBuffer != nullptr) {
        // At most the record's buffer size is copied; a record without a reply buffer gets only
        // the result code and the received length.
        std::memcpy(replyBuffer, own.reply.data(), std::min(own.reply.size(), record.GetBufferSize()));
    }
    record.SetResultCode(own.resultCode);
    record.SetReceivedLength(own.receivedLength);
    return own.status;
}

int NIDICommunication::GetMessage(int slot, NIDIBase& record, const IdleCallback& idle) {
    return GetMessage(slot, record, 0, idle);
}

void NIDICommunication::ReleaseSlot(int slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Status and address stay as they were; TakeSlot resets them when the slot is taken again.
    slots_[slot].inUse = 0;
    slots_[slot].waiting = false;
    slots_[slot].reply.clear();
}

int NIDICommunication::SendAndGetMessage(const std::string& address, NIDIBase& record, int timeoutSeconds,
                                         int retries, const IdleCallback& idle) {
    const int timeout = timeoutSeconds > 0 ? timeoutSeconds : GetTimeout();
    // Counts sends in all, not extra ones: 3 means attempts 1, 2 and 3, then the loop ends. An
    // attempt that finds no slot counts too.
    const int attemptsAllowed = retries > 0 ? retries : GetNumOfRetries();
    // Stays NoSlot only when no attempt got a slot.
    int status = request_status::NoSlot;
    int slot = -1;
    for (int attempts = 1;; ++attempts) {
        // Each attempt takes a new slot and sends again; a late reply to an
        // earlier attempt answers the later one (same id, same host).
        slot = SendMessage(address, record);
        if (slot != -1) {
            status = GetMessage(slot, record, timeout, idle);
            // The wait has ended, answered or not: the slot is free again at
            // once, so that requests to a silent host cannot use up the
            // table for everyone else. A late reply finds the next
            // attempt's slot (same id, same host) or none.
            ReleaseSlot(slot);
            if (status == request_status::Cancelled) return status;
        }
        if (status == request_status::Answered || attempts >= attemptsAllowed) break;
    }
    // Its result code is left in the record; the caller reads it there.
    if (status == request_status::Answered) record.ProcessRawData();
    return status;
}

int NIDICommunication::SendAndGetMessage(NIDIBase& record, const IdleCallback& idle) {
    return SendAndGetMessage(GetDestAddress(), record, 0, 0, idle);
}

int NIDICommunication::SendAndGetMessage(const std::string& address, NIDIBase& record, const IdleCallback& idle) {
    return SendAndGetMessage(address, record, 0, 0, idle);
}

int NIDICommunication::SendAndGetMessage(NIDIBase& record, int timeoutSeconds, int retries,
                                         const IdleCallback& idle) {
    return SendAndGetMessage(GetDestAddress(), record, timeoutSeconds, retries, idle);
}

int NIDICommunication::SendBroadcast(const std::string& address) {
    std::shared_ptr<platform::UdpSocket> poll;
    uint16_t ports[2] = {};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Uninitialized means no poll socket, so nothing is sent.
        if (!initialized_) return -1;
        poll = poll_;
        ports[0] = discoveryPort_;
        ports[1] = requestPort_;
    }
    NIDIMessage message = protocol::NIDIMakeMessage(protocol::msg::NodeInfo);
    const AccessCodeBytes code = ConsoleAccessCode::Shared().Scrambled();
    std::copy(code.begin(), code.end(), message.payload.begin());
    // The node-information request fits the normal form.
    std::array<uint8_t, protocol::kNidiDatagramNormal> datagram;
    const size_t size = protocol::NIDIPackMessage(message, datagram.data(), datagram.size());
    // Both go out whatever the first one's outcome.
    for (uint16_t port : ports) socketLayer_.SendOnIPSocket(*poll, address, port, datagram.data(), size);
    // The send outcomes are not checked; 1 means only that both sends were tried.
    return 1;
}

int NIDICommunication::SendBroadcast(NIDIBase&, const std::string& address) { return SendBroadcast(address); }

bool NIDICommunication::ListenForControllers(NIDIBase& record) {
    std::shared_ptr<platform::UdpSocket> poll;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        poll = poll_;
    }
    if (!poll) return false;
    std::array<uint8_t, kNidiReceiveMax> buffer;
    size_t received = 0;
    platform::SocketAddress from;
    // At most kDiscoveryReplyMax bytes are read; a receive that gets nothing returns false before
    // any state changes.
    if (!socketLayer_.ReceiveOnIPSocket(*poll, buffer.data(), kDiscoveryReplyMax, received, from)) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the reply is read, so GetDiscoverySender names the last datagram's sender
        // whatever it held.
        discoverySender_ = from;
    }
    NIDIMessage message;
    protocol::NIDIUnpackMessage(message, buffer.data(), received);
    // A reply buffer is made first so the copy below has a target even for a record never built.
    record.EnsureReplyBuffer();
    // Clamped like a slot's reply: the reply length, at most the buffer size, never below 0.
    const size_t length = std::min(static_cast<size_t>(std::max(record.GetReplyLength(), 0)),
                                   record.GetBufferSize());
    if (length > 0) std::memcpy(record.GetReplyBuffer(), message.payload.data(), length);
    // True follows whatever the record's processing returns.
    record.ProcessRawData();
    return true;
}

platform::SocketAddress NIDICommunication::GetDiscoverySender() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return discoverySender_;
}

// The code is process-wide, so every engine and record sees the change.
void NIDICommunication::SetConsoleAccessCode(std::string_view text) { ConsoleAccessCode::Shared().Set(text); }

AccessCodeBytes NIDICommunication::GetConsoleAccessCode() const { return ConsoleAccessCode::Shared().Plain(); }

// A null buffer is ignored; the length is passed through unchecked.
void NIDICommunication::ScrambleAccessCode(uint8_t* buffer, size_t length) {
    if (buffer != nullptr) common::ScrambleBytes(buffer, length);
}

void NIDICommunication::UnscrambleAccessCode(uint8_t* buffer, size_t length) {
    if (buffer != nullptr) common::UnscrambleBytes(buffer, length);
}

// The ids whose request payload must begin with the scrambled access code; InsertAccessCode tests
// the record's current id here.
bool NIDICommunication::CarriesAccessCode(uint8_t id) {
    namespace msg = protocol::msg;
    switch (id) {
    case msg::NodeInfo:
    case msg::ShutdownShort:
    case msg::ShutdownLong:
    case msg::ShutdownPerm:
    case msg::CancelShutdown:
    case msg::StopService:
    case msg::NodeInfoAccess:
        return true;
    default:
        return false;
    }
}

void NIDICommunication::InsertAccessCode(NIDIBase& record) {
    uint8_t* request = record.GetRequestBuffer();
    // A record that carries its own code, or an id outside the list, keeps its request bytes as
    // built.
    if (request == nullptr || record.KeepsOwnAccessCode() || !CarriesAccessCode(record.GetCurrentMessageID())) {
        return;
    }
    const AccessCodeBytes code = ConsoleAccessCode::Shared().Scrambled();
    // Never past the record's own request.
    const size_t length = std::min({code.size(), record.GetBufferSize(),
                                    static_cast<size_t>(std::max(record.GetRequestLength(), 0))});
    std::memcpy(request, code.data(), length);
}

NIDIRequestSlot NIDICommunication::GetSlot(int slot) const {
    // An index outside the table gives an empty slot, not in use.
    if (slot < 0 || slot >= kSlotCount) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the shared fields are copied; the kept reply bytes and the waiting flag stay in the
    // engine.
    return slots_[slot];
}

int NIDICommunication::GetLastSlot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // 29 until the first slot is taken, and after each InitializeIPSocket or CloseSockets.
    return lastSlot_;
}

}  // namespace core
