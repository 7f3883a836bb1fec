#pragma once
// The XCP command engine: control commands answered by an acknowledge, the
// read cursor over cached response blocks, raw exchanges, and the discovery
// of XCP UPSs.

#include <cstdint>
#include <string>
#include <vector>

#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_frame.h"
#include "comm/xcp/xcp_response_block.h"

namespace comm {

// Forms of the reply copy of XcpCommand.
constexpr int XCP_REPLY_DATA = 0;          // data only (echo compared)
constexpr int XCP_REPLY_ECHO_AND_DATA = 1;  // echoed command, parameters, data
constexpr int XCP_REPLY_RAW = 2;           // every byte received

// Sends a control command (with the authorization frame unless suppressed)
// and reads its acknowledge. Returns the CDR_ result (CDR_UNKNOWN when no
// acknowledge was read whole); *code the matching XCPERR_ code.
uint8_t XcpCommand(uint8_t command, uint32_t paramCount, const uint8_t* params, uint32_t replySize, uint8_t* reply,
                   uint32_t* replyCount, int replyForm, int32_t* code, XcpConnection* connection);
uint8_t XcpCommandSimple(uint8_t command, uint32_t paramCount, const uint8_t* params, int32_t* code,
                         XcpConnection* connection);

// Read cursor over a complete block. Advance returns the byte n past the
// cursor and moves there; past the end it rewinds and gives null with
// XCPERR_PARAMNOTSUPPORTED.
const uint8_t* XcpCursorAdvance(XcpResponseBlock* block, uint32_t n, int32_t* code, XcpConnection* connection);
inline const uint8_t* XcpAdvance(XcpResponseBlock* block, uint32_t n, int32_t* code, XcpConnection* connection) {
    return XcpCursorAdvance(block, n, code, connection);
}
// Copies n bytes from the cursor on and moves past them.
int32_t XcpReadBytes(uint8_t* destination, XcpResponseBlock* block, uint32_t n, XcpConnection* connection);
uint16_t XcpGetU16(XcpResponseBlock* block, int32_t* code, XcpConnection* connection);
uint32_t XcpGetU32(XcpResponseBlock* block, int32_t* code, XcpConnection* connection);
// Every frame's data in order.
int32_t XcpCopyBlock(XcpResponseBlock* block, uint8_t* buffer, uint32_t size);
// Total data length; *nullFlag 1 for a null block.
uint32_t XcpResponseLength(XcpResponseBlock* block, int32_t* nullFlag);

XcpResponseBlock* XcpReadBlock(uint8_t command, int32_t* code, XcpConnection* connection);
XcpResponseBlock* XcpReadBlockWithParams(uint8_t command, uint32_t paramCount, const uint8_t* params, int32_t* code,
                                         XcpConnection* connection);

// Raw bytes without framing: writes the request (if any), waits, and makes
// one read into reply. Returns the bytes read.
uint32_t XcpExchange(const uint8_t* request, uint32_t count, uint8_t* reply, uint32_t replySize, uint32_t waitMs,
                     uint32_t temporaryTimeoutMs, int32_t* code, XcpConnection* connection);

// One UPS found by XcpDiscoverUps.
struct XcpDiscoveryRecord {
    int32_t connectionType = 0;  // 1 serial, 2 UDP, 3 USB, 4 SNMP
    std::string hostText;        // at most 63 characters
    std::string addressText;     // at most 15 characters
    std::string modelName;       // at most 63 characters
    uint32_t rating = 0;         // VA; 0 = not counted
    uint8_t ratingCompanion = 0;
    uint32_t speed = 0;
    uint32_t port = 0;
    uint32_t extraFlags = 0;     // input, first record only: added connect flags
};

constexpr size_t kDiscoveryHostMax = 63;
constexpr size_t kDiscoveryAddressMax = 15;
constexpr size_t kDiscoveryModelMax = 63;

// Looks for XCP UPSs on one medium. Returns the number found (finds beyond
// count are counted, not stored); *code 0 when anything was found, else the
// last failure.
uint32_t XcpDiscoverUps(XcpDiscoveryRecord* const* records, uint32_t count, int32_t type, uint32_t port,
                        const char* address, const char* secondText, uint32_t replyWaitMs, uint32_t timeoutMs,
                        int32_t* code, platform::Clock& clock = platform::realClock(),
                        const SerialOpener& opener = {});
inline uint32_t XcpDiscover(XcpDiscoveryRecord* const* records, uint32_t count, int32_t type, uint32_t port,
                            const char* address, const char* secondText, uint32_t replyWaitMs, uint32_t timeoutMs,
                            int32_t* code, platform::Clock& clock = platform::realClock(),
                            const SerialOpener& opener = {}) {
    return XcpDiscoverUps(records, count, type, port, address, secondText, replyWaitMs, timeoutMs, code, clock,
                          opener);
}

// The data of a complete block, all frames in order.
int32_t XcpBlockBytes(XcpResponseBlock* block, std::vector<uint8_t>& out);

// The identification block as the shared walk reads it: N, 2N firmware
// bytes, the rating byte (kVA; 0: a 16-bit rating in units of 50 VA
// follows), the phase count, one further byte, the model name (length and
// text), the meter map and the alarm map (each a length and that many bytes).
struct XcpIdentification {
    // How far the walk got: the sections below up to this one are valid.
    int reach = 0;
    uint32_t ratingVA = 0;   // reach >= XCP_IDENT_RATING
    uint8_t phaseCount = 0;  // reach >= XCP_IDENT_PHASES
    std::string modelName;   // reach >= XCP_IDENT_MODEL
    // Format byte of meter n at n - 1; only the bytes the block holds.
    std::vector<uint8_t> meterMap;  // reach >= XCP_IDENT_METER_MAP
    std::vector<uint8_t> alarmMap;  // reach >= XCP_IDENT_ALARM_MAP
};
constexpr int XCP_IDENT_RATING = 1;
constexpr int XCP_IDENT_PHASES = 2;
constexpr int XCP_IDENT_MODEL = 3;
constexpr int XCP_IDENT_METER_MAP = 4;
constexpr int XCP_IDENT_ALARM_MAP = 5;

// Walks a complete identification block; XCPERR_DATAINVALID when it is not
// complete. The block's cursor is left rewound.
int32_t XcpParseIdentification(XcpResponseBlock* block, XcpIdentification& out);

}  // namespace comm
