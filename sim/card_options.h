#pragma once
// The upssim options of the network-card and terminal-menu devices:
// --protocol xcp-udp|telnet|terminal, --listen, --card-code, --password,
// --exit-code.

#include <string>

#include "sim/sim_options.h"

namespace sim {

// Sets the protocol of a --protocol value other than "xcp"; false for an
// unknown one.
bool parseCardProtocol(const std::string& value, SimProtocol& protocol);
// Takes one of the options above; false when name is none of them. A bad
// value leaves its reason in error.
bool parseCardOption(const std::string& name, const std::string& value, SimOptions& options, std::string& error);
// After all options: fills in the listening address a network device
// needs and refuses options that do not suit the protocol.
bool finishCardOptions(SimOptions& options, std::string& error);

}  // namespace sim
