/*
 * Serves NIDI requests over UDP: one request socket per local address, or a single one bound to
 * every address, plus a last socket on the discovery port, all read from the network thread.
 * Datagrams land in a shared receive buffer, are checked and unpacked, then go either to the
 * member messages handled here or to the request router. Each routed request holds a client slot
 * until SendReply answers from its interface's socket and frees it. When no slot is free, reading
 * stops and the thread waits on slotFreed_.
 */
#include "service/network/udp_server.h"

#include <netdb.h>

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"
#include "service/network/node_info.h"

namespace service {

namespace {

using protocol::NIDIMessage;

// Byte offset in the status notice payload where the wall-clock seconds are written, after the
// reported status bytes.
constexpr size_t kStatusTimeOffset = 500;

// Looks the name up in the services database for UDP and converts the port from network order;
// when the lookup fails or finds nothing, the fallback port is used.
uint16_t servicePort(const char* name, uint16_t fallback) {
    servent entry {};
    servent* found = nullptr;
    char scratch[1024];
    if (::getservbyname_r(name, "udp", &entry, scratch, sizeof scratch, &found) == 0 && found != nullptr) {
        return ntohs(static_cast<uint16_t>(found->s_port));
    }
    return fallback;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

UdpServer::Ports UdpServer::LookUpPorts() {
    Ports ports;
    ports.request = servicePort("qv3", protocol::kNidiRequestPort);
    ports.discovery = servicePort("qv3bcast", protocol::kNidiDiscoveryPort);
    return ports;
}

UdpServer::UdpServer(const UdpServerParts& parts, Ports ports,
                     std::function<std::vector<LocalAddress>()> listAddresses)
    : parts_(parts),
      ports_(ports),
      listAddresses_(std::move(listAddresses)),
      receiveBuffer_(protocol::kNidiReceiveMax),
      requestPayload_(protocol::kNidiPayloadExtended) {}

UdpServer::~UdpServer() {
    Close();
}

bool UdpServer::Open() {
    std::vector<LocalAddress> addresses = listAddresses_();
    if (addresses.size() > kMaxLocalAddresses) {
        addresses.resize(kMaxLocalAddresses);
    }
    std::vector<std::unique_ptr<platform::UdpSocket>> sockets;
    const std::string inUse = std::strerror(EADDRINUSE);
    for (size_t i = 0; i <= addresses.size(); ++i) {
        const bool discovery = i == addresses.size();
        // With a single address the request socket listens on every address.
        const uint32_t ip = discovery || addresses.size() == 1 ? 0 : addresses[i].ip;
        const uint16_t port = discovery ? ports_.discovery : ports_.request;
        std::string error;
        auto socket = platform::UdpSocket::open(platform::SocketAddress{ip, port}, parts_.clock,
                                                platform::UdpSocket::Options{}, &error);
        // Another service owns the ports: this one stays off the network.
        if (!socket && endsWith(error, inUse)) {
            // The sockets opened so far go with the local vector and open_ stays false, so the
            // next Step tries again.
            return false;
        }
        // A socket that failed for any other reason stays as a null entry, so that later indexes
        // still match the address list; users of sockets_ skip null entries.
        sockets.push_back(std::move(socket));
    }
    {
        std::lock_guard<std::mutex> lock(addressMutex_);
        addresses_ = std::move(addresses);
    }
    sockets_ = std::move(sockets);
    // Every slot is released on a successful open, so a reopened server starts with all of them
    // free.
    for (auto& slot : slots_) {
        slot.inUse.store(false);
    }
    open_.store(true);
    return true;
}

void UdpServer::Close() {
    open_.store(false);
    sockets_.clear();
}

bool UdpServer::IsOwnAddress(uint32_t ip) const {
    if (ip == 0x7F000001u) {
        return true;
    }
    std::lock_guard<std::mutex> lock(addressMutex_);
    for (const auto& a : addresses_) {
        if (a.ip == ip) {
            return true;
        }
    }
    return false;
}

bool UdpServer::IsOwnAddressText(const std::string& text) const {
    uint32_t ip = 0;
    return platform::parseIpv4(text, ip) && IsOwnAddress(ip);
}

size_t UdpServer::clientSlotsInUse() const {
    size_t count = 0;
    for (const auto& slot : slots_) {
        count += slot.inUse.load() ? 1 : 0;
    }
    return count;
}

int UdpServer::takeFreeSlot() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        // Only finds a free slot; nothing reserves it until inUse is set by handleRequest or by
        // the MemberEntry reply.
        if (!slots_[i].inUse.load(std::memory_order_acquire)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool UdpServer::senderIsLocal(const platform::Datagram& d) const {
    if (!IsOwnAddress(d.from.ip)) {
        return false;
    }
    // A loopback sender can only have reached a loopback address.
    return !IsLoopbackIp(d.from.ip) || d.destinationIp == 0 || IsLoopbackIp(d.destinationIp);
}

void UdpServer::freeSlot(int slot) {
    // The release store pairs with the acquire load in takeFreeSlot. Setting slotFreed_ ends a
    // wait that wakeFds set up when every slot was busy.
    slots_[static_cast<size_t>(slot)].inUse.store(false, std::memory_order_release);
    slotFreed_.set();
}

bool UdpServer::Step() {
    if (!open_.load()) {
        // A closed server tries to open on each step, and the step's result is whether that
        // worked.
        return Open();
    }
    Receive();
    sendMemberNotices();
    return true;
}

void UdpServer::Receive() {
    if (!open_.load()) {
        return;
    }
    for (size_t i = 0; i < sockets_.size(); ++i) {
        // Stops at the first socket whose drain found no free slot; later sockets are read on the
        // next pass.
        if (sockets_[i] && !drainSocket(i)) {
            break;
        }
    }
}

std::vector<int> UdpServer::wakeFds() {
    if (!open_.load()) {
        return {};
    }
    // Reset before looking, so that a slot freed from here on ends the wait.
    slotFreed_.reset();
    // When every slot is busy, the sockets are left out of the wait, so pending datagrams cannot
    // keep waking a thread that cannot take them; only a freed slot does.
    if (takeFreeSlot() < 0) {
        return {slotFreed_.fd()};
    }
    std::vector<int> fds;
    for (const auto& socket : sockets_) {
        if (socket) {
            fds.push_back(socket->fd());
        }
    }
    return fds;
}

bool UdpServer::drainSocket(size_t socketIndex) {
    for (;;) {
        if (takeFreeSlot() < 0) {
            return false;  // the rest waits in the sockets for the next step
        }
        platform::Datagram datagram;
        // Each datagram overwrites the shared receive buffer, so it is fully handled before the
        // next read. Any result other than Ok ends this socket's turn.
        const auto result = sockets_[socketIndex]->receiveFrom(receiveBuffer_.data(), receiveBuffer_.size(), 0,
                                                               datagram);
        if (result != platform::SocketResult::Ok) {
            return true;
        }
        handleDatagram(socketIndex, datagram);
    }
}

void UdpServer::handleDatagram(size_t socketIndex, const platform::Datagram& datagram) {
    const uint8_t* bytes = receiveBuffer_.data();
    // Drops datagrams that are shorter than the header, lack one of the two markers in the first
    // byte, or have a nonzero second byte.
    if (datagram.size < protocol::kNidiHeaderSize ||
        (bytes[0] != protocol::kNidiMarkerNormal && bytes[0] != protocol::kNidiMarkerExtended) || bytes[1] != 0) {
        return;
    }
    // The service's own broadcasts come back to it; they are not requests.
    if (IsOwnAddress(datagram.from.ip) && datagram.from.port == ports_.request) {
        return;
    }
    // A fresh record per datagram: nothing of an earlier one shows through.
    NIDIMessage request;
    protocol::NIDIUnpackMessage(request, bytes, datagram.size);

    // The discovery socket is always the last one opened. A request on any other socket is served
    // on that socket's interface.
    const size_t discoveryIndex = sockets_.size() - 1;
    if (socketIndex != discoveryIndex) {
        const int slot = takeFreeSlot();
        if (slot < 0) {
            return;
        }
        slots_[static_cast<size_t>(slot)].interfaceIndex = static_cast<uint8_t>(socketIndex);
        handleRequest(slot, request, datagram);
        return;
    }
    // The discovery port answers only request id 0.
    if (request.id != 0) {
        return;
    }
    // One node information from each interface the sender can reach; a
    // loopback interface only answers senders on this computer.
    std::vector<bool> loopback;
    {
        std::lock_guard<std::mutex> lock(addressMutex_);
        for (const auto& a : addresses_) {
            loopback.push_back(a.loopback);
        }
    }
    for (size_t i = 0; i < loopback.size(); ++i) {
        if (loopback[i] && !IsLoopbackIp(datagram.from.ip)) {
            continue;
        }
        const int slot = takeFreeSlot();
        if (slot < 0) {
            return;
        }
        slots_[static_cast<size_t>(slot)].interfaceIndex = static_cast<uint8_t>(i);
        handleRequest(slot, request, datagram);
    }
}

void UdpServer::handleRequest(int slot, const NIDIMessage& request, const platform::Datagram& datagram) {
    ClientSlot& s = slots_[static_cast<size_t>(slot)];
    // Sender and id stay in the slot because the reply may come later, through the reply callback.
    s.sender = datagram.from;
    s.id = request.id;
    NIDIMessage work = request;
    if (handleMemberMessage(slot, work, datagram)) {
        return;
    }
    RequestOrigin origin;
    origin.flags = kFlagNetwork;
    if (datagram.from.port == ports_.request) {
        origin.flags |= kFlagFromRequestPort;
    }
    // Discovery requests (id 0) never get the local-sender flag.
    if (request.id != 0 && senderIsLocal(datagram)) {
        origin.flags |= kFlagLocalSender;
    }
    origin.senderIp = datagram.from.ip;
    const size_t capacity = ReplyLength(request.id);
    // The router works on requestPayload_ in place, given the reply length for this id as its
    // capacity.
    std::memcpy(requestPayload_.data(), request.payload.data(), capacity);
    // The slot is marked busy before routing, so a reply sent during RouteRequest can free it and
    // no later datagram takes it while a reply is outstanding. A return of 0 frees it here;
    // otherwise SendReply does.
    s.inUse.store(true, std::memory_order_release);
    const auto reply = [this, slot](const uint8_t* data, size_t length, uint8_t result) {
        SendReply(slot, data, length, result);
    };
    if (parts_.router.RouteRequest(request.id, requestPayload_.data(), capacity, kPriorityNetwork, reply, origin) ==
        0) {
        freeSlot(slot);
    }
}

bool UdpServer::handleMemberMessage(int slot, NIDIMessage& request, const platform::Datagram& datagram) {
    const uint8_t id = request.id;
    if (id != protocol::msg::MemberRegister && id != protocol::msg::MemberUnregister &&
        id != protocol::msg::MemberEntry && id != protocol::msg::MemberShutdownReport &&
        id != protocol::msg::MemberReport) {
        return false;
    }
    // Every member message except MemberEntry is acted on only when it comes from the sender's
    // request port. Register and report also need the address inside the record to equal the
    // sender's IP text.
    const bool fromRequestPort = datagram.from.port == ports_.request;
    const std::string senderText = datagram.from.ipText();
    const uint8_t interfaceIndex = slots_[static_cast<size_t>(slot)].interfaceIndex;
    const auto& payload = request.payload;
    switch (id) {
        case protocol::msg::MemberRegister: {
            const auto registration =
                protocol::NIDIUnpackRecord<protocol::NIDIMemberRegisterDataType>(payload.data(), payload.size());
            if (!fromRequestPort || registration.memberAddress.str() != senderText) {
                break;
            }
            const int index = parts_.members.Register(registration, interfaceIndex, parts_.computers);
            if (index >= 0) {
                // A successful registration gets the access code first, then the current status.
                sendAccessCodeNotice(parts_.members.NextInUse(static_cast<size_t>(index)));
                sendStatusNotice(parts_.members.NextInUse(static_cast<size_t>(index)));
            }
            break;
        }
        case protocol::msg::MemberUnregister:
            if (fromRequestPort) {
                parts_.members.Unregister(senderText);
            }
            break;
        case protocol::msg::MemberEntry: {
            // The index is the first two payload bytes. An out-of-range or unknown index answers
            // with result 3 and the request payload echoed unchanged.
            const uint16_t index = common::getU16(payload.data());
            MemberTable::Entry entry;
            uint8_t result = 3;
            if (index < MemberTable::kEntries && parts_.members.Get(index, entry)) {
                entry.Index = index;
                protocol::NIDIPackRecord(entry, request.payload.data(), request.payload.size());
                result = 0;
            }
            ClientSlot& s = slots_[static_cast<size_t>(slot)];
            // Marked busy so that SendReply has a slot to free, as for routed requests.
            s.inUse.store(true, std::memory_order_release);
            SendReply(slot, request.payload.data(), ReplyLength(id), result);
            return true;
        }
        case protocol::msg::MemberShutdownReport: {
            if (!fromRequestPort) {
                break;
            }
            const int member = parts_.members.FindInUse(senderText);
            MemberTable::Entry entry;
            if (member >= 0 && parts_.members.Get(static_cast<size_t>(member), entry)) {
                const auto report = protocol::NIDIUnpackRecord<protocol::NIDIMemberShutdownReportDataType>(
                    payload.data(), payload.size());
                // A member with no computer is reported as -1.
                parts_.computers.RecordMemberShutdownReport(entry.Index == kNoComputer ? -1 : entry.Index,
                                                            report.minutes, report.seconds);
            }
            break;
        }
        case protocol::msg::MemberReport: {
            const auto report =
                protocol::NIDIUnpackRecord<protocol::NIDIMemberReportDataType>(payload.data(), payload.size());
            if (!fromRequestPort || report.memberAddress.str() != senderText) {
                break;
            }
            protocol::NIDIMemberReportDataType echo;
            int member = -1;
            // The echo record goes back as a MemberReport notice only when the member table
            // accepts the report.
            if (parts_.members.Report(senderText, report, parts_.settings.config().countdownTime, echo, member)) {
                NIDIMessage notice = protocol::NIDIMakeMessage(protocol::msg::MemberReport);
                protocol::NIDISetRecord(notice, echo);
                sendNotice(member, notice);
            }
            break;
        }
        default:
            break;
    }
    return true;  // no reply; the slot was never marked in use
}

void UdpServer::SendReply(int slot, const uint8_t* payload, size_t length, uint8_t result) {
    ClientSlot& s = slots_[static_cast<size_t>(slot)];
    // The reply reuses the id stored by handleRequest; a payload longer than the message's
    // capacity is cut.
    NIDIMessage reply = protocol::NIDIMakeMessage(s.id);
    std::memcpy(reply.payload.data(), payload, std::min(length, reply.payloadCapacity()));
    reply.result = result;
    LocalAddress where;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(addressMutex_);
        if (s.interfaceIndex < addresses_.size()) {
            where = addresses_[s.interfaceIndex];
            known = true;
        }
    }
    // Node-information replies get the interface's host name, address and request port written in,
    // so each interface's reply names itself.
    if (known && (s.id == protocol::msg::NodeInfo || s.id == protocol::msg::NodeInfoAccess)) {
        auto info = protocol::NIDIGetRecord<protocol::NIDIGetNodeInfoType>(reply);
        ApplyInterfaceToNodeInfo(info, where.hostName, where.ipText, ports_.request);
        protocol::NIDISetRecord(reply, info);
    }
    std::vector<uint8_t> datagram(protocol::kNidiDatagramExtended);
    const size_t size = protocol::NIDIPackMessage(reply, datagram.data(), datagram.size());
    // The reply leaves from the slot's interface socket. The slot is freed whether or not anything
    // was sent, including when packing returns 0.
    if (size > 0 && s.interfaceIndex < sockets_.size() && sockets_[s.interfaceIndex]) {
        sockets_[s.interfaceIndex]->sendTo(s.sender, datagram.data(), size);  // failures are ignored
    }
    freeSlot(slot);
}

void UdpServer::sendNotice(int memberIndex, NIDIMessage& notice) {
    MemberTable::Entry entry;
    uint8_t interfaceIndex = 0;
    // Nothing is sent to a missing or inactive member, to a member whose address is not IPv4 text,
    // or over an interface with no socket. Notices go to the member's request port.
    if (memberIndex < 0 || !parts_.members.Get(static_cast<size_t>(memberIndex), entry, &interfaceIndex) ||
        entry.ActiveFlag == 0) {
        return;  // nowhere to send it
    }
    uint32_t ip = 0;
    if (!platform::parseIpv4(entry.MemberAddress.str(), ip) || interfaceIndex >= sockets_.size() ||
        !sockets_[interfaceIndex]) {
        return;
    }
    notice.result = 0;
    std::array<uint8_t, protocol::kNidiDatagramNormal> datagram{};
    const size_t size = protocol::NIDIPackMessage(notice, datagram.data(), datagram.size());
    if (size > 0) {
        sockets_[interfaceIndex]->sendTo(platform::SocketAddress{ip, ports_.request}, datagram.data(), size);
    }
}

void UdpServer::sendStatusNotice(int memberIndex) {
    NIDIMessage notice = protocol::NIDIMakeMessage(protocol::msg::UPSStatus);
    const auto status = parts_.device.reportedStatus();
    std::memcpy(notice.payload.data(), status.data(), status.size());
    // The wall-clock seconds go after the status, at kStatusTimeOffset.
    common::putU32(notice.payload.data() + kStatusTimeOffset, static_cast<uint32_t>(parts_.clock.wallSeconds()));
    sendNotice(memberIndex, notice);
}

void UdpServer::sendAccessCodeNotice(int memberIndex) {
    NIDIMessage notice = protocol::NIDIMakeMessage(protocol::msg::AccessCode);
    const auto code = parts_.settings.config().accessCode;
    std::memcpy(notice.payload.data(), code.data(), code.size());
    // The access code is written twice, back to back.
    std::memcpy(notice.payload.data() + code.size(), code.data(), code.size());
    sendNotice(memberIndex, notice);
}

void UdpServer::sendMinutesNotice(int memberIndex, uint16_t minutes) {
    NIDIMessage notice = protocol::NIDIMakeMessage(protocol::msg::MemberShutdownNotice);
    common::putU16(notice.payload.data(), minutes);
    sendNotice(memberIndex, notice);
}

void UdpServer::sendMemberNotices() {
    // statusCursor_ is -1 outside a round; otherwise it marks where to look for the next member,
    // and one member gets a status notice per step. With members 2 and 5 in use and the cursor at
    // 0, steps send to 2 (cursor 3), then to 5 (cursor 6), then find none and set -1.
    int cursor = statusCursor_.load();
    if (cursor >= 0) {
        const int next = parts_.members.NextInUse(static_cast<size_t>(cursor));
        if (next >= 0) {
            sendStatusNotice(next);
        }
        const bool more = next >= 0 && static_cast<size_t>(next) + 1 < MemberTable::kEntries;
        // A round restarted meanwhile keeps its new start.
        statusCursor_.compare_exchange_strong(cursor, more ? next + 1 : -1);
    }
    int16_t minutes = 0;
    // A countdown pending for one computer takes this step. The notice for everyone is sent only
    // when none is pending, to each of the first count entries.
    const int computer = parts_.computers.TakePendingMemberCountdown(minutes);
    if (computer >= 0) {
        sendMinutesNotice(parts_.members.FindByComputer(static_cast<uint16_t>(computer)),
                          static_cast<uint16_t>(minutes));
    } else if (const uint16_t everyone = parts_.computers.broadcastNotice(); everyone != 0) {
        // Entries not in use have no address and are skipped.
        const size_t count = std::min(parts_.computers.count(), MemberTable::kEntries);
        for (size_t i = 0; i < count; ++i) {
            sendMinutesNotice(static_cast<int>(i), everyone);
        }
    }
    // Every computer waiting to be polled gets its poll in this step, through its member entry.
    for (int polled = parts_.computers.TakeMemberToPoll(); polled >= 0; polled = parts_.computers.TakeMemberToPoll()) {
        NIDIMessage notice = protocol::NIDIMakeMessage(protocol::msg::MemberPoll);
        sendNotice(parts_.members.FindByComputer(static_cast<uint16_t>(polled)), notice);
    }
}

}  // namespace service
