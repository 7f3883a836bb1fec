#pragma once
// The front ends of the devices that stand in front of, or in place of, an
// XCP UPS: the network card's UDP and telnet faces, and the terminal menu.

#include <memory>

#include "sim/front_end.h"
#include "sim/simulator.h"

namespace sim {

// The front end of config.protocol (not Xcp), with its settings.
std::unique_ptr<FrontEnd> makeMenuOrCardFrontEnd(const SimulatorConfig& config, const SimContext& context);

// The terminal menu's service password when none is given.
constexpr const char* kTerminalDefaultPassword = "kq7105";

}  // namespace sim
