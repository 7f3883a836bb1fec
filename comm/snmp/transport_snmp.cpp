/*
 * Adapts SNMP to the XCP transport-operation table. SnmpOpen creates the SnmpState held in
 * connection.transportState and its UDP socket, and SnmpConfigure must follow it: it builds the
 * variant's object table, resolves the agent and, unless the address is a broadcast, fetches the
 * identity and metering answers. Each request frame passes through SnmpWrite, which parses it,
 * checks its command against expectedCommand, stores its parameters and performs the block reads
 * the command needs. SnmpRead then has the variant synthesize the reply, which snmpRead hands out
 * in chunks. SnmpClose drains the socket and drops the state.
 */
#include "comm/snmp/transport_snmp.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "comm/snmp/snmp_variant_2947.h"
#include "comm/snmp/snmp_variant_apc.h"
#include "comm/snmp/snmp_variant_upsmib.h"
#include "comm/xcp/xcp_errors.h"
#include "comm/xcp/xcp_frame.h"

namespace comm {

namespace {

// Community used when connection.secondText holds no value.
constexpr const char* kDefaultCommunity = "public";
// Byte count SnmpConfigure requires of the identity answer: output phases, input phases, outlet
// count, extension MIB and bypass phases, in that order.
constexpr size_t kIdentityAnswer = 5;
constexpr size_t kMeteringAnswer = 3;
constexpr uint8_t kHornCommand = 0x95;
// Control command whose third parameter selects the outlet before block '3' is read.
constexpr uint8_t kLoadOffRestart = 0x8A;

// Only these codes skip the control translation in SnmpWrite; any other error from a block read
// still lets it run.
bool failedExchange(int32_t code) {
    return code == XCPERR_TIMEOUT || code == XCPERR_NOOUTPUT || code == XCPERR_SHORTWRITE ||
           code == XCPERR_READERROR || code == XCPERR_CONNNOTOPEN;
}

// The block reads a request needs before its answer (or its SETs) can be
// built.
int32_t readFor(SnmpState& state, uint8_t command) {
    const std::vector<uint8_t>& params = state.params;
    switch (command) {
    // Block '4' is read only if block '1' succeeded; otherwise the code from block '1' is
    // returned.
    case '1': {
        const int32_t code = SnmpReadBlock(state, '1');
        return code == XCPERR_NOERROR ? SnmpReadBlock(state, '4') : code;
    }
    case '3':
        // Example: params {5} selects outlet 5, while params {} or {5,6} selects 0.
        if (state.variant == XCP_VARIANT_XCP) {
            // Without a parameter the status is the whole UPS's.
            SnmpSelectOutlet(state, params.size() == 1 ? params[0] : 0);
        }
        return SnmpReadBlock(state, '3');
    case kLoadOffRestart:
        if (state.variant == XCP_VARIANT_XCP) {
            // Example: params {a,b,7} selects outlet 7, and any other parameter count selects 0.
            SnmpSelectOutlet(state, params.size() == 3 ? params[2] : 0);
        }
        return SnmpReadBlock(state, '3');
    case 'A':
    case 0xB1:
    case 0xB2: return SnmpReadBlock(state, command);
    // Any other command reads its own block only when SnmpIsBlockRead says so; otherwise nothing
    // is read and no error results.
    default: return SnmpIsBlockRead(command) ? SnmpReadBlock(state, command) : XCPERR_NOERROR;
    }
}

// Runs one request frame through write and read as the driver would, for
// the pseudo-commands of configure.
int32_t pseudoCommand(XcpConnection& connection, SnmpState& state, uint8_t command, std::vector<uint8_t>& answer) {
    const std::vector<uint8_t> frame = XcpBuildRequestFrame(command, 0, nullptr);
    // SnmpWrite rejects a frame whose command differs from expectedCommand with XCPERR_BADBLOCKID,
    // so this must be set first.
    state.expectedCommand = command;
    int32_t code = SnmpWrite(connection, frame.data(), static_cast<uint32_t>(frame.size()));
    if (code != XCPERR_NOERROR) {
        return code;
    }
    size_t length = 0;
    // Zero-filled to full size for SnmpRead, then shrunk to the bytes written so callers can check
    // answer.size().
    answer.assign(kSnmpResponseBufferSize, 0);
    code = SnmpRead(state, answer.data(), answer.size(), length);
    answer.resize(length);
    return code;
}

int32_t snmpRead(XcpConnection& connection, uint8_t* buffer, uint32_t count) {
    SnmpState* state = SnmpStateOf(connection);
    connection.bytesRead = 0;
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // The response is built once per written request; responseBuilt makes later reads past its end
    // return XCPERR_NOINPUT until SnmpWrite clears it.
    if (state->unread == 0) {
        if (state->responseBuilt) {
            return XCPERR_NOINPUT;  // the whole response was read already
        }
        size_t length = 0;
        state->responseBuilt = true;
        const int32_t code = SnmpRead(*state, state->response.data(), state->response.size(), length);
        // A short synthesized answer is still served.
        if (code != XCPERR_NOERROR && code != XCPERR_SHORTREAD) {
            return code;
        }
        state->readPosition = 0;
        state->unread = length;
    }
    // Example: a 10-byte response read with count 4 gives 4, 4, then 2 bytes with
    // XCPERR_SHORTREAD, and the fourth call returns XCPERR_NOINPUT.
    const size_t n = std::min<size_t>(count, state->unread);
    if (n > 0) {
        std::memcpy(buffer, state->response.data() + state->readPosition, n);
    }
    state->readPosition += n;
    state->unread -= n;
    if (state->unread == 0) {
        state->readPosition = 0;
    }
    connection.bytesRead = static_cast<uint32_t>(n);
    return n < count ? XCPERR_SHORTREAD : XCPERR_NOERROR;
}

int32_t snmpWrite(XcpConnection& connection, const uint8_t* bytes, uint32_t count) {
    SnmpState* state = SnmpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // The frame's command is checked against the command the driver records as sent.
    state->expectedCommand = connection.lastCommand;
    const int32_t code = SnmpWrite(connection, bytes, count);
    // All or nothing: bytesWritten is count on success, else 0.
    connection.bytesWritten = code == XCPERR_NOERROR ? count : 0;
    return code;
}

int32_t snmpAddressText(XcpConnection& connection, std::string& out) {
    SnmpState* state = SnmpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    out = state->lastSender.ipText();
    return XCPERR_NOERROR;
}

int32_t snmpHostText(XcpConnection& connection, std::string& out) {
    SnmpState* state = SnmpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // Falls back to the dotted address when the host name lookup gives an empty name.
    out = platform::hostNameOf(state->lastSender.ip);
    if (out.empty()) {
        out = state->lastSender.ipText();
    }
    return XCPERR_NOERROR;
}

int32_t snmpGetPort(XcpConnection& connection, uint16_t& out) {
    SnmpState* state = SnmpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    out = state->port;
    return XCPERR_NOERROR;
}

int32_t snmpApplyTimeout(XcpConnection& connection) {
    SnmpState* state = SnmpStateOf(connection);
    if (state != nullptr) {
        // A zero connection timeout means the transport default.
        state->timeoutMs = connection.timeoutMs != 0 ? connection.timeoutMs : kSnmpDefaultTimeoutMs;
    }
    return XCPERR_NOERROR;
}

}  // namespace

const SnmpVariant& SnmpVariantFor(int32_t variant) {
    // XCP_VARIANT_SNMP3 gets the APC variant and XCP_VARIANT_SNMP4 gets the 2947 variant; every
    // other value, XCP included, gets the UPS-MIB variant.
    switch (variant) {
    case XCP_VARIANT_SNMP3: return SnmpApcVariant();
    case XCP_VARIANT_SNMP4: return Snmp2947Variant();
    default: return SnmpUpsMibVariant();
    }
}

const XcpTransportOps& SnmpTransportOps() {
    static constexpr XcpTransportOps ops{"snmp",        kSnmpDefaultTimeoutMs,
                                         SnmpOpen,      SnmpConfigure,
                                         nullptr,       SnmpClose,
                                         snmpRead,      snmpWrite,
                                         nullptr,       snmpAddressText,
                                         snmpHostText,  nullptr,
                                         snmpGetPort,   snmpApplyTimeout,
                                         nullptr,       nullptr};
    return ops;
}

int32_t SnmpOpen(XcpConnection& connection, uint32_t port) {
    (void)port;  // the agent's port comes with configure
    // An existing state is kept untouched.
    if (connection.transportState) {
        return XCPERR_ALREADYCONNECTED;
    }
    auto state = std::make_unique<SnmpState>();
    state->clock = &XcpClockOf(&connection);
    state->timeoutMs = connection.timeoutMs != 0 ? connection.timeoutMs : kSnmpDefaultTimeoutMs;
    // The socket is opened on any local address with port 0; the agent's address is set only by
    // SnmpConfigure.
    state->socket = platform::UdpSocket::open(platform::SocketAddress::any(0), *state->clock);
    if (!state->socket) {
        return XCPERR_NOSOCKET;
    }
    // The state is attached only once the socket exists, so a failed open leaves the connection
    // without state.
    connection.transportState = std::move(state);
    return XCPERR_NOERROR;
}

int32_t SnmpConfigure(XcpConnection& connection, uint32_t port) {
    SnmpState* state = SnmpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    state->variant = connection.variant;
    // The context is reset so the table is rebuilt for the current variant; if building fails, the
    // call returns before the agent is set.
    state->context = SnmpContext{};
    const int32_t built = SnmpVariantFor(state->variant).buildTable(state->context);
    if (built != XCPERR_NOERROR) {
        return built;
    }
    // Port 0 keeps the port already in the state.
    if (port != 0) {
        state->port = static_cast<uint16_t>(port);
    }
    uint32_t ip = 0;
    // Fails on a missing address, an unresolvable one, or one resolving to 0.
    if (!connection.address || !platform::resolveIpv4(*connection.address, ip) || ip == 0) {
        return XCPERR_INITCONNFAILED;
    }
    state->agent = platform::SocketAddress{ip, state->port};
    SnmpSetCommunities(state->context, connection.secondText.value_or(kDefaultCommunity));
    // An address whose low-order byte is 0xFF counts as a broadcast, and no identity or metering
    // query is sent.
    if ((ip & 0xFF) == 0xFF) {
        // A broadcast: discovery listens for whichever agents answer.
        state->broadcast = true;
        return state->socket->setBroadcast(true) ? XCPERR_NOERROR : XCPERR_INITCONNFAILED;
    }
    state->broadcast = false;
    std::vector<uint8_t> answer;
    if (pseudoCommand(connection, *state, SNMP_PSEUDO_IDENTITY, answer) != XCPERR_NOERROR ||
        answer.size() != kIdentityAnswer) {
        return XCPERR_INITCONNFAILED;
    }
    SnmpContext& context = state->context;
    context.outputPhases = answer[0];
    context.inputPhases = answer[1];
    // Clamped to the 24 outlets the object table covers.
    context.outletCount = std::min(answer[2], kSnmpUpsMibOutletsMax);
    context.extensionMib = answer[3];
    context.bypassPhases = answer[4];
    // Set before the metering query, so a metering failure still leaves the identity fields
    // stored.
    context.infoValid = 1;
    if (pseudoCommand(connection, *state, SNMP_PSEUDO_METERING, answer) != XCPERR_NOERROR ||
        answer.size() != kMeteringAnswer) {
        return XCPERR_INITCONNFAILED;
    }
    context.inputMetering = answer[0];
    context.outputMetering = answer[1];
    context.bypassMetering = answer[2];
    return XCPERR_NOERROR;
}

int32_t SnmpWrite(XcpConnection& connection, const uint8_t* frames, uint32_t length) {
    SnmpState* state = SnmpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    if (frames == nullptr || length == 0 || frames[0] != XCP_SFD) {
        return XCPERR_BADSFDHEADER;
    }
    size_t at = 0;
    // An authorization frame may come first, as SFD, length, XCP_AUTHORIZE, then text. Example:
    // frames[1] = 12 gives a 15-byte frame whose text is cut at 11 bytes or its first zero.
    if (length >= 3 && frames[2] == XCP_AUTHORIZE) {
        // The authorization frame carries "read,write" and a closing zero.
        const size_t frameLength = static_cast<size_t>(frames[1]) + 3;
        if (frames[1] == 0 || frameLength > length) {
            return XCPERR_BADLENGTH;
        }
        const char* text = reinterpret_cast<const char*>(frames + 3);
        const size_t textLength = static_cast<size_t>(frames[1]) - 1;
        SnmpSetCommunities(state->context, std::string(text, strnlen(text, textLength)));
        at = frameLength;
        // A command frame must follow the authorization frame.
        if (at >= length || frames[at] != XCP_SFD) {
            return XCPERR_BADSFDHEADER;
        }
    }
    // The length byte counts the command plus its parameters. Example: a length byte of 4 means
    // the command and 3 parameters, which needs at + 7 bytes.
    if (at + 3 > length || frames[at + 1] == 0 || at + frames[at + 1] + 3 > length) {
        return XCPERR_BADLENGTH;
    }
    const uint8_t command = frames[at + 2];
    if (command != state->expectedCommand) {
        return XCPERR_BADBLOCKID;
    }
    state->params.assign(frames + at + 3, frames + at + 3 + (frames[at + 1] - 1));
    // Example: params {0xFF, x, y} for the horn command become {y}.
    state->hornQuery = command == kHornCommand && state->params.size() == 3 && state->params[0] == 0xFF;
    if (state->hornQuery) {
        // The horn query echoes only its third parameter.
        state->params = {state->params[2]};
    }
    SnmpContext& context = state->context;
    // Per-request state is cleared so a new request never sees the previous ack, replies or
    // response.
    context.pendingAck.clear();
    state->pendingReplies.clear();
    state->responseBuilt = false;
    state->readPosition = 0;
    state->unread = 0;
    state->listenOnly = connection.listenOnly;
    // Listen-only keeps sequence and requestId. Otherwise, for example, sequence 2 with command
    // '3' (0x33) gives request id 0x01023300.
    if (state->listenOnly == 0) {
        ++context.sequence;
        context.requestId = 0x01000000u | (static_cast<uint32_t>(context.sequence) << 16) |
                            (static_cast<uint32_t>(command) << 8);
    }
    const SnmpVariant& variant = SnmpVariantFor(state->variant);
    int32_t code = readFor(*state, command);
    // Control translation runs only when the block read did not fail as an exchange.
    if (variant.takesControl(command) && !failedExchange(code)) {
        code = variant.translateControl(*state);
    }
    return code;
}

int32_t SnmpRead(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    length = 0;
    std::vector<uint8_t>& ack = state.context.pendingAck;
    // A pending ack is delivered first, cut to size and then cleared, and nothing is synthesized
    // on that call.
    if (!ack.empty()) {
        const size_t n = std::min(ack.size(), size);
        std::copy_n(ack.begin(), n, out);
        length = n;
        ack.clear();
        return XCPERR_NOERROR;
    }
    // Outstanding SET replies for a control command are received before synthesizing, and a
    // failure is returned as is.
    if (SnmpIsControlCommand(state.expectedCommand) && !state.pendingReplies.empty()) {
        const int32_t code = SnmpReceiveSetReply(state);
        if (code != XCPERR_NOERROR) {
            return code;
        }
    }
    return SnmpVariantFor(state.variant).synthesize(state, out, size, length);
}

int32_t SnmpClose(XcpConnection& connection) {
    SnmpState* state = SnmpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    if (state->socket) {
        // Late answers still queued go with the socket.
        platform::Datagram datagram;
        // Loops until receiveFrom stops returning Ok.
        while (state->socket->receiveFrom(state->received.data(), state->received.size(), 0, datagram) ==
               platform::SocketResult::Ok) {
        }
    }
    // Resetting the state releases its socket with it.
    connection.transportState.reset();
    return XCPERR_NOERROR;
}

}  // namespace comm
