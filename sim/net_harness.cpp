/*
 * Runs the simulator behind loopback sockets in a single poll loop. run blocks SIGTERM and SIGINT
 * into a signalfd and opens either two UDP sockets or a TCP listener. The UDP pair is the
 * requested address plus the loopback broadcast address on the same port. It then prints the bound
 * address and READY. On each turn of the loop it handles control lines from standard input,
 * incoming datagrams, a new or existing TCP session, and finally the simulator's tick output.
 * Simulated time is the real time since startup, scaled by timeScale. Endpoints decides where
 * unasked output goes: to the TCP session when there is one, else to the sender of the last
 * datagram.
 */
#include "sim/net_harness.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_descriptor.h"

namespace sim {

namespace {

constexpr int64_t kWriteTimeoutMs = 1000;
constexpr uint32_t kLoopbackNetwork = 0x7F000000u;
constexpr uint32_t kLoopbackMask = 0xFF000000u;

int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void say(const std::string& text) {
    platform::writeAllBounded(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              kWriteTimeoutMs);
}

// The device's sockets and its one peer.
struct Endpoints {
    std::unique_ptr<platform::UdpSocket> unicast;
    std::unique_ptr<platform::UdpSocket> broadcast;  // loopback cards only
    std::optional<platform::SocketAddress> lastPeer;
    std::unique_ptr<platform::TcpListener> listener;
    std::unique_ptr<platform::TcpConnection> session;

    void send(const Bytes& bytes) {
        // Empty output is not sent. With neither a session nor a known peer, the bytes are
        // dropped.
        if (bytes.empty()) {
            return;
        }
        if (session) {
            session->send(bytes.data(), bytes.size());
        } else if (unicast && lastPeer) {
            unicast->sendTo(*lastPeer, bytes.data(), bytes.size());
        }
    }
};

}  // namespace

bool parseLoopbackEndpoint(const std::string& text, platform::SocketAddress& out) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string port = text.substr(colon + 1);
    uint32_t ip = 0;
    if (!platform::parseIpv4(text.substr(0, colon), ip) || (ip & kLoopbackMask) != kLoopbackNetwork ||
        ip == kLoopbackBroadcast || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
    if (number > 0xFFFF) {
        return false;
    }
    out = platform::SocketAddress{ip, static_cast<uint16_t>(number)};
    return true;
}

NetHarness::NetHarness(Simulator& simulator, const NetHarnessConfig& config)
    : simulator_(simulator), config_(config) {}

SimTime NetHarness::now() const {
    const int64_t real = steadyMs();
    // Gives scaled simulated seconds and raw milliseconds; 2500 ms after start with timeScale 10
    // gives 25 simulated seconds.
    return SimTime{static_cast<double>(real - startMs_) / 1000.0 * config_.timeScale, real};
}

bool NetHarness::readControl() {
    char buffer[1024];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // An interrupted read, or a read with nothing ready, leaves standard input open.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    // End of file or an error only stops polling standard input, because its poll entry becomes
    // -1.
    if (n <= 0) {
        stdinOpen_ = false;  // the device goes on until it is told to stop
        return true;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
            // An over-long line is cut; the device answers for what it got.
            if (controlLine_.size() < kMaxControlLine) {
                controlLine_.push_back(buffer[i]);
            }
            continue;
        }
        // Each complete line gets the simulator's reply on standard output. A partial line waits
        // in controlLine_ for the next read. Quit is checked after every line, so the lines after
        // a quit in the same read are not run.
        say(simulator_.control(controlLine_, now()) + "\n");
        controlLine_.clear();
        if (simulator_.quitRequested()) {
            return false;
        }
    }
    return true;
}

