/*
 * Carries one SNMP agent link for an XCP driver: object tables are built from dotted suffixes,
 * then SnmpReadBlock sends a GetRequest per applicable entry of a block and stores each answer in
 * its entry. Control commands go out through SnmpSendBindings, which records request ids in
 * state.pendingReplies, and SnmpReceiveSetReply must follow to read those replies and set the
 * reply flags used by SnmpControlAck. Request ids keep the upper 24 bits of context.requestId and
 * use the low byte to tell table reads (entry index) from SETs (0xF0 upward). Responses come back
 * as XCP acknowledgement frames or frames built with SnmpFrameWriter, each ended by an XcpChecksum
 * byte.
 */
#include "comm/snmp/snmp_session.h"

#include <algorithm>
#include <cstring>

#include "comm/xcp/xcp_errors.h"
#include "comm/xcp/xcp_frame.h"

namespace comm {

namespace {

// Low byte of the request ids of SETs: above every table index and alarm
// walk step, so a late answer to a block read can never pass for a SET's.
constexpr uint32_t kSetIdBase = 0xF0;
// Sixteen messages use low bytes 0xF0 to 0xFF, so adding the message number to the SET base never
// carries into the upper 24 bits of the id.
constexpr size_t kSetMessagesMax = 16;
// The acknowledgement's data count must fit its one-byte length field.
constexpr size_t kAckDataMax = 255;

// Clamped at zero so a deadline already passed asks the socket for a zero wait, not a negative
// one.
int64_t remainingMs(const SnmpState& state, int64_t deadline) {
    return std::max<int64_t>(0, deadline - state.nowMs());
}

// Sends the built message to the agent.
int32_t sendMessage(SnmpState& state, const SnmpMessage& message) {
    if (!state.socket) {
        return XCPERR_CONNNOTOPEN;
    }
    // A partial send counts as a short write, because the agent cannot decode part of a datagram.
    const long sent = state.socket->sendTo(state.agent, message.bytes.data(), message.length);
    if (sent <= 0) {
        return XCPERR_NOOUTPUT;
    }
    return static_cast<size_t>(sent) < message.length ? XCPERR_SHORTWRITE : XCPERR_NOERROR;
}

// Waits until the deadline for a GetResponse to requestId from the agent.
// Datagrams from elsewhere, malformed ones and answers to other requests
// are dropped. XCPERR_NOERROR or XCPERR_SNMPERROR with `pdu` decoded from
// state.received; XCPERR_TIMEOUT; XCPERR_READERROR.
int32_t awaitResponse(SnmpState& state, uint32_t requestId, int64_t deadline, SnmpPdu& pdu) {
    if (!state.socket) {
        return XCPERR_CONNNOTOPEN;
    }
    for (;;) {
        platform::Datagram datagram;
        const platform::SocketResult result = state.socket->receiveFrom(
            state.received.data(), state.received.size(), remainingMs(state, deadline), datagram);
        if (result == platform::SocketResult::Timeout) {
            return XCPERR_TIMEOUT;
        }
        if (result != platform::SocketResult::Ok) {
            return XCPERR_READERROR;
        }
        // In broadcast mode any host answering from the agent port is accepted, and lastSender
        // records which one answered; otherwise both address and port must match.
        const bool fromAgent = state.broadcast ? datagram.from.port == state.agent.port : datagram.from == state.agent;
        if (fromAgent && !datagram.truncated &&
            SnmpDecodeResponse(state.received.data(), datagram.size, pdu) == XCPERR_NOERROR) {
            const int32_t code = SnmpCheckResponse(pdu, requestId);
            // XCPERR_SNMPBADMATCH marks an answer to another request, such as a late reply to an
            // earlier attempt, so the loop keeps waiting instead of returning.
            if (code != XCPERR_SNMPBADMATCH) {
                state.lastSender = datagram.from;
                return code;
            }
        }
        // Dropped datagrams still count against the same deadline, so a flood of unrelated traffic
        // cannot extend the wait.
        if (state.nowMs() >= deadline) {
            return XCPERR_TIMEOUT;
        }
    }
}

// Stores a binding's value in an entry. False when it carries none that
// can be kept.
bool storeValue(SnmpOidEntry& entry, const SnmpBinding& binding) {
    if (!SnmpHasValue(binding)) {
        return false;
    }
    if (binding.tag == BER_OCTET_STRING) {
        const size_t length = std::min(binding.valueLength, kSnmpTextMax);
        // OCTET STRING values are cut at kSnmpTextMax bytes and are never stored as integers.
        entry.text.assign(reinterpret_cast<const char*>(binding.value), length);
        entry.isText = true;
        entry.status = SNMP_ENTRY_VALUE;
        return true;
    }
    int32_t value = 0;
    if (!SnmpIntegerValue(binding, value)) {
        // Other types (IpAddress, Opaque) as their first four bytes.
        if (binding.valueLength == 0 || binding.valueLength > 4) {
            return false;
        }
        // One to four bytes are sign-extended from the first byte: {0xFF, 0xFE} starts from
        // 0xFFFFFFFF and ends as 0xFFFFFFFE, which is -2; {0x01, 0x00} gives 256.
        uint32_t raw = (binding.value[0] & 0x80) != 0 ? 0xFFFFFFFFu : 0u;
        for (size_t i = 0; i < binding.valueLength; ++i) {
            raw = (raw << 8) | binding.value[i];
        }
        value = static_cast<int32_t>(raw);
    }
    entry.value = value;
    entry.isText = false;
    entry.status = SNMP_ENTRY_VALUE;
    return true;
}

// Status EMPTY makes hasValue false, so valueOr0 and textOrEmpty give 0 and "" until an answer is
// stored.
void clearEntry(SnmpOidEntry& entry) {
    entry.value = 0;
    entry.text.clear();
    entry.isText = false;
    entry.status = SNMP_ENTRY_EMPTY;
}

void startRequest(SnmpMessage& message, uint8_t pduType, const std::string& community, uint32_t requestId) {
    // The community was checked against the message buffer when it was set.
    SnmpStartMessage(message, pduType, community, requestId);
}

}  // namespace

// Yields null when the connection's transport state is absent or is not an SnmpState.
SnmpState* SnmpStateOf(XcpConnection& connection) {
    return dynamic_cast<SnmpState*>(connection.transportState.get());
}

void SnmpDefineEntry(SnmpOidEntry& entry, uint8_t index, const SnmpOid& oid, uint8_t block, uint8_t instanceValue,
                     uint8_t instancePosition, uint8_t kind) {
    entry = SnmpOidEntry{};
    entry.index = index;
    // The OID is cut to kSnmpEntryOidMax octets, and the instance position is checked against that
    // cut length.
    entry.oidLength = static_cast<uint8_t>(std::min(oid.size(), kSnmpEntryOidMax));
    std::copy_n(oid.begin(), entry.oidLength, entry.oid.begin());
    entry.block = block;
    entry.instanceValue = instanceValue;
    // Position 0 means no instance, so octet 0 can never carry one, and a position past the OID is
    // treated as none.
    entry.instancePosition = instancePosition < entry.oidLength ? instancePosition : 0;
    entry.kind = kind;
    if (entry.instancePosition != 0) {
        entry.oid[entry.instancePosition] = instanceValue;
    }
}

SnmpOid SnmpOidWithSuffix(const std::vector<uint32_t>& prefix, const char* suffix) {
    std::vector<uint32_t> arcs = prefix;
    uint32_t arc = 0;
    bool inArc = false;
    // A null suffix leaves the prefix alone; empty components such as the one in "1..2" add no
    // arc, so "1..2" gives arcs 1 and 2.
    for (const char* c = suffix; c != nullptr && *c != '\0'; ++c) {
        if (*c == '.') {
            if (inArc) {
                arcs.push_back(arc);
            }
            arc = 0;
            inArc = false;
        } else {
            // Digits build the arc in base 10: "12.5" gives 1, then 12 at the dot, then 5 at the
            // end.
            arc = arc * 10 + static_cast<uint32_t>(*c - '0');
            inArc = true;
        }
    }
    if (inArc) {
        arcs.push_back(arc);
    }
    SnmpOid oid;
    SnmpEncodeOid(arcs, oid);
    return oid;
}

void SnmpAppendEntry(SnmpContext& context, const std::vector<uint32_t>& prefix, const char* suffix, uint8_t block,
                     bool extension, bool instance) {
    const SnmpOid oid = SnmpOidWithSuffix(prefix, suffix);
    const bool identity = block == SNMP_PROBE || block == SNMP_PSEUDO_IDENTITY || block == SNMP_PSEUDO_METERING;
    const uint8_t kind = extension ? SNMP_KIND_EXTENSION : identity ? SNMP_KIND_IDENTITY : SNMP_KIND_ORDINARY;
    // With `instance`, the last octet of the encoded OID is the instance position, and the octet
    // currently there becomes the instance value.
    const uint8_t position = instance && !oid.empty() ? static_cast<uint8_t>(oid.size() - 1) : 0;
    const uint8_t value = position != 0 ? oid[position] : 0;
    context.table.emplace_back();
    // The index is the table position cut to eight bits, and SnmpReadBlock uses it as the low byte
    // of the entry's request id.
    SnmpDefineEntry(context.table.back(), static_cast<uint8_t>(context.table.size() - 1), oid, block, value, position,
                    kind);
}

void SnmpBuildTableFrom(SnmpContext& context, const std::vector<uint32_t>& prefix,
                        const SnmpEntryDefinition* rows, size_t count) {
    context.table.clear();
    context.table.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Rows never mark instances, so entries built here read their OIDs unchanged.
        SnmpAppendEntry(context, prefix, rows[i].suffix, rows[i].block, rows[i].extension);
    }
    // The meter map refers to entries of the old table, so it is zeroed with every rebuild.
    context.workArea.fill(0);
}

