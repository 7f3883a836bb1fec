#pragma once
// The simulator as a network device: a UPS network card on a loopback
// address, speaking either XCP in UDP datagrams or a telnet menu over TCP.
// It prints "UDP <address:port>" or "TCP <address:port>", then "READY", and
// answers control lines on standard input like the pty harness. A UDP card
// also hears broadcasts to 127.255.255.255 on its port, answers each
// datagram to its sender, and sends what it says by itself to the last
// peer. The TCP card serves one session at a time; a new connection
// replaces the old one.

#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "sim/simulator.h"

namespace sim {

struct NetHarnessConfig {
    double timeScale = 1;
    platform::SocketAddress listen;
    bool datagram = true;  // UDP, else a TCP listener
};

class NetHarness {
public:
    NetHarness(Simulator& simulator, const NetHarnessConfig& config);
    // Runs until quit or a signal; the process's exit status.
    int run();

    static constexpr int kTickMs = 10;
    static constexpr size_t kMaxControlLine = 1024;
    static constexpr size_t kMaxDatagram = 2048;

private:
    SimTime now() const;
    // Control lines from standard input; false when the program should end.
    bool readControl();

    Simulator& simulator_;
    NetHarnessConfig config_;
    int64_t startMs_ = 0;
    bool stdinOpen_ = true;
    std::string controlLine_;
};

// The loopback network's broadcast address.
constexpr uint32_t kLoopbackBroadcast = 0x7FFFFFFFu;

// "a.b.c.d:port" with a loopback address (127.0.0.0/8); false otherwise.
bool parseLoopbackEndpoint(const std::string& text, platform::SocketAddress& out);

}  // namespace sim
