#pragma once
// The SNMP transport (connection type 4): the driver above keeps speaking
// XCP; each XCP request becomes SNMPv1 GETs or SETs to the UPS network
// card's agent, and the agent's values come back as the XCP response frames
// a UPS would have sent. The variant of the connection picks the MIB:
// 0 UPS-MIB (with enterprise 534), 3 PowerNet, 4 enterprise 2947.

#include <cstddef>
#include <cstdint>

#include "comm/snmp/snmp_session.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_transport.h"

namespace comm {

constexpr uint32_t kSnmpDefaultTimeoutMs = 2000;

// The routine set the dispatcher uses for connection type 4.
const XcpTransportOps& SnmpTransportOps();

// Creates the state and the UDP socket.
int32_t SnmpOpen(XcpConnection& connection, uint32_t port);
// Builds the variant's object table, resolves the agent, sets the
// communities and, unless the address is a broadcast, reads the identity.
int32_t SnmpConfigure(XcpConnection& connection, uint32_t port);
// One XCP request, optionally preceded by the authorization frame that
// carries the communities ("read,write").
int32_t SnmpWrite(XcpConnection& connection, const uint8_t* frames, uint32_t length);
// The XCP response to the last write, built into `out`.
int32_t SnmpRead(SnmpState& state, uint8_t* out, size_t size, size_t& length);
int32_t SnmpClose(XcpConnection& connection);

}  // namespace comm
