#pragma once
// XCP through a network card's telnet menu (connection type 5): the
// transport connects, answers the telnet option requests, logs in with the
// password (the connection's second text), walks the menu into the UPS
// pass-through mode and then carries XCP frames over the stream. A link
// left idle for longer than the card keeps pass-through open is logged in
// again before the next write; closing leaves pass-through with the card's
// exit code (a setting of the connection).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "comm/transports/transport_socket.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_transport.h"
#include "platform/socket.h"

namespace comm {

constexpr uint16_t kTcpDefaultPort = 23;
constexpr uint32_t kTcpDefaultTimeoutMs = 10000;
// Seconds of silence after which the card has left pass-through by itself.
constexpr int64_t kPassThroughIdleSeconds = 30;

// Telnet commands.
constexpr uint8_t TELNET_IAC = 0xFF;
constexpr uint8_t TELNET_WILL = 251;
constexpr uint8_t TELNET_WONT = 252;
constexpr uint8_t TELNET_DO = 253;
constexpr uint8_t TELNET_DONT = 254;

struct PassThroughRecord {
    bool active = false;
    int64_t idleDeadline = 0;  // seconds since 1970
};

struct TcpTransportState : XcpTransportState {
    uint16_t port = kTcpDefaultPort;
    platform::SocketAddress target;
    uint32_t timeoutMs = kTcpDefaultTimeoutMs;
    std::unique_ptr<platform::TcpConnection> stream;  // null until connected
    // Menu text of the last raw read (or echo), textLength bytes of it.
    std::array<uint8_t, kSocketReceiveBufferSize> text{};
    size_t textLength = 0;
    uint8_t lastCommand = 0;
    PassThroughRecord passThrough;
};

// The open TCP state of a connection, or null.
TcpTransportState* TcpStateOf(XcpConnection& connection);

// The TCP routine set (connection type 5).
const XcpTransportOps& TcpTransportOps();

int32_t TcpOpen(XcpConnection& connection, uint32_t port);
// Connects and walks the menu into pass-through; a non-zero port replaces
// the stored one.
int32_t TcpConfigure(XcpConnection& connection, uint32_t port);
int32_t TcpClose(XcpConnection& connection);
int32_t TcpFlush(XcpConnection& connection);
// Leaves pass-through, drops the connection and logs in again.
int32_t TcpReenterPassThrough(XcpConnection& connection);

// Sends bytes as typed at the menu and takes the card's echo of them.
int32_t TcpSendRaw(TcpTransportState& state, const uint8_t* bytes, size_t count);
// One receive into buffer; *received the count.
int32_t TcpReadRaw(TcpTransportState& state, uint8_t* buffer, size_t size, size_t* received);

// The first telnet option request (IAC followed by WILL, WONT, DO or DONT and
// an option byte) in the count bytes: its command, with its offset in *at;
// 0 when there is none.
uint8_t TelnetRequestAt(const uint8_t* bytes, size_t count, size_t* at);
// Finds the first option request and, with reply, refuses it on the
// connection's stream (DONT for WILL and WONT, WONT for DO and DONT).
// Returns the command answered, 0 when none was found.
uint8_t TelnetNegotiate(XcpConnection& connection, const uint8_t* bytes, size_t count, bool reply);

}  // namespace comm
