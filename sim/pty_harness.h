#pragma once
// The simulator as a program: opens a pty pair, prints the slave's path,
// then loops: bytes from the pty go to the simulator at the line speed the
// slave is set to, control lines from standard input are answered with OK or
// ERR, the script and countdowns run on simulated time (real time times the
// time scale). SIGTERM or SIGINT ends it with exit status 0 at once.

#include <cstdint>
#include <string>

#include "sim/simulator.h"

namespace sim {

struct HarnessConfig {
    double timeScale = 1;
    std::string pnpText;
};

// Line speed of a terminal in baud (0 when unknown).
uint32_t terminalSpeed(int fd);

class PtyHarness {
public:
    PtyHarness(Simulator& simulator, const HarnessConfig& config);
    // Runs until quit or a signal; the process's exit status.
    int run();

    // The loop's longest sleep; countdowns and the modem guard time are
    // checked at least this often.
    static constexpr int kTickMs = 10;
    static constexpr size_t kMaxControlLine = 1024;
    // The plug-and-play text follows a switch to 1200 baud after this delay,
    // when the reader has flushed its input and waits for it.
    static constexpr int64_t kPnpDelayMs = 300;

private:
    SimTime now() const;
    // Handles what standard input brought; false when the program should end.
    bool readControl();
    void writeOut(const std::string& text);

    Simulator& simulator_;
    HarnessConfig config_;
    int64_t startMs_ = 0;
    bool stdinOpen_ = true;
    std::string controlLine_;
    bool controlTooLong_ = false;
};

}  // namespace sim