SnmpSetBinding SnmpIntegerBinding(const std::vector<uint32_t>& prefix, const char* suffix, int64_t value) {
    return SnmpSetBinding{SnmpOidWithSuffix(prefix, suffix), BER_INTEGER, SnmpEncodeInteger(value)};
}

SnmpSetBinding SnmpTicksBinding(const std::vector<uint32_t>& prefix, const char* suffix, uint32_t ticks) {
    return SnmpSetBinding{SnmpOidWithSuffix(prefix, suffix), BER_TIMETICKS, SnmpEncodeUnsigned(ticks)};
}

void SnmpSetCommunities(SnmpContext& context, const std::string& text) {
    const size_t comma = text.find(',');
    // "ro,rw" gives read "ro" and write "rw"; without a comma the whole text is the read community
    // and the write community is empty.
    std::string read = text.substr(0, comma);
    std::string write = comma == std::string::npos ? std::string() : text.substr(comma + 1);
    // A community the message buffer cannot carry would never reach the agent.
    read.resize(std::min(read.size(), kSnmpCommunityMax));
    write.resize(std::min(write.size(), kSnmpCommunityMax));
    if (read != context.readCommunity) {
        context.readCommunity = read;
    }
    if (write != context.writeCommunity) {
        context.writeCommunity = write;
    }
}