int NetHarness::run() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocking the signals before creating the signalfd makes them readable from it instead of
    // ending the process. The signalfd comes first in the poll set, so a pending signal ends the
    // loop with status 0.
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        std::fprintf(stderr, "upssim: cannot block signals: %s\n", std::strerror(errno));
        return 1;
    }
    platform::UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd.valid()) {
        std::fprintf(stderr, "upssim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);

    platform::Clock& clock = platform::realClock();
    Endpoints endpoints;
    std::string error;
    platform::SocketAddress bound;
    if (config_.datagram) {
        platform::UdpSocket::Options options;
        options.reuseAddress = true;
        endpoints.unicast = platform::UdpSocket::open(config_.listen, clock, options, &error);
        if (endpoints.unicast) {
            // The broadcast socket takes the port actually bound, and that is also the port that
            // is printed.
            bound = endpoints.unicast->localAddress();
            // Broadcasts on loopback arrive addressed to the network's broadcast.
            endpoints.broadcast =
                platform::UdpSocket::open({kLoopbackBroadcast, bound.port}, clock, options, &error);
        }
        if (!endpoints.unicast || !endpoints.broadcast) {
            std::fprintf(stderr, "upssim: %s\n", error.c_str());
            return 1;
        }
    } else {
        endpoints.listener = platform::TcpListener::listen(config_.listen, clock, &error);
        if (!endpoints.listener) {
            std::fprintf(stderr, "upssim: %s\n", error.c_str());
            return 1;
        }
        bound = endpoints.listener->localAddress();
    }
    startMs_ = steadyMs();
    say(std::string(config_.datagram ? "UDP " : "TCP ") + bound.text() + "\nREADY\n");

    for (;;) {
        // poll ignores entries whose fd is -1. Closed standard input and absent sockets therefore
        // keep the indexes fixed: 0 is the signal, 1 is standard input, then unicast, broadcast
        // and session.
        std::vector<pollfd> fds{{signalFd.get(), POLLIN, 0}, {stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0}};
        // A new connection is looked for on every turn of the loop.
        for (int fd : {endpoints.unicast ? endpoints.unicast->fd() : -1,
                       endpoints.broadcast ? endpoints.broadcast->fd() : -1,
                       endpoints.session ? endpoints.session->fd() : -1}) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), kTickMs) < 0 && errno != EINTR) {
            std::fprintf(stderr, "upssim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            return 0;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !readControl()) {
            return 0;
        }
        // Each UDP socket is read without waiting, at most one datagram per socket per turn.
        for (platform::UdpSocket* socket : {endpoints.unicast.get(), endpoints.broadcast.get()}) {
            uint8_t buffer[kMaxDatagram];
            platform::Datagram datagram;
            if (socket == nullptr || socket->receiveFrom(buffer, sizeof buffer, 0, datagram) !=
                                         platform::SocketResult::Ok) {
                continue;
            }
            // The peer is recorded before answering, so later tick output goes to whoever sent
            // last, broadcast senders included.
            endpoints.lastPeer = datagram.from;
            const Bytes request(buffer, buffer + datagram.size);
            // Answers leave from the card's own address, also to a broadcast.
            const Bytes reply = simulator_.receive(request, simulator_.line().baud, now());
            if (!reply.empty()) {
                endpoints.unicast->sendTo(datagram.from, reply.data(), reply.size());
            }
        }
        if (endpoints.listener) {
            // A new connection replaces the current session. The greeting from onConnect is still
            // taken but is sent empty when the line is silent.
            if (std::unique_ptr<platform::TcpConnection> peer = endpoints.listener->accept(0)) {
                endpoints.session = std::move(peer);
                const Bytes greeting = simulator_.frontEnd().onConnect(now());
                endpoints.send(simulator_.line().silent ? Bytes{} : greeting);
            }
        }
        if (endpoints.session) {
            uint8_t buffer[kMaxDatagram];
            size_t received = 0;
            // Received bytes go in at the line's configured baud. Closed or Failed drops the
            // session, after which tick output goes to the last UDP peer or nowhere; other results
            // keep it.
            const platform::SocketResult result = endpoints.session->receive(buffer, sizeof buffer, 0, received);
            if (result == platform::SocketResult::Ok) {
                endpoints.send(simulator_.receive(Bytes(buffer, buffer + received), simulator_.line().baud, now()));
            } else if (result == platform::SocketResult::Closed || result == platform::SocketResult::Failed) {
                endpoints.session.reset();
            }
        }
        // Tick output is produced on every turn, so at least once per kTickMs of idle waiting.
        endpoints.send(simulator_.tick(now()));
        if (simulator_.quitRequested()) {
            return 0;
        }
    }
}

}  // namespace sim
