/*
 * Resolves address texts, decides whether an address is a broadcast (the limited broadcast, the
 * loopback network's broadcast or any IPv4 interface broadcast), searches byte runs for a pattern,
 * and drives a datagram link. DatagramOpen must come first: it stores the clock and opens the
 * socket. DatagramSetTarget then sets the peer and whether answers from any sender count.
 * DatagramSend and DatagramReceive rely on the socket, target and broadcast flag left in the link,
 * and DatagramReceive records in lastSender the sender of each datagram it takes.
 */
#include "comm/transports/transport_socket.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "comm/xcp/xcp_errors.h"

namespace comm {

namespace {

constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFFu;  // 127.255.255.255
// Datagrams from others than the card are skipped; a flood of them must not
// hold a read for good on a clock that does not move by itself.
constexpr int kMaxForeignDatagrams = 64;

// Walks the system's interface list and stops at the first IPv4 broadcast address equal to ip
// (host byte order); false when the list cannot be read, so only the two fixed broadcast addresses
// are then recognised.
bool interfaceBroadcast(uint32_t ip) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr ||
            entry->ifa_broadaddr->sa_family != AF_INET) {
            continue;
        }
        sockaddr_in address{};
        // The copy into a sockaddr_in is made only after the family has been checked as AF_INET.
        std::memcpy(&address, entry->ifa_broadaddr, sizeof address);
        // ntohl turns the network-order address into host order so it compares with ip.
        found = ntohl(address.sin_addr.s_addr) == ip;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

uint32_t ResolveHostAddress(const char* text) {
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    if (std::strcmp(text, "255.255.255.255") == 0) {
        return kLimitedBroadcast;
    }
    uint32_t ip = 0;
    // A failed lookup gives 0, the same value as a null or empty text, so callers treat 0 as an
    // unknown address.
    return platform::resolveIpv4(text, ip) ? ip : 0;
}

std::string SocketAddressText(uint32_t ip) { return platform::SocketAddress{ip, 0}.ipText(); }

std::string SocketHostName(uint32_t ip) { return platform::hostNameOf(ip); }

bool IsBroadcastAddress(uint32_t ip) {
    return ip == kLimitedBroadcast || ip == kLoopbackBroadcast || interfaceBroadcast(ip);
}

// Each start offset from 0 to count minus the pattern length is compared in full; a null or empty
// pattern, or one longer than the bytes, gives npos. E.g. "ab" in the 5 bytes "xxabx" is tried at
// offsets 0 through 3 and found at 2.
size_t FindBytes(const uint8_t* text, size_t count, const char* pattern) {
    const size_t length = pattern != nullptr ? std::strlen(pattern) : 0;
    if (text == nullptr || length == 0 || length > count) {
        return std::string::npos;
    }
    for (size_t start = 0; start + length <= count; ++start) {
        if (std::memcmp(text + start, pattern, length) == 0) {
            return start;
        }
    }
    return std::string::npos;
}

int32_t DatagramOpen(DatagramLink& link, platform::Clock& clock) {
    link.clock = &clock;
    link.socket = platform::UdpSocket::open(platform::SocketAddress::any(0), clock);
    return link.socket ? XCPERR_NOERROR : XCPERR_NOSOCKET;
}

int32_t DatagramSetTarget(DatagramLink& link, const std::string& address, uint16_t port) {
    if (!link.socket) {
        return XCPERR_CONNNOTOPEN;
    }
    const uint32_t ip = ResolveHostAddress(address.c_str());
    if (ip == 0) {
        return XCPERR_INITCONNFAILED;
    }
    link.target = platform::SocketAddress{ip, port};
    link.broadcast = IsBroadcastAddress(ip);
    // The socket sits on a port the system picked, so address reuse has
    // nothing to share; only a broadcast needs an option.
    if (link.broadcast && !link.socket->setBroadcast(true)) {
        return XCPERR_INITCONNFAILED;
    }
    return XCPERR_NOERROR;
}

int32_t DatagramSend(DatagramLink& link, const uint8_t* bytes, uint32_t count) {
    if (!link.socket) {
        return XCPERR_CONNNOTOPEN;
    }
    if (bytes == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    const long sent = link.socket->sendTo(link.target, bytes, count);
    // Zero bytes sent for a non-empty datagram means nothing went out; any other count short of
    // count, a negative failure result included, is a short write.
    if (sent == 0 && count > 0) {
        return XCPERR_NOOUTPUT;
    }
    return sent == static_cast<long>(count) ? XCPERR_NOERROR : XCPERR_SHORTWRITE;
}

int32_t DatagramReceive(DatagramLink& link, uint8_t* buffer, uint32_t size, uint32_t* received) {
    *received = 0;
    if (!link.socket) {
        return XCPERR_CONNNOTOPEN;
    }
    if (buffer == nullptr || size == 0) {
        return XCPERR_VOIDPOINTER;
    }
    // Skipped datagrams do not extend the wait.
    const int64_t deadline = link.clock->nowMs() + link.timeoutMs;
    // The counter runs from 0 through 64, so at most 65 datagrams are received; if all come from
    // foreign senders, the read ends as a timeout even with time left.
    for (int foreign = 0; foreign <= kMaxForeignDatagrams; ++foreign) {
        platform::Datagram datagram;
        // Once the deadline has passed the remaining time is clamped to 0, so the receive polls
        // instead of being given a negative wait.
        const int64_t left = deadline - link.clock->nowMs();
        switch (link.socket->receiveFrom(buffer, size, left > 0 ? left : 0, datagram)) {
        case platform::SocketResult::Ok: break;
        case platform::SocketResult::Timeout: return XCPERR_TIMEOUT;
        default: return XCPERR_READERROR;
        }
        // Only the card we asked answers a datagram sent to it alone.
        if (!link.broadcast && datagram.from != link.target) {
            continue;
        }
        // The sender is recorded before the truncation check, so even a rejected oversized
        // datagram updates lastSender.
        link.lastSender = datagram.from;
        if (datagram.truncated) {
            return XCPERR_READERROR;
        }
        *received = static_cast<uint32_t>(datagram.size);
        if (datagram.size == 0) {
            return XCPERR_NOINPUT;
        }
        // Only a datagram that fills the whole buffer counts as complete; e.g. 40 bytes into a
        // 1536-byte buffer gives XCPERR_SHORTREAD with *received 40.
        return datagram.size < size ? XCPERR_SHORTREAD : XCPERR_NOERROR;
    }
    return XCPERR_TIMEOUT;
}

}  // namespace comm
