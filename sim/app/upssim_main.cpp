// upssim: a simulated UPS on a pseudo-terminal, for driver tests and the demo.

#include <cstdio>
#include <string>
#include <vector>

#include "sim/net_harness.h"
#include "sim/pty_harness.h"
#include "sim/script.h"
#include "sim/sim_options.h"
#include "sim/simulator.h"

int main(int argc, char** argv) {
    sim::SimOptions options;
    std::string error;
    // A parse failure prints the reason and the usage and exits with 2. A script that fails to
    // load or is refused by the simulator also exits with 2. A log that cannot be opened exits
    // with 1.
    if (!sim::parseSimOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "upssim: %s\n%s", error.c_str(), sim::simUsage());
        return 2;
    }
    // Help is looked at only after a successful parse, so a bad option given alongside help still
    // reports its error.
    if (options.help) {
        std::fputs(sim::simUsage(), stdout);
        return 0;
    }
    sim::Simulator simulator(options.simulator);
    if (!options.logPath.empty() && !simulator.openLog(options.logPath, &error)) {
        std::fprintf(stderr, "upssim: cannot open the log: %s\n", error.c_str());
        return 1;
    }
    if (!options.scriptPath.empty()) {
        std::vector<sim::ScriptEntry> entries;
        if (!sim::loadScriptFile(options.scriptPath, entries, error) ||
            !simulator.setScript(std::move(entries), error)) {
            std::fprintf(stderr, "upssim: script %s: %s\n", options.scriptPath.c_str(), error.c_str());
            return 2;
        }
    }
    const sim::SimProtocol protocol = options.simulator.protocol;
    // Both network protocols run under NetHarness, which gets options.listen and a flag that is
    // true only for xcp-udp; every other protocol runs on the pseudo-terminal harness.
    if (protocol == sim::SimProtocol::XcpUdp || protocol == sim::SimProtocol::Telnet) {
        sim::NetHarness card(simulator, sim::NetHarnessConfig{options.timeScale, options.listen,
                                                              protocol == sim::SimProtocol::XcpUdp});
        return card.run();
    }
    sim::PtyHarness harness(simulator, sim::HarnessConfig{options.timeScale, options.pnpText});
    return harness.run();
}