void SnmpSelectOutlet(SnmpState& state, uint8_t outlet) {
    SnmpContext& context = state.context;
    // An outlet above outletCount falls back to 0, and 0 returns at once, so entries keep whatever
    // instance values they already held.
    context.outletSelector = outlet != 0 && outlet <= context.outletCount ? outlet : 0;
    if (context.outletSelector == 0) {
        return;
    }
    for (SnmpOidEntry& entry : context.table) {
        // Only block '3' entries with an instance octet follow the selected outlet; SnmpReadBlock
        // writes that value into the OID before each GET.
        if (entry.block == '3' && entry.instancePosition != 0) {
            entry.instanceValue = context.outletSelector;
        }
    }
}

int32_t SnmpReadBlock(SnmpState& state, uint8_t command) {
    const SnmpVariant& variant = SnmpVariantFor(state.variant);
    SnmpContext& context = state.context;
    // The variant gives the first entry of the command, and the loop below reads entries until the
    // block changes, so each block's entries must sit together in the table.
    const int first = variant.firstEntry(command);
    if (first < 0 || static_cast<size_t>(first) >= context.table.size()) {
        return XCPERR_NOERROR;
    }
    const uint8_t block = context.table[static_cast<size_t>(first)].block;
    const bool listenOnly = state.listenOnly != 0;
    const int attempts = listenOnly ? 1 : kSnmpGetAttempts;
    int applied = 0;
    int sent = 0;
    int failed = 0;
    int32_t lastCode = XCPERR_NOERROR;
    for (size_t i = static_cast<size_t>(first); i < context.table.size() && context.table[i].block == block; ++i) {
        SnmpOidEntry& entry = context.table[i];
        if (!variant.entryApplies(state, entry)) {
            continue;
        }
        if (entry.instancePosition != 0) {
            entry.oid[entry.instancePosition] = entry.instanceValue;
        }
        // When only listening, nothing is sent and the id is left unchanged, but each entry still
        // waits on the current id, with a single attempt.
        if (!listenOnly) {
            // Keeps the upper 24 bits and puts the entry index in the low byte: 0x01000000 with
            // index 5 gives 0x01000005.
            context.requestId = (context.requestId & 0xFFFFFF00u) | entry.index;
        }
        entry.requestId = context.requestId;
        // Entries marked unsupported are skipped on ordinary reads; only the probe asks for them
        // again.
        if (entry.unsupported() && command != SNMP_PROBE) {
            continue;
        }
        ++applied;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            // Cleared on every attempt, so an entry left by a timeout reports no value rather than
            // a stale one.
            clearEntry(entry);
            SnmpMessage message;
            startRequest(message, SNMP_GET_REQUEST, context.readCommunity, entry.requestId);
            SnmpAddBinding(message, entry.oid.data(), entry.oidLength, BER_NULL, nullptr, 0);
            if (!listenOnly) {
                const int32_t sendCode = sendMessage(state, message);
                if (sendCode != XCPERR_NOERROR) {
                    return sendCode;
                }
                // Objects asked for, not datagrams: a retried object counts once.
                sent += attempt == 1 ? 1 : 0;
            }
            SnmpPdu pdu;
            // Each attempt gets its own timeoutMs window measured from now.
            const int32_t code = awaitResponse(state, entry.requestId, state.nowMs() + state.timeoutMs, pdu);
            if (code == XCPERR_TIMEOUT) {
                lastCode = code;
                // Three timeouts on one object end the whole block read with XCPERR_TIMEOUT,
                // leaving the remaining entries unread.
                if (attempt == attempts) {
                    return XCPERR_TIMEOUT;
                }
                continue;
            }
            if (code == XCPERR_SNMPERROR) {
                // One object the agent lacks is not the block's failure:
                // the block is built without it.
                entry.status = context.keepObjects != 0 ? SNMP_ENTRY_EMPTY : SNMP_ENTRY_UNSUPPORTED;
                ++failed;
            } else {
                lastCode = code;
                // A clean response without a binding, or with a value that cannot be stored,
                // counts as failed while lastCode stays XCPERR_NOERROR.
                if (code == XCPERR_NOERROR && (pdu.bindings.empty() || !storeValue(entry, pdu.bindings[0]))) {
                    ++failed;
                }
            }
            break;
        }
    }
    if (applied == 0 && sent == 0) {
        // No entry applied, so there was nothing to read: block 0x40 reports success, and every
        // other block reports that it is not supported.
        return command == 0x40 ? XCPERR_NOERROR : XCPERR_BLOCKNOTSUPPORTED;
    }
    if (failed == sent) {
        // Every object asked for failed: block 0x40 and the probe pass on the last code, and other
        // blocks report that they are not supported.
        return command == 0x40 || command == SNMP_PROBE ? lastCode : XCPERR_BLOCKNOTSUPPORTED;
    }
    return lastCode;
}

