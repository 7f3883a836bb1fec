#pragma once
// The agent's side of the console protocol: full 768-byte requests to the
// service's request port, replies of up to 10240 bytes read without waiting.

#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "protocol/nidi_codec.h"

namespace snmpagent {

// A request record: marker 0xFE, result 0, the id, payload bytes copied in.
protocol::NIDIMessage AgentRequestRecord(uint8_t id, const uint8_t* payload, size_t length);

// Encodes the record and sends one 768-byte datagram to address:port; true
// when it all went out.
bool AgentSend(platform::UdpSocket& socket, const std::string& address, uint16_t port,
               const protocol::NIDIMessage& record);

// One waiting datagram, decoded (fields beyond a short datagram read 0), and
// its sender's dotted address; false when nothing is waiting.
bool AgentReceive(platform::UdpSocket& socket, protocol::NIDIMessage& record, std::string& sender);

// The port named "qv3" in the services database, else 3069.
uint16_t AgentServicePort();

// This computer's first IPv4 address (interfaces that are up, in the
// system's order); "127.0.0.1" when none is listed.
std::string AgentFirstLocalAddress();

}  // namespace snmpagent
