#pragma once
// Building the older devices (legacy XCP, UPScode II, contact closure) and
// their upssim options: --protocol legacy-xcp|upscode.

#include <memory>
#include <string>

#include "sim/sim_options.h"
#include "sim/simulator.h"

namespace sim {

bool isLegacyDevice(SimProtocol protocol);
// The front end of one of the older devices.
std::unique_ptr<FrontEnd> makeLegacyFrontEnd(const SimulatorConfig& config, const SimContext& context);

// Sets the protocol of "legacy-xcp" or "upscode"; false for any other.
bool parseLegacyProtocol(const std::string& value, SimProtocol& protocol);
// After all options: what the older devices take from the others, and
// refusals of options that do not suit them.
bool finishLegacyOptions(SimOptions& options, std::string& error);

// A UPScode II UPS speaks at this speed only.
constexpr uint32_t kUpsCodeBaud = 1200;

}  // namespace sim
