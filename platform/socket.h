#pragma once
// IPv4 UDP and TCP over POSIX sockets. Every socket is nonblocking; every
// wait for input goes through a Clock and has a bound.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/file_descriptor.h"

namespace platform {

struct SocketAddress {
    uint32_t ip = 0;  // IPv4 address in host byte order (0x7F000001 is 127.0.0.1)
    uint16_t port = 0;

    static SocketAddress any(uint16_t port) { return {0, port}; }
    static SocketAddress loopback(uint16_t port) { return {0x7F000001u, port}; }

    std::string ipText() const;  // "127.0.0.1"
    std::string text() const;    // "127.0.0.1:3069"
    bool operator==(const SocketAddress& other) const {
        return ip == other.ip && port == other.port;
    }
    bool operator!=(const SocketAddress& other) const { return !(*this == other); }
};

// Dotted-quad text only ("a.b.c.d", decimal); false for anything else.
bool parseIpv4(const std::string& text, uint32_t& ip);
// Dotted-quad text, else the first IPv4 address of a host-name lookup.
bool resolveIpv4(const std::string& host, uint32_t& ip);
// The host name a reverse lookup gives, or an empty text.
std::string hostNameOf(uint32_t ip);

enum class SocketResult { Ok, Timeout, Closed, Failed };

// One received datagram.
struct Datagram {
    size_t size = 0;         // bytes stored in the buffer
    bool truncated = false;  // the datagram was longer than the buffer
    SocketAddress from;
    uint32_t localIp = 0;        // our address on the interface it arrived on
    uint32_t destinationIp = 0;  // the address it was sent to (may be a broadcast)
};

class UdpSocket {
public:
    struct Options {
        bool reuseAddress = false;  // SO_REUSEADDR, set before binding
        bool broadcast = false;     // SO_BROADCAST: needed to send to broadcast addresses
    };

    // A socket bound to local (address 0 = any; port 0 = one the system picks).
    static std::unique_ptr<UdpSocket> open(const SocketAddress& local, Clock& clock,
                                           const Options& options, std::string* error = nullptr);
    static std::unique_ptr<UdpSocket> open(const SocketAddress& local, Clock& clock) {
        return open(local, clock, Options{});
    }

    int fd() const { return fd_.get(); }
    SocketAddress localAddress() const;
    uint16_t localPort() const { return localAddress().port; }
    bool setBroadcast(bool on);

    // Sends one datagram; the bytes sent (all of them) or -1.
    long sendTo(const SocketAddress& to, const uint8_t* bytes, size_t count);
    // Waits up to timeoutMs (0: only what is queued now) for one datagram.
    SocketResult receiveFrom(uint8_t* buffer, size_t capacity, int64_t timeoutMs, Datagram& out);

private:
    UdpSocket(UniqueFd fd, Clock& clock) : fd_(std::move(fd)), clock_(clock) {}
    UniqueFd fd_;
    Clock& clock_;
};

class TcpConnection {
public:
    // Connects within timeoutMs of real time (a connection attempt cannot be
    // hurried by a virtual clock); later receive waits go through clock.
    static std::unique_ptr<TcpConnection> connect(const SocketAddress& to, int64_t timeoutMs,
                                                  Clock& clock, std::string* error = nullptr);

    int fd() const { return fd_.get(); }
    SocketAddress localAddress() const;
    SocketAddress peerAddress() const;

    // Sends all bytes (never raising SIGPIPE); the count, fewer when the peer
    // stopped taking them for too long, or -1 on failure.
    long send(const uint8_t* bytes, size_t count);
    // Waits up to timeoutMs for data; Ok with received > 0, Closed at the
    // peer's end of stream, Timeout, or Failed.
    SocketResult receive(uint8_t* buffer, size_t capacity, int64_t timeoutMs, size_t& received);
    bool shutdownSend();

private:
    friend class TcpListener;
    TcpConnection(UniqueFd fd, Clock& clock) : fd_(std::move(fd)), clock_(clock) {}
    UniqueFd fd_;
    Clock& clock_;
};

// A listening socket, for test servers.
class TcpListener {
public:
    static std::unique_ptr<TcpListener> listen(const SocketAddress& local, Clock& clock,
                                               std::string* error = nullptr);
    SocketAddress localAddress() const;
    uint16_t port() const { return localAddress().port; }
    // Null when no connection came within timeoutMs.
    std::unique_ptr<TcpConnection> accept(int64_t timeoutMs);

private:
    TcpListener(UniqueFd fd, Clock& clock) : fd_(std::move(fd)), clock_(clock) {}
    UniqueFd fd_;
    Clock& clock_;
};

}  // namespace platform
