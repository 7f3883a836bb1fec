/*
 * Wraps the platform UDP socket calls for the engine: opening a socket, sending one datagram to a
 * dotted address, a single receive, and turning text into an IPv4 address. The stored clock is
 * handed to every socket opened.
 */
#include "core/client/ip_protocol.h"

#include <arpa/inet.h>

#include <algorithm>

namespace core {

std::unique_ptr<platform::UdpSocket> IPProtocol::CreateSocket(bool broadcast) const {
    platform::UdpSocket::Options options;
    options.broadcast = broadcast;
    // Port 0 lets the system choose the local port.
    return platform::UdpSocket::open(platform::SocketAddress::any(0), *clock_, options);
}

bool IPProtocol::SendOnIPSocket(platform::UdpSocket& socket, const std::string& address, uint16_t port,
                                const uint8_t* data, size_t length) const {
    uint32_t ip = 0;
    // An address that does not parse fails without sending anything.
    if (!platform::parseIpv4(address, ip)) return false;
    // A partial send and an error result both give false.
    return socket.sendTo(platform::SocketAddress{ip, port}, data, length) == static_cast<long>(length);
}

bool IPProtocol::ReceiveOnIPSocket(platform::UdpSocket& socket, uint8_t* buffer, size_t capacity,
                                   size_t& received, platform::SocketAddress& sender) const {
    platform::Datagram datagram;
    // Reset first, so any false return leaves received at 0.
    received = 0;
    if (socket.receiveFrom(buffer, capacity, 0, datagram) != platform::SocketResult::Ok) return false;
    // The sender is filled in even for a truncated or empty datagram that then returns false.
    sender = datagram.from;
    if (datagram.truncated || datagram.size == 0) return false;
    received = datagram.size;
    return true;
}

uint32_t IPProtocol::ResolveAddress(const std::string& text) {
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    const bool dottedForm = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.';
    });
    uint32_t ip = 0;
    if (dottedForm) {
        // Text of only digits and dots must have exactly three dots. "10.1.2" gives 0xFFFFFFFF
        // rather than being looked up as a host name.
        if (std::count(text.begin(), text.end(), '.') != 3 || !platform::parseIpv4(text, ip)) return kNone;
        return htonl(ip);
    }
    // Empty text is not dotted, so it goes to the name lookup.
    return platform::resolveIpv4(text, ip) ? htonl(ip) : kNone;
}

}  // namespace core
