/*
 * IpxTransport serves request datagrams over an IPX network. Open finds this computer's addresses
 * by listing adapters, or else by a broadcast probe that comes back to itself, and binds the
 * service socket number once per address. Each Step opens the transport if it is closed, and
 * otherwise drains every adapter socket into free client slots. Member messages are handled here
 * and all other requests go to the router. Then Step sends the member notices that are due. A slot
 * stays busy from routing until SendReply answers on the adapter the request came in on and frees
 * it. The adapter list is replaced only by Open and cleared by Close, under adapterMutex_.
 */
#include "service/network/ipx_transport.h"

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"
#include "common/record_file.h"
#include "service/network/node_info.h"

namespace service {

namespace {

using protocol::NIDIMessage;

// This flag value is set in every request origin from this transport.
constexpr uint8_t kFlagIpx = 0x03;
constexpr size_t kProbeSize = 8;

// The member program puts its network number at the front of the name
// field and its node number at the front of the address field; the low 16
// bits of the socket value are its socket number, in network byte order as
// an IPX address holds it.
bool entryIsNode(const MemberTable::Entry& e, const IpxAddress& sender) {
    return std::equal(sender.network.begin(), sender.network.end(), e.MemberNet.bytes.begin(),
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }) &&
           std::equal(sender.node.begin(), sender.node.end(), e.MemberAddress.bytes.begin(),
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

// The socket number comes from the first two socket bytes, high byte first: bytes 40 05 give
// 0x4005.
IpxAddress memberAddress(const MemberTable::Entry& e) {
    IpxAddress address;
    std::memcpy(address.network.data(), e.MemberNet.bytes.data(), address.network.size());
    std::memcpy(address.node.data(), e.MemberAddress.bytes.data(), address.node.size());
    address.socket = static_cast<uint16_t>(e.MemberSocket[0] << 8 | e.MemberSocket[1]);
    return address;
}

template <size_t N, size_t M>
void putBinary(protocol::NIDIText<N>& field, const std::array<uint8_t, M>& bytes) {
    static_assert(M <= N, "field too small");
    field.bytes.fill('\0');
    std::memcpy(field.bytes.data(), bytes.data(), M);
}

}  // namespace

IpxTransport::IpxTransport(const UdpServerParts& parts, std::unique_ptr<IpxNetwork> network,
                           std::function<std::string()> computerName)
    : parts_(parts),
      network_(std::move(network)),
      computerName_(std::move(computerName)),
      memberProtocol_(parts),
      receiveBuffer_(protocol::kNidiRecordExtended),
      requestPayload_(protocol::kNidiPayloadExtended) {}

IpxTransport::~IpxTransport() {
    Close();
}

bool IpxTransport::Open() {
    unavailableReason_.clear();
    // A switch-off flag file, or having no network, keeps IPX closed with an empty reason.
    if (!network_ || common::FileExists(parts_.settings.path(kSwitchOffFlag))) {
        return false;
    }
    // A non-empty reason ends the open and stays in unavailableReason_. It is cleared above so
    // that an earlier reason does not remain.
    unavailableReason_ = network_->unavailableReason();
    if (!unavailableReason_.empty()) {
        return false;
    }
    std::vector<IpxAddress> found = listAdapters();
    // The probe is tried only when listing found no adapter.
    if (found.empty() && !discoverOwnAddress(found)) {
        return false;
    }
    std::vector<Adapter> adapters;
    for (auto& address : found) {
        // Every address is bound to the same service socket number.
        address.socket = kServiceSocket;
        IpxBindResult result = IpxBindResult::Failed;
        auto socket = network_->open(address, false, result);
        if (!socket) {
            // If one bind fails, the whole open fails. The sockets already bound are freed with
            // the local vector, and adapters_ keeps what it held.
            return false;  // a socket number in use is not retried
        }
        adapters.push_back(Adapter{address, std::move(socket)});
    }
    {
        std::lock_guard<std::mutex> lock(adapterMutex_);
        adapters_ = std::move(adapters);
    }
    // Every slot starts free after a successful open.
    for (auto& slot : slots_) {
        slot.inUse.store(false);
    }
    // open_ is set last, after the new adapter list is in place.
    open_.store(true);
    return true;
}

std::vector<IpxAddress> IpxTransport::listAdapters() {
    std::vector<IpxAddress> found;
    IpxBindResult result = IpxBindResult::Failed;
    // The all-zero address binds a temporary socket on any adapter with a free number. It is used
    // only to ask for adapter addresses and closes when this function returns.
    auto probe = network_->open(IpxAddress{}, false, result);
    if (!probe) {
        return found;
    }
    // The count is capped at kMaxAdapters, and a count of -1 runs the loop zero times.
    const int count = std::min(probe->adapterCount(), static_cast<int>(kMaxAdapters));
    for (int i = 0; i < count; ++i) {
        IpxAddress address;
        if (!probe->adapterAddress(i, address)) {
            continue;
        }
        // Two adapters can report the same network and node: one socket serves both.
        const bool known = std::any_of(found.begin(), found.end(),
                                       [&](const IpxAddress& a) { return a.sameNode(address); });
        if (!known) {
            // The socket number is cleared here; Open sets the service socket number later.
            address.socket = 0;
            found.push_back(address);
        }
    }
    return found;
}

std::unique_ptr<IpxSocket> IpxTransport::openProbeSocket(uint16_t& socketNumber) {
    // A probe socket number in use by another program: try the next one.
    for (uint32_t number = kProbeSocket; number <= 0xFFFF; ++number) {
        IpxAddress local;
        local.socket = static_cast<uint16_t>(number);
        IpxBindResult result = IpxBindResult::Failed;
        auto socket = network_->open(local, true, result);
        if (socket) {
            socketNumber = local.socket;
            return socket;
        }
        if (result != IpxBindResult::SocketInUse) {
            break;
        }
    }
    return nullptr;
}

bool IpxTransport::discoverOwnAddress(std::vector<IpxAddress>& found) {
    uint16_t socketNumber = 0;
    auto probe = openProbeSocket(socketNumber);
    if (!probe) {
        return false;
    }
    std::array<uint8_t, kProbeSize> sent{};
    // The probe holds a marker and the current wall seconds, and an echo must match all eight
    // bytes, so a datagram from another program or an earlier run does not count.
    common::putU32(sent.data(), kProbeMarker);
    common::putU32(sent.data() + 4, static_cast<uint32_t>(parts_.clock.wallSeconds()));
    // The probe goes to the socket number actually bound, so that it comes
    // back to this socket even when the first number was taken.
    const IpxAddress everyone = IpxBroadcast(socketNumber);
    // Each attempt sends once, waits kProbeWaitMs and reads one datagram. The sender of the
    // matching echo is this computer's own address.
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        probe->sendTo(everyone, sent.data(), sent.size());
        parts_.clock.sleepMs(kProbeWaitMs);
        std::array<uint8_t, kProbeSize> got{};
        size_t received = 0;
        IpxAddress from;
        if (probe->receiveFrom(got.data(), got.size(), received, from) && received == got.size() && got == sent) {
            from.socket = 0;
            found.push_back(from);
            return true;
        }
    }
    return false;
}

void IpxTransport::Close() {
    // open_ is cleared before the adapters, so the next Step calls Open again.
    open_.store(false);
    std::lock_guard<std::mutex> lock(adapterMutex_);
    adapters_.clear();
}

bool IpxTransport::IsOwnAddress(const IpxAddress& address) const {
    std::lock_guard<std::mutex> lock(adapterMutex_);
    // Only the network and node are compared, so any socket number on one of this computer's
    // adapters counts as its own.
    return std::any_of(adapters_.begin(), adapters_.end(),
                       [&](const Adapter& a) { return a.address.sameNode(address); });
}

bool IpxTransport::IsOwnAddressText(const std::string& text) const {
    IpxAddress address;
    // Text that does not parse is never this computer's address.
    return IpxAddress::parseText(text, address) && IsOwnAddress(address);
}

std::vector<IpxAddress> IpxTransport::adapters() const {
    std::lock_guard<std::mutex> lock(adapterMutex_);
    std::vector<IpxAddress> list;
    for (const auto& a : adapters_) {
        list.push_back(a.address);
    }
    return list;
}

size_t IpxTransport::clientSlotsInUse() const {
    return static_cast<size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const ClientSlot& s) { return s.inUse.load(); }));
}

