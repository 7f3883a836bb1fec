#pragma once
// The thin UDP layer under the engine: nonblocking IPv4 datagram sockets
// bound to any local address and a port the system picks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/socket.h"

namespace core {

class IPProtocol {
public:
    explicit IPProtocol(platform::Clock& clock = platform::realClock()) : clock_(&clock) {}
    virtual ~IPProtocol() = default;
    IPProtocol(const IPProtocol&) = default;
    IPProtocol& operator=(const IPProtocol&) = default;

    // A nonblocking socket on any local address; null on any failure.
    std::unique_ptr<platform::UdpSocket> CreateSocket(bool broadcast) const;
    // One datagram to a dotted IPv4 address; true only when all of it went.
    bool SendOnIPSocket(platform::UdpSocket& socket, const std::string& address, uint16_t port,
                        const uint8_t* data, size_t length) const;
    // One receive attempt that does not wait. True when a datagram of 1 to
    // capacity bytes arrived; a longer one is taken from the socket but
    // counts as nothing received.
    bool ReceiveOnIPSocket(platform::UdpSocket& socket, uint8_t* buffer, size_t capacity, size_t& received,
                           platform::SocketAddress& sender) const;
    // The address in network byte order, or 0xFFFFFFFF. Dotted text must be
    // four decimal parts; anything else is looked up as a host name.
    static uint32_t ResolveAddress(const std::string& text);

    platform::Clock& clock() const { return *clock_; }

private:
    platform::Clock* clock_;
};

}  // namespace core
