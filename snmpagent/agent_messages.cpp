/*
 * Links AgentLink to the socket and codec layers. AgentRequestRecord builds a request, AgentSend
 * encodes it and sends it as one datagram, and AgentReceive reads and decodes one waiting datagram
 * together with its sender. The last two functions supply the defaults for the service port and
 * the first address the handshake asks.
 */
#include "snmpagent/agent_messages.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace snmpagent {

protocol::NIDIMessage AgentRequestRecord(uint8_t id, const uint8_t* payload, size_t length) {
    protocol::NIDIMessage record;
    record.marker = protocol::kNidiMarkerNormal;
    record.result = 0;
    record.id = id;
    if (payload != nullptr) {
        // A payload longer than kNidiPayloadNormal is cut to that size; a null payload leaves the
        // record's payload as it was constructed.
        std::memcpy(record.payload.data(), payload, std::min(length, protocol::kNidiPayloadNormal));
    }
    return record;
}

bool AgentSend(platform::UdpSocket& socket, const std::string& address, uint16_t port,
               const protocol::NIDIMessage& record) {
    uint32_t ip = 0;
    // The address must be dotted IPv4 text; anything else fails before any packet is sent.
    if (!platform::parseIpv4(address, ip)) {
        return false;
    }
    std::array<uint8_t, protocol::kNidiRecordExtended> datagram{};
    const size_t size =
        protocol::NIDIPackMessage(record, datagram.data(), datagram.size(), protocol::NIDIDatagramForm::Full);
    // The send fails when encoding produces no bytes or when fewer bytes go out than were encoded.
    return size != 0 && socket.sendTo(platform::SocketAddress{ip, port}, datagram.data(), size) ==
                            static_cast<long>(size);
}

bool AgentReceive(platform::UdpSocket& socket, protocol::NIDIMessage& record, std::string& sender) {
    std::array<uint8_t, protocol::kNidiAgentReceiveMax> datagram{};
    platform::Datagram got;
    if (socket.receiveFrom(datagram.data(), datagram.size(), 0, got) != platform::SocketResult::Ok ||
        got.size == 0) {
        return false;
    }
    // Only the got.size bytes actually received are decoded.
    protocol::NIDIUnpackMessage(record, datagram.data(), got.size);
    sender = got.from.ipText();
    return true;
}

uint16_t AgentServicePort() {
    const servent* entry = ::getservbyname("qv3", "udp");
    // getservbyname gives the port in network byte order, hence ntohs.
    return entry != nullptr ? ntohs(static_cast<uint16_t>(entry->s_port)) : protocol::kNidiRequestPort;
}

std::string AgentFirstLocalAddress() {
    ifaddrs* list = nullptr;
    std::string first = "127.0.0.1";
    if (::getifaddrs(&list) != 0) {
        return first;
    }
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // The first IPv4 interface that is up wins, and that can be loopback when the system lists
        // it first.
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_UP) != 0) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            first = platform::SocketAddress{ntohl(in->sin_addr.s_addr), 0}.ipText();
            break;
        }
    }
    ::freeifaddrs(list);
    return first;
}

}  // namespace snmpagent
