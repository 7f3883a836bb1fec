#pragma once
// Socket routines under the network transports: address resolution and
// texts, a datagram link to one card (or a broadcast), and the receive
// buffer the packet transports hand their bytes out of. The UDP transport
// and the SNMP transport both sit on these.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/xcp/xcp_errors.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace comm {

constexpr size_t kSocketReceiveBufferSize = 1536;
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

// IPv4 address (host byte order) of a text: "255.255.255.255" is the
// broadcast address, a dotted address stands for itself, anything else is
// looked up as a host name (its first address). 0 when unknown.
uint32_t ResolveHostAddress(const char* text);
// Dotted text of an address.
std::string SocketAddressText(uint32_t ip);
// The host name a reverse lookup gives; empty when there is none.
std::string SocketHostName(uint32_t ip);
// True when a datagram to ip reaches every host of a network: the limited
// broadcast, the loopback network's broadcast 127.255.255.255, or the
// broadcast address of one of this computer's interfaces.
bool IsBroadcastAddress(uint32_t ip);

// First occurrence of pattern in the count bytes at text (exact,
// case-sensitive); the offset, or npos. Never reads past count and needs no
// terminator.
size_t FindBytes(const uint8_t* text, size_t count, const char* pattern);

// Bytes received (or built) and not yet handed out, at most Capacity.
template <size_t Capacity>
class ByteQueue {
public:
    static constexpr size_t kCapacity = Capacity;

    void reset() {
        cursor_ = 0;
        count_ = 0;
    }
    bool empty() const { return cursor_ >= count_; }
    size_t available() const { return count_ - cursor_; }
    const uint8_t* pending() const { return bytes_.data() + cursor_; }
    // Space to receive into; then filled() with the count received.
    uint8_t* space() { return bytes_.data(); }
    void filled(size_t count) {
        cursor_ = 0;
        count_ = count < kCapacity ? count : kCapacity;
    }
    // Replaces the contents; false (and empty) when they do not fit.
    bool assign(const uint8_t* bytes, size_t count) {
        reset();
        if (count > kCapacity) {
            return false;
        }
        std::copy(bytes, bytes + count, bytes_.begin());
        count_ = count;
        return true;
    }
    // Drops up to n bytes from the front; an emptied queue starts over.
    void drop(size_t n) {
        cursor_ += n < available() ? n : available();
        if (empty()) {
            reset();
        }
    }
    // Copies up to count bytes out and returns how many.
    size_t take(uint8_t* out, size_t count) {
        const size_t n = count < available() ? count : available();
        std::copy(pending(), pending() + n, out);
        drop(n);
        return n;
    }

private:
    std::array<uint8_t, kCapacity> bytes_{};
    size_t cursor_ = 0;
    size_t count_ = 0;
};

// The receive buffer of the datagram transports.
using ReceiveBuffer = ByteQueue<kSocketReceiveBufferSize>;

// A transport read out of a queue: up to count bytes, their number in
// *copied, XCPERR_SHORTREAD when fewer than asked were there.
template <size_t Capacity>
int32_t HandOut(ByteQueue<Capacity>& queue, uint8_t* out, uint32_t count, uint32_t* copied) {
    *copied = static_cast<uint32_t>(queue.take(out, count));
    return *copied < count ? XCPERR_SHORTREAD : XCPERR_NOERROR;
}

// A UDP socket and the peer it talks to. After a datagram to a single card
// only that card's answers are taken; after a broadcast every sender's.
struct DatagramLink {
    std::unique_ptr<platform::UdpSocket> socket;
    platform::SocketAddress target;
    bool broadcast = false;
    platform::SocketAddress lastSender;  // of the last datagram taken
    uint32_t timeoutMs = 1000;
    platform::Clock* clock = nullptr;  // set by DatagramOpen
};

// Creates the socket (any local address, a port the system picks):
// XCPERR_NOSOCKET on failure.
int32_t DatagramOpen(DatagramLink& link, platform::Clock& clock);
// Resolves the address text and sets the target; a broadcast target gets the
// broadcast option. XCPERR_INITCONNFAILED for an unknown address or an
// option that cannot be set.
int32_t DatagramSetTarget(DatagramLink& link, const std::string& address, uint16_t port);
// One datagram to the target: XCPERR_CONNNOTOPEN without a socket,
// XCPERR_NOOUTPUT or XCPERR_SHORTWRITE when it did not go out whole.
int32_t DatagramSend(DatagramLink& link, const uint8_t* bytes, uint32_t count);
// Waits up to the link's timeout for one datagram it takes (see above);
// *received its length, at most size. XCPERR_TIMEOUT when none came,
// XCPERR_READERROR on failure or for a datagram longer than size,
// XCPERR_NOINPUT for an empty one, XCPERR_SHORTREAD when shorter than size.
int32_t DatagramReceive(DatagramLink& link, uint8_t* buffer, uint32_t size, uint32_t* received);

}  // namespace comm