int32_t SnmpSendBindings(SnmpState& state, uint8_t pduType, const std::vector<SnmpSetBinding>& bindings) {
    SnmpContext& context = state.context;
    const std::string& community = pduType == SNMP_SET_REQUEST ? context.writeCommunity : context.readCommunity;
    // Ids from an earlier control command are dropped before anything new is sent.
    state.pendingReplies.clear();
    std::vector<SnmpMessage> messages(1);
    // The ids of all messages share the current upper bits with low bytes counting up from 0xF0.
    const uint32_t baseId = (context.requestId & 0xFFFFFF00u) | kSetIdBase;
    startRequest(messages.back(), pduType, community, baseId);
    for (const SnmpSetBinding& binding : bindings) {
        if (SnmpAddBinding(messages.back(), binding.oid, binding.tag, binding.value) == XCPERR_NOERROR) {
            continue;
        }
        // What does not fit goes into the next message, never cut short.
        if (messages.back().bindingCount == 0 || messages.size() == kSetMessagesMax) {
            return XCPERR_VOIDPOINTER;
        }
        messages.emplace_back();
        startRequest(messages.back(), pduType, community, baseId + static_cast<uint32_t>(messages.size() - 1));
        if (SnmpAddBinding(messages.back(), binding.oid, binding.tag, binding.value) != XCPERR_NOERROR) {
            return XCPERR_VOIDPOINTER;
        }
    }
    for (size_t i = 0; i < messages.size(); ++i) {
        const int32_t code = sendMessage(state, messages[i]);
        if (code != XCPERR_NOERROR) {
            // On a send failure no id is left pending, so SnmpReceiveSetReply reads nothing and
            // reports no carried value.
            state.pendingReplies.clear();
            return code;
        }
        state.pendingReplies.push_back(baseId + static_cast<uint32_t>(i));
    }
    return XCPERR_NOERROR;
}

