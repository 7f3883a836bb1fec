#pragma once
// The IPX datagram network as the service's IPX transport sees it: sockets
// bound to an IPX socket number, the adapters' own addresses, and sending
// and receiving datagrams. The transport's logic sits on this interface; the
// system's implementation says when the computer has no IPX at all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace service {

// An IPX address: network number, node number and socket number.
struct IpxAddress {
    std::array<uint8_t, 4> network{};
    std::array<uint8_t, 6> node{};
    uint16_t socket = 0;

    // The same computer: network and node numbers agree (sockets may differ).
    bool sameNode(const IpxAddress& other) const { return network == other.network && node == other.node; }
    bool operator==(const IpxAddress& other) const { return sameNode(other) && socket == other.socket; }
    bool operator!=(const IpxAddress& other) const { return !(*this == other); }

    // "NNNNNNNN.HHHHHHHHHHHH": how the computer table knows an IPX member.
    std::string text() const;
    static bool parseText(const std::string& text, IpxAddress& out);
};

// Node FF-FF-FF-FF-FF-FF of network 0: every computer on the local network.
IpxAddress IpxBroadcast(uint16_t socket);

class IpxSocket {
public:
    virtual ~IpxSocket() = default;
    // How many IPX adapters the computer has; -1 when it cannot tell.
    virtual int adapterCount() = 0;
    // The address of adapter index (0 to adapterCount() - 1).
    virtual bool adapterAddress(int index, IpxAddress& out) = 0;
    // Sends one datagram; the bytes that went out, or -1.
    virtual long sendTo(const IpxAddress& to, const uint8_t* data, size_t size) = 0;
    // Takes one waiting datagram without blocking: false when none waits.
    // A datagram longer than capacity is cut to it.
    virtual bool receiveFrom(uint8_t* buffer, size_t capacity, size_t& received, IpxAddress& from) = 0;
};

enum class IpxBindResult { Ok, SocketInUse, Failed };

class IpxNetwork {
public:
    virtual ~IpxNetwork() = default;
    // Why this computer has no IPX network; empty when it has one.
    virtual std::string unavailableReason() const = 0;
    // A non-blocking datagram socket bound to local (network and node 0:
    // any adapter; socket 0: a free socket number). Null with the reason
    // when it cannot be bound.
    virtual std::unique_ptr<IpxSocket> open(const IpxAddress& local, bool allowBroadcast, IpxBindResult& result) = 0;
};

// This system's IPX network: Linux has none (the kernel no longer carries
// the protocol), so it always reports itself unavailable.
class SystemIpxNetwork : public IpxNetwork {
public:
    std::string unavailableReason() const override;
    std::unique_ptr<IpxSocket> open(const IpxAddress& local, bool allowBroadcast, IpxBindResult& result) override;
};

}  // namespace service