int IpxTransport::takeFreeSlot() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        // The slot found is not marked here. handleRequest marks it only when the request is
        // routed, so the same slot can be found again after a member message that needs no reply.
        if (!slots_[i].inUse.load(std::memory_order_acquire)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool IpxTransport::Step() {
    if (!open_.load()) {
        // While closed, a step is an open attempt and returns its result.
        return Open();
    }
    // Only this thread changes the adapter list, so it reads it unlocked.
    for (size_t i = 0; i < adapters_.size(); ++i) {
        if (!drainSocket(i)) {
            // With no free slot left, the other adapters wait too, until the next step.
            break;
        }
    }
    // Members on IPX get no value meant for every member.
    memberProtocol_.SendDue([this](int member, NIDIMessage& notice) { sendNotice(member, notice); }, false);
    return true;
}

bool IpxTransport::drainSocket(size_t adapter) {
    for (;;) {
        const int slot = takeFreeSlot();
        if (slot < 0) {
            return false;  // the rest waits in the sockets for the next step
        }
        size_t received = 0;
        IpxAddress from;
        if (!adapters_[adapter].socket->receiveFrom(receiveBuffer_.data(), receiveBuffer_.size(), received, from)) {
            return true;
        }
        const uint8_t* bytes = receiveBuffer_.data();
        // Datagrams shorter than a header, with an unknown marker or with a non-zero second byte
        // are dropped without using a slot, and the loop reads the next one.
        if (received < protocol::kNidiHeaderSize ||
            (bytes[0] != protocol::kNidiMarkerNormal && bytes[0] != protocol::kNidiMarkerExtended) || bytes[1] != 0) {
            continue;
        }
        // A fresh record per datagram: nothing of an earlier one shows through.
        NIDIMessage request;
        protocol::NIDIUnpackPaddedMessage(request, bytes, received);
        ClientSlot& s = slots_[static_cast<size_t>(slot)];
        // Sender, message id and adapter are stored in the slot before handling, so the reply can
        // be addressed and built from the slot alone.
        s.sender = from;
        s.id = request.id;
        s.adapter = static_cast<uint8_t>(adapter);
        handleRequest(slot, request);
    }
}

void IpxTransport::handleRequest(int slot, const NIDIMessage& request) {
    // Member handling gets a copy, so the request passed to the router below stays unchanged.
    NIDIMessage work = request;
    if (handleMemberMessage(slot, work)) {
        return;
    }
    ClientSlot& s = slots_[static_cast<size_t>(slot)];
    RequestOrigin origin;
    origin.flags = kFlagIpx;
    if (s.sender.socket == kServiceSocket) {
        origin.flags |= kFlagFromRequestPort;
    }
    if (IsOwnAddress(s.sender)) {
        origin.flags |= kFlagLocalSender;
    }
    // The key is 4 network bytes followed by 6 node bytes, and senderKeys_ turns it into the
    // origin's sender value.
    std::array<uint8_t, 10> node{};
    std::copy(s.sender.network.begin(), s.sender.network.end(), node.begin());
    std::copy(s.sender.node.begin(), s.sender.node.end(), node.begin() + 4);
    origin.senderIp = senderKeys_.keyFor(node.data(), node.size());
    // Only as many payload bytes as the message's reply length are copied into the shared request
    // buffer the router works on.
    const size_t capacity = ReplyLength(request.id);
    std::memcpy(requestPayload_.data(), request.payload.data(), capacity);
    // The slot is marked busy before routing. A zero result from the router frees it at once;
    // otherwise it stays busy until SendReply frees it.
    s.inUse.store(true, std::memory_order_release);
    const auto reply = [this, slot](const uint8_t* data, size_t length, uint8_t result) {
        SendReply(slot, data, length, result);
    };
    if (parts_.router.RouteRequest(request.id, requestPayload_.data(), capacity, kPriorityNetwork, reply, origin) ==
        0) {
        freeSlot(slot);
    }
}

bool IpxTransport::handleMemberMessage(int slot, NIDIMessage& request) {
    const uint8_t id = request.id;
    const IpxAddress sender = slots_[static_cast<size_t>(slot)].sender;
    const auto isSender = [&](const MemberTable::Entry& e) { return entryIsNode(e, sender); };
    switch (id) {
        case protocol::msg::MemberRegister: {
            const auto registration = protocol::NIDIGetRecord<protocol::NIDIMemberRegisterDataType>(request);
            MemberTable::Entry named;
            named.MemberNet.bytes = registration.memberName.bytes;
            named.MemberAddress.bytes = registration.memberAddress.bytes;
            // The access code goes to the member registered: only a sender
            // may register itself.
            if (!entryIsNode(named, sender)) {
                return true;
            }
            const int index = parts_.members.Register(registration, slots_[static_cast<size_t>(slot)].adapter,
                                                      parts_.computers, isSender, sender.text());
            // After a successful registration the member gets its access code and then the current
            // status.
            if (index >= 0) {
                const auto deliver = [this](int member, NIDIMessage& notice) { sendNotice(member, notice); };
                memberProtocol_.SendAccessCode(index, deliver);
                memberProtocol_.SendStatus(index, deliver);
            }
            return true;
        }
        case protocol::msg::MemberUnregister: {
            // A sender can remove only its own entry, and no reply is sent.
            const int index = parts_.members.FindInUse(isSender);
            if (index >= 0) {
                parts_.members.UnregisterAt(static_cast<size_t>(index));
            }
            return true;
        }
        case protocol::msg::MemberEntry: {
            const uint8_t result = memberProtocol_.FillMemberEntry(request);
            // The slot is marked busy only so that SendReply has a busy slot to answer from and
            // free.
            slots_[static_cast<size_t>(slot)].inUse.store(true, std::memory_order_release);
            SendReply(slot, request.payload.data(), ReplyLength(id), result);
            return true;
        }
        case protocol::msg::MemberShutdownReport:
            // The report is passed on even when the sender has no entry, in which case the index
            // is -1.
            memberProtocol_.RecordShutdownReport(parts_.members.FindInUse(isSender), request);
            return true;
        default:
            return false;  // 152 too: IPX has no member handling for it
    }
}

void IpxTransport::SendReply(int slot, const uint8_t* payload, size_t length, uint8_t result) {
    ClientSlot& s = slots_[static_cast<size_t>(slot)];
    // IPX carries normal messages only: an extended reply keeps the front
    // of its payload that fits.
    NIDIMessage reply;
    reply.marker = protocol::kNidiMarkerNormal;
    reply.result = result;
    reply.id = s.id;
    std::memcpy(reply.payload.data(), payload, std::min(length, protocol::kNidiPayloadNormal));
    // Node information replies get this computer's name and the receiving adapter's address. An
    // out-of-range adapter index leaves the address all zero.
    if (s.id == protocol::msg::NodeInfo || s.id == protocol::msg::NodeInfoAccess) {
        IpxAddress where;
        {
            std::lock_guard<std::mutex> lock(adapterMutex_);
            if (s.adapter < adapters_.size()) {
                where = adapters_[s.adapter].address;
            }
        }
        auto info = protocol::NIDIGetRecord<protocol::NIDIGetNodeInfoType>(reply);
        ApplyInterfaceToNodeInfo(info, computerName_ ? computerName_() : std::string(), std::string(), 0);
        // The interface fields carry the adapter's IPX address in binary.
        info.domainRole = 1;
        putBinary(info.hostName, where.network);
        putBinary(info.address, where.node);
        // The socket number goes high byte first, so 0x4005 becomes 40 05.
        putBinary(info.port, std::array<uint8_t, 2>{static_cast<uint8_t>(where.socket >> 8),
                                                    static_cast<uint8_t>(where.socket)});
        protocol::NIDISetRecord(reply, info);
    }
    sendPacked(s.adapter, s.sender, reply);  // failures are ignored
    // The slot is freed whether or not the send succeeded.
    freeSlot(slot);
}

void IpxTransport::sendNotice(int memberIndex, NIDIMessage& notice) {
    MemberTable::Entry entry;
    uint8_t adapter = 0;
    if (memberIndex < 0 || !parts_.members.Get(static_cast<size_t>(memberIndex), entry, &adapter) ||
        entry.ActiveFlag == 0) {
        // A notice is also dropped for a member whose entry is not active.
        return;  // nowhere to send it
    }
    notice.result = 0;
    sendPacked(adapter, memberAddress(entry), notice);
}

bool IpxTransport::sendPacked(size_t adapter, const IpxAddress& to, const NIDIMessage& message) {
    std::vector<uint8_t> datagram(protocol::kNidiRecordExtended);
    // A packed size of 0 means the message could not be packed, and nothing is sent.
    const size_t size = protocol::NIDIPackPaddedMessage(message, datagram.data(), datagram.size());
    // The lock is held through the send, so Close cannot clear the socket while it is in use.
    std::lock_guard<std::mutex> lock(adapterMutex_);
    if (size == 0 || adapter >= adapters_.size() || !adapters_[adapter].socket) {
        return false;
    }
    // This counts as success only when the whole datagram went out.
    return adapters_[adapter].socket->sendTo(to, datagram.data(), size) == static_cast<long>(size);
}

}  // namespace service