int32_t SnmpReceiveSetReply(SnmpState& state) {
    // Starts true only when replies are awaited, so a read with nothing pending leaves it false
    // and SnmpControlAck answers parameter invalid.
    state.replyCarriedValue = !state.pendingReplies.empty();
    state.replyHasInteger = false;
    state.replyInteger = 0;
    // Copied and cleared first, so every return below leaves no ids pending.
    const std::vector<uint32_t> ids = state.pendingReplies;
    state.pendingReplies.clear();
    for (size_t i = 0; i < ids.size(); ++i) {
        SnmpPdu pdu;
        const int32_t code = awaitResponse(state, ids[i], state.nowMs() + state.timeoutMs, pdu);
        if (code == XCPERR_SNMPERROR) {
            // An SNMP error status from the agent becomes command-not-supported for the XCP
            // caller.
            return XCPERR_CTRLCMDNOTSUPPORTED;
        }
        if (code != XCPERR_NOERROR) {
            return code;
        }
        bool allValues = !pdu.bindings.empty();
        for (const SnmpBinding& binding : pdu.bindings) {
            allValues = allValues && SnmpHasValue(binding);
        }
        // Any reply with no bindings or with a binding lacking a value clears the flag for the
        // whole command.
        state.replyCarriedValue = state.replyCarriedValue && allValues;
        if (i == 0 && !pdu.bindings.empty()) {
            // Only the first binding of the first reply is read as an integer.
            state.replyHasInteger = SnmpIntegerValue(pdu.bindings[0], state.replyInteger);
        }
    }
    return XCPERR_NOERROR;
}

int32_t SnmpGetNext(SnmpState& state, uint32_t requestId, const std::vector<SnmpOid>& oids, SnmpPdu& pdu) {
    SnmpMessage message;
    startRequest(message, SNMP_GETNEXT_REQUEST, state.context.readCommunity, requestId);
    for (const SnmpOid& oid : oids) {
        // If any OID does not fit the single message, nothing is sent.
        if (SnmpAddBinding(message, oid, BER_NULL, {}) != XCPERR_NOERROR) {
            return XCPERR_VOIDPOINTER;
        }
    }
    const int32_t code = sendMessage(state, message);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    return awaitResponse(state, requestId, state.nowMs() + state.timeoutMs, pdu);
}

