/*
 * Parses and checks the upssim options of the network-card and terminal-menu devices, writing them
 * into the shared SimOptions. parseCardProtocol and parseCardOption handle one option at a time.
 * finishCardOptions has to run after the last option, because it rejects combinations that depend
 * on the final protocol and fills in a default listen address.
 */
#include "sim/card_options.h"

#include "sim/net_harness.h"

namespace sim {

namespace {

constexpr size_t kMaxCardCode = 6;
constexpr size_t kMaxPassword = 32;
constexpr size_t kMaxExitCode = 32;
constexpr uint16_t kCardUdpPort = 7010;
constexpr uint32_t kLoopbackHost = 0x7F000001u;

}  // namespace

bool parseCardProtocol(const std::string& value, SimProtocol& protocol) {
    if (value == "xcp-udp") {
        protocol = SimProtocol::XcpUdp;
    } else if (value == "telnet") {
        protocol = SimProtocol::Telnet;
    } else if (value == "terminal") {
        protocol = SimProtocol::Terminal;
    } else {
        return false;
    }
    return true;
}

// Returns true for any name it recognizes, even with a bad value. A bad value is reported only
// through error, and the value is stored either way, so the caller has to look at error.
bool parseCardOption(const std::string& name, const std::string& value, SimOptions& options, std::string& error) {
    SimulatorConfig& sim = options.simulator;
    if (name == "--listen") {
        if (!parseLoopbackEndpoint(value, options.listen)) {
            error = "--listen takes ADDRESS:PORT with an address in 127.0.0.0/8";
        }
        options.listenGiven = true;
    } else if (name == "--card-code") {
        if (!printableText(value, kMaxCardCode)) {
            error = "--card-code takes 1 to 6 printable characters";
        }
        sim.authCode = value;
    } else if (name == "--password") {
        if (!printableText(value, kMaxPassword)) {
            error = "--password takes 1 to 32 printable characters";
        }
        sim.menuPassword = value;
    } else if (name == "--exit-code") {
        // Only ASCII digits pass, so a value with a sign or a blank, such as -1 or 12 3, is
        // refused.
        if (value.empty() || value.size() > kMaxExitCode || value.find_first_not_of("0123456789") != std::string::npos) {
            error = "--exit-code takes 1 to 32 digits";
        }
        sim.exitCode = value;
    } else {
        return false;
    }
    return true;
}

bool finishCardOptions(SimOptions& options, std::string& error) {
    const SimProtocol protocol = options.simulator.protocol;
    const bool network = protocol == SimProtocol::XcpUdp || protocol == SimProtocol::Telnet;
    if (options.listenGiven && !network) {
        error = "--listen is for --protocol xcp-udp and telnet";
        return false;
    }
    if (network && options.simulator.modem) {
        error = "--modem is for a UPS on the line";
        return false;
    }
    // Without --listen, xcp-udp binds kCardUdpPort on the loopback host, and telnet binds port 0
    // on the same host.
    if (network && !options.listenGiven) {
        // A card's XCP port is fixed; the telnet face takes any free port.
        options.listen = {kLoopbackHost, protocol == SimProtocol::XcpUdp ? kCardUdpPort : uint16_t{0}};
    }
    return true;
}

}  // namespace sim
