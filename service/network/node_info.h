#pragma once
// Node information (the answer to discovery and to the node-information
// requests) and the version data the service reports about itself.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/nidi.h"
#include "service/base/request_router.h"

namespace service {

// The parts of the node information that come from the service's state.
struct NodeFacts {
    std::string osName;          // from the operating-system probe; may be empty
    std::string computerName;    // this computer's name
    std::array<char, 32> groupName{};  // first 32 bytes of the group file
    uint8_t upsKind = 4;         // set by the UPS drivers
};

// The whole reply of requests 0 and 84, except the access-code flag (which
// the dispatcher sets) and the receiving interface's fields (which the
// transport rewrites per interface).
protocol::NIDIGetNodeInfoType FillNodeInfo(const NodeFacts& facts, const RequestModeTable& modes);

// What the transport writes into a node information for the interface a
// request came in on: the description's "%s" takes the host name, then the
// host name (cut at its first dot), the address and the request port.
void ApplyInterfaceToNodeInfo(protocol::NIDIGetNodeInfoType& info, const std::string& hostName,
                              const std::string& addressText, uint16_t requestPort);

// The component files the consoles may ask about (requests 87 and 88).
struct ComponentFile {
    std::string fileName;
    std::string description;
    std::string date;  // "MM/DD/YY hh:mm:ss"
};
// The components present under the install root, in table order.
std::vector<ComponentFile> FindComponentFiles(const std::string& installRoot);

// The operating-system name for the node information: the probe's name cut
// to 24 characters, else the kernel's own name.
std::string NodeOsName(const char* probedName);

// "Quorvex (6.0.4.1)"
std::string SoftwareVersionText();

}  // namespace service