int32_t SnmpGetInteger(SnmpState& state, uint32_t requestId, const SnmpOid& oid, int32_t& value, bool& present) {
    present = false;
    value = 0;
    SnmpMessage message;
    startRequest(message, SNMP_GET_REQUEST, state.context.readCommunity, requestId);
    if (SnmpAddBinding(message, oid, BER_NULL, {}) != XCPERR_NOERROR) {
        return XCPERR_VOIDPOINTER;
    }
    int32_t code = sendMessage(state, message);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    SnmpPdu pdu;
    code = awaitResponse(state, requestId, state.nowMs() + state.timeoutMs, pdu);
    if (code == XCPERR_NOERROR && !pdu.bindings.empty()) {
        // Present is set only on a clean answer whose first binding holds an integer; an agent
        // error returns its code with present false.
        present = SnmpIntegerValue(pdu.bindings[0], value);
    }
    return code;
}

std::vector<uint8_t> SnmpBuildAck(const SnmpState& state, uint8_t code, const std::vector<uint8_t>& extra) {
    // Params and extra are both left out when they would push the data count past 255; for
    // example, 200 params plus 60 extra give 262, so only the code and command are sent.
    const bool withParams = 2 + state.params.size() + extra.size() <= kAckDataMax;
    const size_t dataSize = 2 + (withParams ? state.params.size() + extra.size() : 0);
    // Built by appending into reserved room: GCC 12 misjudges an insert into
    // a vector made from a short list as writing past it (-Warray-bounds).
    std::vector<uint8_t> ack;
    // The room reserved is four leading bytes, then the counted data (code, command, params,
    // extra), then one checksum byte.
    ack.reserve(4 + dataSize + 1);
    for (const uint8_t byte : {XCP_SFD, XCP_ID_ACK, static_cast<uint8_t>(dataSize), uint8_t{0x81}, code,
                               state.expectedCommand}) {
        ack.push_back(byte);
    }
    if (withParams) {
        ack.insert(ack.end(), state.params.begin(), state.params.end());
        ack.insert(ack.end(), extra.begin(), extra.end());
    }
    // The checksum covers every preceding byte, from the start byte on.
    ack.push_back(XcpChecksum(ack.data(), ack.size()));
    return ack;
}

void SnmpAckFrame(SnmpState& state, uint8_t code, const std::vector<uint8_t>& extra) {
    // The frame is kept in pendingAck for the next read, without asking the agent.
    state.context.pendingAck = SnmpBuildAck(state, code, extra);
}

int32_t SnmpControlAck(const SnmpState& state, const std::vector<uint8_t>& extra, uint8_t* out, size_t size,
                       size_t& length) {
    // The reply flags come from SnmpReceiveSetReply, so it has to run before this.
    const uint8_t code = state.replyCarriedValue ? CDR_ACCEPTED : CDR_PARAMINVALID;
    return SnmpCopyOut(SnmpBuildAck(state, code, extra), out, size, length);
}

int32_t SnmpCopyOut(const std::vector<uint8_t>& bytes, uint8_t* out, size_t size, size_t& length) {
    length = 0;
    // On a null or too-small buffer the length stays 0 and nothing is copied.
    if (out == nullptr || bytes.size() > size) {
        return XCPERR_BUFFERTOOSMALL;
    }
    std::copy(bytes.begin(), bytes.end(), out);
    length = bytes.size();
    return XCPERR_NOERROR;
}

bool SnmpIsControlCommand(uint8_t command) {
    switch (command) {
    case 0x89:
    case 0x8A:
    case 0x8B:
    case 0x91:
    case 0x93:
    case 0x95:
    case 0x97:
    case 0x9A:
    case 0xB1:
    case 0xB2: return true;
    default: return false;
    }
}

