#pragma once
// The transport dispatcher: every byte of the XCP driver passes through here.
// Each connection type has one routine set (its own file pair); an operation
// the set lacks answers XCPERR_ACTIONNOTSUPPORTED, an unknown type
// XCPERR_STREAMNOTSUPPORTED.

#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/xcp/xcp_connection.h"

namespace comm {

// Operation numbers.
constexpr int XCPOP_OPEN = 1;
constexpr int XCPOP_CONFIGURE = 2;
constexpr int XCPOP_SET_SPEED = 3;
constexpr int XCPOP_CLOSE = 4;
constexpr int XCPOP_READ = 5;
constexpr int XCPOP_WRITE = 6;
constexpr int XCPOP_FLUSH = 7;
constexpr int XCPOP_ADDRESS_TEXT = 9;
constexpr int XCPOP_HOST_TEXT = 10;
constexpr int XCPOP_GET_SPEED = 11;
constexpr int XCPOP_GET_PORT = 12;
constexpr int XCPOP_GET_TIMEOUT = 13;
constexpr int XCPOP_SET_TIMEOUT = 14;
constexpr int XCPOP_PROBE = 16;
constexpr int XCPOP_LINE_SETUP = 17;

// One transport's routines. A null entry is an operation the medium lacks.
// Reads and writes store their count in the connection's bytesRead /
// bytesWritten.
struct XcpTransportOps {
    const char* name;
    // Timeout the transport uses when the connection's is 0.
    uint32_t defaultTimeoutMs;
    int32_t (*open)(XcpConnection&, uint32_t speedOrPort);
    int32_t (*configure)(XcpConnection&, uint32_t value);
    int32_t (*setSpeed)(XcpConnection&, uint32_t baud);
    int32_t (*close)(XcpConnection&);
    int32_t (*read)(XcpConnection&, uint8_t* buffer, uint32_t count);
    int32_t (*write)(XcpConnection&, const uint8_t* bytes, uint32_t count);
    int32_t (*flush)(XcpConnection&);
    int32_t (*addressText)(XcpConnection&, std::string& out);
    int32_t (*hostText)(XcpConnection&, std::string& out);
    int32_t (*getSpeed)(XcpConnection&, uint32_t& out);
    int32_t (*getPort)(XcpConnection&, uint16_t& out);
    // Puts the connection's (already defaulted) timeout into effect; null
    // when storing it is all there is to do.
    int32_t (*applyTimeout)(XcpConnection&);
    int32_t (*probe)(XcpConnection&);
    int32_t (*lineSetup)(XcpConnection&);
};

// The routine set of a connection type, or null for an unknown type.
// Defined in comm/transport_table.cpp, above every transport.
const XcpTransportOps* XcpTransportFor(int32_t connectionType);

int32_t XcpTransportOpen(XcpConnection& connection, uint32_t speedOrPort);
int32_t XcpTransportConfigure(XcpConnection& connection, uint32_t value);
int32_t XcpTransportSetSpeed(XcpConnection& connection, uint32_t baud);
int32_t XcpTransportClose(XcpConnection& connection);
int32_t XcpTransportRead(XcpConnection& connection, uint8_t* buffer, uint32_t count);
int32_t XcpTransportWrite(XcpConnection& connection, const uint8_t* bytes, uint32_t count);
int32_t XcpTransportFlush(XcpConnection& connection);
// Text results are cut to size - 1 characters and terminated; a null out
// text gives XCPERR_NOFROMADDR / XCPERR_NOFROMHOST.
int32_t XcpTransportAddressText(XcpConnection& connection, char* out, size_t size);
int32_t XcpTransportHostText(XcpConnection& connection, char* out, size_t size);
int32_t XcpTransportGetSpeed(XcpConnection& connection, uint32_t* out);
int32_t XcpTransportGetPort(XcpConnection& connection, uint16_t* out);
int32_t XcpTransportGetTimeout(XcpConnection& connection, uint32_t* out);
// Takes the connection's timeout (0: the transport's default) and applies it.
int32_t XcpTransportSetTimeout(XcpConnection& connection);
int32_t XcpTransportProbe(XcpConnection& connection);
int32_t XcpTransportLineSetup(XcpConnection& connection);

}  // namespace comm
