#pragma once
// XCP over UDP to a UPS network card (connection type 2): each request goes
// out as one datagram, each answer comes back as one, and the driver's reads
// take the answer's bytes out of a receive buffer. Cards also send their
// status block on their own; a read drops such a frame where it would stand
// in for the answer asked for.

#include <cstdint>

#include "comm/transports/transport_socket.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_transport.h"

namespace comm {

constexpr uint16_t kUdpDefaultPort = 7010;
constexpr uint32_t kUdpDefaultTimeoutMs = 1000;

struct UdpTransportState : XcpTransportState {
    uint16_t port = kUdpDefaultPort;
    DatagramLink link;
    ReceiveBuffer receive;
    uint8_t lastCommand = 0;  // of the last write
};

// The open UDP state of a connection, or null.
UdpTransportState* UdpStateOf(XcpConnection& connection);

// The UDP routine set (connection type 2).
const XcpTransportOps& UdpTransportOps();

int32_t UdpOpen(XcpConnection& connection, uint32_t port);
// A non-zero port replaces the stored one; resolves the connection's address.
int32_t UdpConfigure(XcpConnection& connection, uint32_t port);
int32_t UdpClose(XcpConnection& connection);

}  // namespace comm