bool SnmpIsBlockRead(uint8_t command) {
    switch (command) {
    case SNMP_PSEUDO_IDENTITY:
    case SNMP_PSEUDO_METERING:
    case '0':
    case '1':
    case '3':
    case '4':
    case '5':
    case '6':
    case ';':
    case '<':
    case '?':
    case 0x40:
    case 'C': return true;
    default: return false;
    }
}

bool SnmpTestRunning(SnmpState& state) {
    SnmpContext& context = state.context;
    // Expiry is checked lazily: the flag clears only when a call is made at or after
    // testExpiresMs.
    if (context.testRunning && state.nowMs() >= context.testExpiresMs) {
        context.testRunning = false;
    }
    return context.testRunning;
}

bool SnmpOffPending(SnmpState& state) {
    SnmpContext& context = state.context;
    // Same lazy expiry as SnmpTestRunning, using offExpiresMs.
    if (context.offPending && state.nowMs() >= context.offExpiresMs) {
        context.offPending = false;
    }
    return context.offPending;
}

uint16_t SnmpParam16(const std::vector<uint8_t>& params, size_t at) {
    // Little-endian with missing bytes as 0: params {0x34, 0x12} at 0 give 0x1234, and at 1 give
    // 0x0012.
    const uint32_t low = at < params.size() ? params[at] : 0;
    const uint32_t high = at + 1 < params.size() ? params[at + 1] : 0;
    return static_cast<uint16_t>(low | (high << 8));
}

void SnmpFrameWriter::begin(uint8_t blockId, uint8_t sequence) {
    // Frames may follow one another in the buffer; frameStart_ marks the current frame for its
    // length byte and checksum.
    frameStart_ = length_;
    u8(XCP_SFD);
    u8(blockId);
    // Placeholder for the length, which end() fills in once the data size is known.
    u8(0);
    u8(sequence);
}

void SnmpFrameWriter::u8(uint32_t value) {
    // Overflow is sticky: once ok_ is false, end() and finish() report the failure, and this byte
    // is dropped.
    if (length_ >= size_) {
        ok_ = false;
        return;
    }
    out_[length_++] = static_cast<uint8_t>(value);
}

void SnmpFrameWriter::u16(uint32_t value) {
    // Least significant byte first; u32 writes the low half first in the same way.
    u8(value);
    u8(value >> 8);
}

void SnmpFrameWriter::u32(uint32_t value) {
    u16(value);
    u16(value >> 16);
}

void SnmpFrameWriter::f32(float value) {
    uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value, "IEEE single");
    // Copies the IEEE bit pattern, which u32 then writes least significant byte first.
    std::memcpy(&bits, &value, sizeof bits);
    u32(bits);
}

void SnmpFrameWriter::bytes(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        u8(data[i]);
    }
}

void SnmpFrameWriter::text(const std::string& value, size_t count, uint8_t pad) {
    for (size_t i = 0; i < count; ++i) {
        u8(i < value.size() ? static_cast<uint8_t>(value[i]) : pad);
    }
}

void SnmpFrameWriter::zeros(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        u8(0);
    }
}

// Counts the bytes after the four header bytes of the current frame, or 0 before those are
// written.
size_t SnmpFrameWriter::dataLength() const { return length_ >= frameStart_ + 4 ? length_ - frameStart_ - 4 : 0; }

int32_t SnmpFrameWriter::finish(size_t& length) const {
    length = ok_ ? length_ : 0;
    return ok_ ? XCPERR_NOERROR : XCPERR_BUFFERTOOSMALL;
}

void SnmpFrameWriter::end() {
    const size_t data = dataLength();
    // A frame with no data or more than 255 data bytes cannot be described by its one-byte length
    // field, so it fails the writer.
    if (!ok_ || data == 0 || data > 255) {
        ok_ = false;
        return;
    }
    out_[frameStart_ + 2] = static_cast<uint8_t>(data);
    // The checksum covers this frame only, from its start byte to its last data byte.
    u8(XcpChecksum(out_ + frameStart_, length_ - frameStart_));
}

}  // namespace comm
