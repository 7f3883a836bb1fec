#pragma once
// The upssim command line.

#include <string>

#include "sim/simulator.h"

namespace sim {

struct SimOptions {
    SimulatorConfig simulator;
    std::string logPath;
    std::string scriptPath;
    std::string pnpText;     // sent when the line switches to 1200 baud
    double timeScale = 1;    // simulated seconds per real second
    bool help = false;
};

// False with the reason in error.
bool parseSimOptions(int argc, const char* const* argv, SimOptions& options, std::string& error);
const char* simUsage();

}  // namespace sim
