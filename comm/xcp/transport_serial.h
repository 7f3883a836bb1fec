#pragma once
// The serial transport: XCP over an RS-232 line, and the carrier of the
// terminal-menu and SHUT sub-protocols (serial variants 2 and 5).

#include <cstdint>
#include <memory>
#include <string>

#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_transport.h"
#include "platform/serial_line.h"

namespace comm {

// Serial control word: line levels, framing and the timeout-only form.
constexpr uint32_t SERIAL_DTR_ON = 0x01;
constexpr uint32_t SERIAL_RTS_ON = 0x02;
constexpr uint32_t SERIAL_APPLY_DTR = 0x10;
constexpr uint32_t SERIAL_APPLY_RTS = 0x20;
constexpr uint32_t SERIAL_APPLY_STOP_BITS = 0x1000;
constexpr uint32_t SERIAL_APPLY_DATA_BITS = 0x2000;
constexpr uint32_t SERIAL_APPLY_PARITY = 0x4000;
constexpr uint32_t SERIAL_TIMEOUT_ONLY = 0x100000;

constexpr uint32_t SERIAL_WORD_DEFAULT = 0x27C30;     // 8N1, DTR and RTS dropped
constexpr uint32_t SERIAL_WORD_8N1_LINES_UP = 0x26C33;
constexpr uint32_t SERIAL_WORD_8N = 0x26C00;         // lines untouched
constexpr uint32_t SERIAL_WORD_7N = 0x26800;
constexpr uint32_t SERIAL_LINES_DOWN = 0x30;
constexpr uint32_t SERIAL_LINES_UP = 0x33;
constexpr uint32_t SERIAL_DTR_DOWN = 0x10;
constexpr uint32_t SERIAL_DTR_UP = 0x11;
constexpr uint32_t SERIAL_RTS_DOWN = 0x20;
constexpr uint32_t SERIAL_RTS_UP = 0x22;

// Inter-byte gap that ends a read once data has started to arrive.
constexpr int64_t kSerialIntervalTimeoutMs = 250;

// What a sub-protocol on a serial line (terminal menu, SHUT) provides; the
// serial routines hand the variant's operations to it.
struct SerialSubProtocol {
    int32_t (*open)(XcpConnection&);
    int32_t (*close)(XcpConnection&);
    int32_t (*read)(XcpConnection&, uint8_t* buffer, uint32_t count);
    int32_t (*write)(XcpConnection&, const uint8_t* bytes, uint32_t count);
    int32_t (*flush)(XcpConnection&);
    int32_t (*probe)(XcpConnection&);
    int32_t (*lineSetup)(XcpConnection&);
};

// The sub-protocol of a serial variant; null for plain XCP and for
// sub-protocols this build does not carry yet. Defined in
// comm/transport_table.cpp, above the sub-protocols' own transports.
const SerialSubProtocol* SerialSubProtocolFor(int32_t variant);

// Line settings of a modem link (Hayes codes as in the dial text).
struct ModemRecord {
    uint8_t connected = 0;
    uint8_t dataBitsCode = 3;  // 3 = 8 bits
    uint8_t parityCode = 2;    // 2 = none
    uint8_t stopBitsCode = 0;  // 0 = one
    std::string phoneNumber;
    std::string initText;
};

struct SerialTransportState : XcpTransportState {
    std::unique_ptr<platform::SerialLine> line;
    uint32_t controlWord = SERIAL_WORD_DEFAULT;
    uint32_t baud = 9600;
    uint32_t timeoutMs = 2000;
    uint32_t bytesWritten = 0;
    uint32_t bytesRead = 0;
    // Framing last applied, so a word that applies some fields keeps the others.
    int dataBits = 8;
    platform::Parity parity = platform::Parity::None;
    platform::StopBits stopBits = platform::StopBits::One;
    std::unique_ptr<ModemRecord> modem;                     // modem links only
    std::unique_ptr<XcpTransportState> subProtocolState;  // terminal menu or SHUT
};

// The open serial state of a connection, or null.
SerialTransportState* SerialStateOf(XcpConnection& connection);

// The serial routine set (connection type 1).
const XcpTransportOps& SerialTransportOps();

// Routines the modem transport shares.
int32_t SerialPortOpenWithDefault(XcpConnection& connection, uint32_t baud, uint32_t defaultBaud);
int32_t SerialPortConfigure(XcpConnection& connection, uint32_t controlWord);
int32_t SerialSetSpeed(XcpConnection& connection, uint32_t baud);
int32_t SerialPortRead(XcpConnection& connection, uint8_t* buffer, uint32_t count);
int32_t SerialPortWrite(XcpConnection& connection, const uint8_t* bytes, uint32_t count);
int32_t SerialPurgeBoth(XcpConnection& connection);
int32_t SerialGetSpeed(XcpConnection& connection, uint32_t& out);
int32_t SerialApplyTimeout(XcpConnection& connection);
// Closes the device and frees the state.
int32_t SerialCloseDevice(XcpConnection& connection);

}  // namespace comm
