/*
 * AgentLink ties the agent to the monitoring service over UDP. Attach reads the settings image,
 * which holds the access code, and opens two sockets. Handshake then asks for node information,
 * starting at the first local address and moving through member computers to their controller;
 * HandshakeDone stores the answer and selects controller 0. Requests pass through 30 slots:
 * SendRequest claims one and sends, ReceiveReplies fills slots from matching replies and times out
 * stale ones, and RequestStatus hands each final status back once. PollStep builds on these, with
 * at most one of six record polls in flight, and the replies land directly in the records_
 * buffers.
 */
#include "snmpagent/agent_link.h"

#include <algorithm>
#include <cstring>

#include "common/record_file.h"
#include "common/scramble.h"
#include "snmpagent/agent_messages.h"

namespace snmpagent {

namespace {

// Pause between reads of the handshake socket, so each address asked is checked at most about
// 10000 / 100 = 100 times.
constexpr int64_t kHandshakeSleepMs = 100;

}  // namespace

std::string RecordText(const uint8_t* bytes, size_t size) {
    // The text stops at the first NUL or at size, whichever comes first: "abc\0xyz" with size 7
    // gives "abc", and a field filled to its bound with no NUL gives all size characters.
    size_t length = 0;
    while (length < size && bytes[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Each poll entry keeps a raw pointer into this object's records_, so a copy of an AgentLink would
// still write into the original's records.
AgentLink::AgentLink(platform::Clock& clock, Options options) : clock_(clock), options_(std::move(options)) {
    // The polling order: output, input, battery meters, UPS status, UPS
    // information, node information.
    const struct {
        uint8_t id;
        uint8_t* buffer;
        size_t length;
    } order[kPollCount] = {
        {4, records_.output.data(), records_.output.size()},   {5, records_.input.data(), records_.input.size()},
        {6, records_.battery.data(), records_.battery.size()}, {2, records_.status.data(), records_.status.size()},
        {1, records_.upsInfo.data(), records_.upsInfo.size()}, {0, records_.nodeInfo.data(), records_.nodeInfo.size()},
    };
    for (int i = 0; i < kPollCount; ++i) {
        polls_[static_cast<size_t>(i)].id = order[i].id;
        polls_[static_cast<size_t>(i)].buffer = order[i].buffer;
        polls_[static_cast<size_t>(i)].length = order[i].length;
        // Only the UPS status poll (id 2) can make PollStep return true.
        polls_[static_cast<size_t>(i)].evaluatesStatus = order[i].id == 2;
    }
}

bool AgentLink::ReadSettingsImage() {
    std::array<uint8_t, kSettingsImageSize> image{};
    size_t read = 0;
    // A failed or empty read leaves settings_ as it was, so an access code from an earlier read
    // stays in use.
    if (common::ReadRecordFile(clock_, options_.installRoot + "/Config/Voltsentinel.cfg", image.data(), image.size(),
                               0, common::SeekOrigin::Start, image.size(), 1, &read) != common::kFileOk ||
        read == 0) {
        return false;
    }
    // A short but nonempty read still replaces the whole image, and the bytes past the read stay
    // zero from the image's initialisation.
    settings_ = image;
    return true;
}

std::string AgentLink::ProductName() const {
    std::array<uint8_t, kProductNameSize + kModelNameSize> product{};
    if (common::ReadRecordFile(clock_, options_.installRoot + "/Config/Voltsentinel.mfg", product.data(),
                               product.size(), 0, common::SeekOrigin::Start, 1, product.size()) != common::kFileOk) {
        return {};
    }
    // Only the first 25 bytes, the product name, are unscrambled and returned; the 21 model-name
    // bytes after them are read along but not returned.
    common::UnscrambleBytes(product.data(), kProductNameSize);
    return RecordText(product.data(), kProductNameSize);
}

bool AgentLink::Attach() {
    if (!ReadSettingsImage()) {
        return false;
    }
    // With the cursor at 30, the first SendRequest checks slot (30 + 1) % 30 = 1 first and checks
    // slot 0 last.
    slotCursor_ = kSlotCount;
    requests_ = platform::UdpSocket::open(platform::SocketAddress::any(0), clock_);
    platform::UdpSocket::Options broadcast;
    broadcast.broadcast = true;
    handshake_ = platform::UdpSocket::open(platform::SocketAddress::any(0), clock_, broadcast);
    // Both sockets open or neither does: a half-open pair is released and running_ stays false.
    if (!requests_ || !handshake_) {
        requests_.reset();
        handshake_.reset();
        return false;
    }
    // Clearing the slots drops any request left from an earlier attach, and linked_ stays false
    // until a new HandshakeDone.
    slots_.fill(AgentRequestSlot{});
    linked_ = false;
    running_ = true;
    return true;
}

void AgentLink::Detach() {
    running_ = false;
    requests_.reset();
    handshake_.reset();
}

bool AgentLink::Handshake(std::array<uint8_t, kNodeInfoSize>& nodeInfo, int64_t& seconds,
                          const std::function<bool()>& stop) {
    if (!handshake_) {
        return false;
    }
    std::string target = options_.firstLocalAddress;
    // A member computer names its controller; a chain of members is followed
    // only as far as there are members to ask.
    for (int hop = 0; hop < 8; ++hop) {
        const protocol::NIDIMessage request = AgentRequestRecord(0, accessCode(), kAccessCodeSize);
        if (!AgentSend(*handshake_, target, options_.servicePort, request)) {
            return false;
        }
        const int64_t started = clock_.nowMs();
        protocol::NIDIMessage reply;
        std::string sender;
        bool answered = false;
        // The stop callback is checked before each 100 ms sleep, so a stop request ends the wait
        // within one sleep.
        while (clock_.nowMs() - started < kHandshakeWaitMs && !stop()) {
            clock_.sleepMs(kHandshakeSleepMs);
            // Only the service asked may answer: another sender or message is
            // passed over.
            while (AgentReceive(*handshake_, reply, sender)) {
                // Replies from other senders, and messages with other ids, are read and discarded.
                if (sender == target && reply.id == 0) {
                    answered = true;
                    break;
                }
            }
            if (answered) break;
        }
        // A timeout, a stop request or a nonzero result all end the attempt with no output.
        if (!answered || reply.result != 0) {
            return false;
        }
        // The time counts only from the send to the last address asked: a reply after 2350 ms
        // gives 2.
        seconds = (clock_.nowMs() - started) / 1000;
        std::copy_n(reply.payload.begin(), kNodeInfoSize, nodeInfo.begin());
        if (nodeInfo[kNodeType] != kNodeTypeMember) {
            return true;
        }
        // The next address is the 32-byte controller-address field at offset 203 of the member's
        // reply.
        target = RecordText(nodeInfo.data() + kNodeControllerAddress, 32);
    }
    return false;
}

void AgentLink::HandshakeDone(const std::array<uint8_t, kNodeInfoSize>& nodeInfo, int64_t seconds) {
    records_.nodeInfo = nodeInfo;
    handshakeSeconds_ = seconds;
    linked_ = true;
    selected_ = 0;
}

std::string AgentLink::controllerAddress(int) const {
    // Every target maps to the same address: the 32-byte node-address field at offset 134 of the
    // stored node information.
    return RecordText(records_.nodeInfo.data() + kNodeAddress, 32);
}

int AgentLink::SendRequest(int target, uint8_t id, const uint8_t* payload, size_t length, uint8_t* reply,
                           size_t replyLength, int64_t timeoutMs) {
    if (!running_ || !requests_) {
        return -1;
    }
    int found = -1;
    // The search starts at the slot after the one last handed out and wraps around; with the
    // cursor at 29 it checks 0, 1, … 29, and returns -1 when all 30 are in use.
    for (int step = 1; step <= kSlotCount; ++step) {
        const int i = (slotCursor_ + step) % kSlotCount;
        if (!slots_[static_cast<size_t>(i)].inUse) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        return -1;
    }
    slotCursor_ = found;
    AgentRequestSlot& s = slots_[static_cast<size_t>(found)];
    s = AgentRequestSlot{};
    s.inUse = true;
    s.status = request_status::Pending;
    // Times are in wall seconds: with a 2 s handshake and a 10000 ms timeout, the slot is due at
    // now + 22 and expires at now + 82.
    s.due = now() + handshakeSeconds_ + kExtraWaitSeconds + timeoutMs / 1000;
    s.expiry = s.due + kExpirySeconds;
    s.target = target;
    s.id = id;
    s.reply = reply;
    s.replyLength = replyLength;
    protocol::NIDIMessage record;
    // An explicit payload comes first; an empty id-0 request carries the access code, as Handshake
    // does; other ids are sent empty.
    if (length > 0) {
        record = AgentRequestRecord(id, payload, length);
    } else if (id == 0) {
        record = AgentRequestRecord(id, accessCode(), kAccessCodeSize);
    } else {
        record = AgentRequestRecord(id, nullptr, 0);
    }
    if (!AgentSend(*requests_, controllerAddress(target), options_.servicePort, record)) {
        // The slot is returned even when sending fails, so the caller collects SendFailed through
        // RequestStatus like any other outcome.
        s.status = request_status::SendFailed;
    }
    return found;
}

uint8_t AgentLink::RequestStatus(int slot) {
    // A slot that is out of range or already collected reads NoAnswer; a final status is returned
    // once, and that frees the slot.
    if (slot < 0 || slot >= kSlotCount || !slots_[static_cast<size_t>(slot)].inUse) {
        return request_status::NoAnswer;
    }
    AgentRequestSlot& s = slots_[static_cast<size_t>(slot)];
    if (s.status == request_status::Pending) {
        return request_status::Pending;
    }
    s.inUse = false;
    return s.status;
}

void AgentLink::ReceiveReplies() {
    if (!requests_) {
        return;
    }
    protocol::NIDIMessage reply;
    std::string sender;
    // All waiting datagrams are drained; each one fills only the first pending slot that matches,
    // and one matching no slot is dropped.
    while (AgentReceive(*requests_, reply, sender)) {
        for (AgentRequestSlot& s : slots_) {
            if (s.inUse && s.status == request_status::Pending && s.id == reply.id &&
                controllerAddress(s.target) == sender) {
                s.status = reply.result;
                if (s.reply != nullptr) {
                    // The reply buffer belongs to the caller and must stay valid while the slot is
                    // pending; at most replyLength bytes are copied.
                    std::copy_n(reply.payload.begin(), std::min(s.replyLength, reply.payload.size()), s.reply);
                }
                // A result byte of 0 equals Pending, so it is stored as Answered; otherwise the
                // slot would never complete.
                if (s.status == request_status::Pending) {
                    s.status = request_status::Answered;
                }
                break;
            }
        }
    }
    // A pending slot past its due time becomes NoAnswer; a final status nobody collects is freed
    // once its expiry passes.
    const int64_t t = now();
    for (AgentRequestSlot& s : slots_) {
        if (!s.inUse) continue;
        if (s.status != request_status::Pending) {
            if (t > s.expiry) s.inUse = false;  // nobody collected it
        } else if (t > s.due) {
            s.status = request_status::NoAnswer;
        }
    }
}

bool AgentLink::PollStep() {
    if (selected_ < 0) {
        return false;
    }
    // The poll in flight first: once it has ended, the next one goes out in
    // the same step, so that each record is asked for every six steps.
    bool evaluate = false;
    if (inFlight_ >= 0) {
        AgentPollEntry& e = polls_[static_cast<size_t>(inFlight_)];
        const uint8_t status = RequestStatus(e.slot);
        e.status = status;
        if (status == request_status::Pending) {
            return false;
        }
        inFlight_ = -1;
        e.slot = -1;
        linkStatus_ = status;
        if (status != request_status::NoAnswer) {
            // The node-information poll writes straight into records_.nodeInfo, so this check sees
            // the reply just received.
            if (e.id == 0 && records_.nodeInfo[kNodeType] == kNodeTypeMember) {
                selected_ = -1;  // the service became a member computer: polling stops
                return false;
            }
            evaluate = e.evaluatesStatus;
        }
        // Any final status counts, NoAnswer included, and dataReady_ stays set once all six
        // entries have been asked at least once.
        if (std::all_of(polls_.begin(), polls_.end(),
                        [](const AgentPollEntry& p) { return p.status != request_status::NeverAsked; })) {
            dataReady_ = true;
        }
    }
    const int64_t t = now();
    // The search resumes after the entry sent last: lastSent_ starts at 5, so the first send is
    // entry 0, the output record.
    for (int step = 1; step <= kPollCount; ++step) {
        const int i = (lastSent_ + step) % kPollCount;
        AgentPollEntry& e = polls_[static_cast<size_t>(i)];
        // An entry whose period (1 s by default) has not passed since its last send is skipped;
        // lastSend starts at 0, so every entry is due at first.
        if (t - e.lastSend < e.periodSeconds) continue;
        const int slot = SendRequest(selected_, e.id, nullptr, 0, e.buffer, e.length, kPollTimeoutMs);
        if (slot < 0) continue;  // no free slot: the next entry may find one
        e.slot = slot;
        e.lastSend = t;
        inFlight_ = i;
        lastSent_ = i;
        break;
    }
    return evaluate;
}

}  // namespace snmpagent
