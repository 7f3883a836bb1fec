#pragma once
// The modem transport: a Hayes modem on a serial line that dials the UPS
// site; after CONNECT the line carries XCP like a serial link.

#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/xcp/transport_serial.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_transport.h"

namespace comm {

// The modem routine set (connection type 6).
const XcpTransportOps& ModemTransportOps();

// Reads the dial text "code:number:init:data bits:parity:stop bits" into the
// record. False when there is no phone number, or when the number or the
// initialisation text holds control characters (they would smuggle further
// commands to the modem).
bool ModemParseDialText(const std::string& dialText, ModemRecord& record);

// Control word of the record's line settings.
uint32_t ModemControlWord(const ModemRecord& record);

// Waits up to seconds for a result text: 0 for OK (or CONNECT when
// acceptConnect), else the BUSY/ERROR/NO CARRIER/NO ANSWER/NO DIALTONE code,
// XCPERR_TIMEOUT when none came.
int32_t ModemWaitResult(XcpConnection& connection, int64_t seconds, bool acceptConnect);
// Sends an AT command and waits 2 s for OK, up to tries times.
int32_t ModemCommand(XcpConnection& connection, const std::string& command, int tries);
int32_t ModemInit(XcpConnection& connection);
int32_t ModemDial(XcpConnection& connection);

// The reply text kept while waiting for a result; older characters give way.
constexpr size_t kModemReplyTextMax = 128;

}  // namespace comm
