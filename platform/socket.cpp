/*
 * Wraps POSIX IPv4 sockets as nonblocking UDP sockets, TCP connections and TCP listeners, and adds
 * helpers for address text and name lookups. Every descriptor is made nonblocking, either by
 * makeSocket or by accept4. Each receive or accept is therefore one nonblocking attempt, which
 * retryWithin repeats. Between attempts retryWithin waits through the object's Clock and gives up
 * at a deadline measured on that clock. Sends never wait on the clock: UDP sends go out at once,
 * and TCP sends go through writeAllBounded with a fixed bound. Each object owns its descriptor
 * through UniqueFd and holds a reference to a Clock that must outlive it.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error_text.h"

namespace platform {

namespace {

// TcpConnection::send passes this millisecond bound to writeAllBounded, for a peer that stops
// taking bytes.
constexpr int64_t kSendTimeoutMs = 5000;
// A descriptor that keeps polling readable with nothing to take must not spin
// forever on a virtual clock, where such wake-ups cost no time.
constexpr int kMaxEmptyWakeups = 100;

// SocketAddress keeps host byte order and sockaddr_in needs network byte order; fromSockaddr below
// undoes exactly this conversion.
sockaddr_in toSockaddr(const SocketAddress& address) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(address.port);
    result.sin_addr.s_addr = htonl(address.ip);
    return result;
}

SocketAddress fromSockaddr(const sockaddr_in& address) {
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

SocketAddress socketName(int fd, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    const int rc = peer ? ::getpeername(fd, generic, &length) : ::getsockname(fd, generic, &length);
    return rc == 0 ? fromSockaddr(address) : SocketAddress{};
}

bool setFlag(int fd, int level, int option, bool on) {
    const int value = on ? 1 : 0;
    return ::setsockopt(fd, level, option, &value, sizeof value) == 0;
}

// Repeats a nonblocking attempt (>= 0 done; -1 with errno EAGAIN: nothing
// yet; -1 otherwise: failed) until it delivers or timeoutMs passes on clock.
template <typename Attempt>
SocketResult retryWithin(Clock& clock, int fd, int64_t timeoutMs, ssize_t& result,
                         Attempt attempt) {
    // A zero or negative timeout puts the deadline at now, so the loop makes one attempt and
    // reports Timeout without waiting if it finds nothing. With timeoutMs 300 at clock time 1000,
    // the deadline is 1300.
    const int64_t deadline = clock.nowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    int emptyWakeups = 0;
    for (;;) {
        result = attempt();
        if (result >= 0) {
            return SocketResult::Ok;
        }
        // An interrupted call is retried at once, before the deadline is checked.
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return SocketResult::Failed;
        }
        // left is measured on the clock, so a virtual clock that jumps ahead while waiting ends
        // the loop as soon as its time is used up.
        const int64_t left = deadline - clock.nowMs();
        if (left <= 0) {
            return SocketResult::Timeout;
        }
        // Only wake-ups that reported readable but then got EAGAIN are counted. A wait that
        // returns false just loops back to the deadline check. The 101st counted wake-up ends the
        // call as Timeout.
        if (clock.waitReadable(fd, left) && ++emptyWakeups > kMaxEmptyWakeups) {
            return SocketResult::Timeout;
        }
    }
}

UniqueFd makeSocket(int type, std::string* error) {
    // SOCK_NONBLOCK lets each receive attempt return EAGAIN instead of blocking, which retryWithin
    // depends on. SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
    UniqueFd fd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        setErrnoError(error, "socket");
    }
    return fd;
}

bool bindTo(int fd, const SocketAddress& local, std::string* error) {
    const sockaddr_in address = toSockaddr(local);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        setErrnoError(error, "bind " + local.text());
        return false;
    }
    return true;
}

}  // namespace

std::string SocketAddress::ipText() const {
    in_addr address{};
    // ip is in host order while inet_ntop wants network order. Because the buffer is zero-filled,
    // a failed conversion comes back as empty text.
    address.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string SocketAddress::text() const {
    return ipText() + ":" + std::to_string(port);
}

// inet_pton with AF_INET accepts only four decimal parts. Text such as "1.2.3" or a host name
// returns false and leaves ip untouched.
bool parseIpv4(const std::string& text, uint32_t& ip) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) {
        return false;
    }
    ip = ntohl(address.s_addr);
    return true;
}

// Numeric text skips the lookup. An empty host fails without any lookup, and on failure ip keeps
// its old value. Otherwise only the first IPv4 result is used; SOCK_DGRAM in the hints stops
// getaddrinfo from listing each address once per socket type.
bool resolveIpv4(const std::string& host, uint32_t& ip) {
    if (parseIpv4(host, ip)) {
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 ||
        found == nullptr) {
        return false;
    }
    // The address is read from the result list before freeaddrinfo releases it.
    ip = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return true;
}

// NI_NAMEREQD makes getnameinfo fail rather than fall back to the numeric form, so an address with
// no name gives empty text instead of its dotted quad.
std::string hostNameOf(uint32_t ip) {
    const sockaddr_in address = toSockaddr({ip, 0});
    char name[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name,
                      sizeof name, nullptr, 0, NI_NAMEREQD) != 0) {
        return {};
    }
    return name;
}

// --- UDP ---

std::unique_ptr<UdpSocket> UdpSocket::open(const SocketAddress& local, Clock& clock,
                                           const Options& options, std::string* error) {
    UniqueFd fd = makeSocket(SOCK_DGRAM, error);
    if (!fd.valid()) {
        return nullptr;
    }
    // Options are applied before bind because SO_REUSEADDR only affects a later bind. IP_PKTINFO
    // is always turned on so that receiveFrom can report each datagram's local and destination
    // address. Any failing step drops fd, which closes the socket, and returns null with the error
    // text set.
    if ((options.reuseAddress && !setFlag(fd.get(), SOL_SOCKET, SO_REUSEADDR, true)) ||
        (options.broadcast && !setFlag(fd.get(), SOL_SOCKET, SO_BROADCAST, true)) ||
        !setFlag(fd.get(), IPPROTO_IP, IP_PKTINFO, true)) {
        setErrnoError(error, "setsockopt");
        return nullptr;
    }
    if (!bindTo(fd.get(), local, error)) {
        return nullptr;
    }
    return std::unique_ptr<UdpSocket>(new UdpSocket(std::move(fd), clock));
}

SocketAddress UdpSocket::localAddress() const {
    return socketName(fd_.get(), false);
}

bool UdpSocket::setBroadcast(bool on) {
    return setFlag(fd_.get(), SOL_SOCKET, SO_BROADCAST, on);
}

// EINTR is retried because nothing was sent. Any other failure returns -1, including EAGAIN on a
// full send buffer, as does a partial count.
long UdpSocket::sendTo(const SocketAddress& to, const uint8_t* bytes, size_t count) {
    const sockaddr_in address = toSockaddr(to);
    ssize_t n;
    do {
        n = ::sendto(fd_.get(), bytes, count, MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (n < 0 && errno == EINTR);
    // A datagram goes whole or not at all.
    return n == static_cast<ssize_t>(count) ? static_cast<long>(n) : -1;
}

SocketResult UdpSocket::receiveFrom(uint8_t* buffer, size_t capacity, int64_t timeoutMs,
                                    Datagram& out) {
    // sender, part and control live outside the lambda so their contents can still be read after
    // retryWithin returns.
    sockaddr_in sender{};
    iovec part{buffer, capacity};
    // Room for exactly one in_pktinfo control message, aligned as cmsghdr so the CMSG macros can
    // walk it.
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    ssize_t length = 0;
    const SocketResult result = retryWithin(clock_, fd_.get(), timeoutMs, length, [&] {
        // recvmsg rewrites msg_namelen, msg_controllen and msg_flags, so the header is rebuilt
        // before every attempt rather than reusing what a failed try left behind.
        message = msghdr{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_TRUNC makes the result the datagram's real length.
        return ::recvmsg(fd_.get(), &message, MSG_DONTWAIT | MSG_TRUNC);
    });
    if (result != SocketResult::Ok) {
        return result;
    }
    out = Datagram{};
    // With MSG_TRUNC, length is the datagram's full length, so size is clamped to capacity. For
    // example, a 600-byte datagram read into 512 bytes of capacity gives size 512 and truncated
    // true.
    out.size = static_cast<size_t>(length) < capacity ? static_cast<size_t>(length) : capacity;
    out.truncated = static_cast<size_t>(length) > capacity || (message.msg_flags & MSG_TRUNC) != 0;
    out.from = fromSockaddr(sender);
    // Walks every control message. If none is IP_PKTINFO, localIp and destinationIp stay 0 from
    // the reset above.
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
         entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level == IPPROTO_IP && entry->cmsg_type == IP_PKTINFO &&
            entry->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo info{};
            // The struct is copied out of the control data rather than read through a cast of
            // CMSG_DATA.
            std::memcpy(&info, CMSG_DATA(entry), sizeof info);
            out.localIp = ntohl(info.ipi_spec_dst.s_addr);
            out.destinationIp = ntohl(info.ipi_addr.s_addr);
        }
    }
    return SocketResult::Ok;
}

// --- TCP ---

std::unique_ptr<TcpConnection> TcpConnection::connect(const SocketAddress& to, int64_t timeoutMs,
                                                      Clock& clock, std::string* error) {
    UniqueFd fd = makeSocket(SOCK_STREAM, error);
    if (!fd.valid()) {
        return nullptr;
    }
    const sockaddr_in address = toSockaddr(to);
    // A nonblocking connect usually returns EINPROGRESS; EINTR is treated the same way, because
    // the attempt continues in the background. The outcome is then awaited with pollFd in real
    // time rather than through clock, and read from SO_ERROR. A connect that succeeds at once
    // skips the wait.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            setErrnoError(error, "connect " + to.text());
            return nullptr;
        }
        int failure = 0;
        socklen_t length = sizeof failure;
        const int revents = pollFd(fd.get(), POLLOUT, timeoutMs);
        // A zero result means the wait ran out and is reported as ETIMEDOUT. A negative result
        // keeps the errno that pollFd left.
        if (revents <= 0) {
            errno = revents == 0 ? ETIMEDOUT : errno;
            setErrnoError(error, "connect " + to.text());
            return nullptr;
        }
        // Being writable alone does not mean connected. SO_ERROR holds the connect's outcome, such
        // as ECONNREFUSED, and that replaces errno in the error text.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0) {
            errno = failure != 0 ? failure : errno;
            setErrnoError(error, "connect " + to.text());
            return nullptr;
        }
    }
    return std::unique_ptr<TcpConnection>(new TcpConnection(std::move(fd), clock));
}

SocketAddress TcpConnection::localAddress() const {
    return socketName(fd_.get(), false);
}

SocketAddress TcpConnection::peerAddress() const {
    return socketName(fd_.get(), true);
}

long TcpConnection::send(const uint8_t* bytes, size_t count) {
    // MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE. This path never waits on
    // clock_.
    return writeAllBounded(fd_.get(), bytes, count, kSendTimeoutMs, MSG_NOSIGNAL);
}

SocketResult TcpConnection::receive(uint8_t* buffer, size_t capacity, int64_t timeoutMs,
                                    size_t& received) {
    received = 0;
    // Zero capacity is refused because recv into zero bytes returns 0, which would be read as the
    // peer's end of stream.
    if (capacity == 0) {
        return SocketResult::Failed;
    }
    ssize_t n = 0;
    const SocketResult result = retryWithin(clock_, fd_.get(), timeoutMs, n, [&] {
        return ::recv(fd_.get(), buffer, capacity, MSG_DONTWAIT);
    });
    if (result != SocketResult::Ok) {
        return result;
    }
    // Only after a successful attempt does 0 mean end of stream.
    if (n == 0) {
        return SocketResult::Closed;
    }
    received = static_cast<size_t>(n);
    return SocketResult::Ok;
}

bool TcpConnection::shutdownSend() {
    // Half-closes the connection: the peer sees end of stream while this side can still receive.
    return ::shutdown(fd_.get(), SHUT_WR) == 0;
}

std::unique_ptr<TcpListener> TcpListener::listen(const SocketAddress& local, Clock& clock,
                                                 std::string* error) {
    UniqueFd fd = makeSocket(SOCK_STREAM, error);
    if (!fd.valid()) {
        return nullptr;
    }
    // A test server restarted on its port must not wait out TIME_WAIT.
    if (!setFlag(fd.get(), SOL_SOCKET, SO_REUSEADDR, true)) {
        setErrnoError(error, "setsockopt");
        return nullptr;
    }
    if (!bindTo(fd.get(), local, error)) {
        return nullptr;
    }
    // SOMAXCONN asks for the largest backlog the system allows.
    if (::listen(fd.get(), SOMAXCONN) != 0) {
        setErrnoError(error, "listen");
        return nullptr;
    }
    return std::unique_ptr<TcpListener>(new TcpListener(std::move(fd), clock));
}

SocketAddress TcpListener::localAddress() const {
    return socketName(fd_.get(), false);
}

std::unique_ptr<TcpConnection> TcpListener::accept(int64_t timeoutMs) {
    ssize_t accepted = -1;
    // accept4 returns the new descriptor or -1, which fits retryWithin's attempt convention. Its
    // flags make the accepted socket nonblocking too, as TcpConnection::receive expects.
    const SocketResult result = retryWithin(clock_, fd_.get(), timeoutMs, accepted, [&] {
        return static_cast<ssize_t>(
            ::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    });
    if (result != SocketResult::Ok) {
        return nullptr;
    }
    // The descriptor passed through ssize_t and is narrowed back to int. Ownership moves to the
    // new connection, which shares this listener's clock.
    return std::unique_ptr<TcpConnection>(
        new TcpConnection(UniqueFd(static_cast<int>(accepted)), clock_));
}

}  // namespace platform
