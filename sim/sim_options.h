#pragma once
// The upssim command line.

#include <string>

#include "platform/socket.h"
#include "sim/simulator.h"

namespace sim {

struct SimOptions {
    SimulatorConfig simulator;
    std::string logPath;
    std::string scriptPath;
    std::string pnpText;     // sent when the line switches to 1200 baud
    double timeScale = 1;    // simulated seconds per real second
    bool help = false;
    // Network devices (xcp-udp, telnet): where they listen.
    platform::SocketAddress listen;
    bool listenGiven = false;
};

// Texts that go on the wire or into a frame: 1 to longest characters of
// printable ASCII.
bool printableText(const std::string& text, size_t longest);

// False with the reason in error.
bool parseSimOptions(int argc, const char* const* argv, SimOptions& options, std::string& error);
const char* simUsage();

}  // namespace sim
