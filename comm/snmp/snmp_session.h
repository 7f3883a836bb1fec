#pragma once
// The state of one SNMP link to a UPS network card and the exchanges every
// MIB variant shares: reading the objects of one XCP block with GETs,
// sending SETs, the request ids, the communities and the acknowledgement
// frames. The variants (UPS-MIB, PowerNet, enterprise 2947) bring their
// object tables, the building of the XCP blocks and the SET translations.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/snmp/snmp_ber.h"
#include "comm/xcp/xcp_connection.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace comm {

constexpr uint16_t kSnmpAgentPort = 161;
constexpr size_t kSnmpResponseBufferSize = 1536;
// OID content octets an object-table entry holds.
constexpr size_t kSnmpEntryOidMax = 16;
// An OCTET STRING answer is kept up to this many bytes.
constexpr size_t kSnmpTextMax = 255;
// Attempts per object of a block read.
constexpr int kSnmpGetAttempts = 3;

// Pseudo-commands the transport answers itself at configure: the identity
// (phases, outlets, extension MIB) and the metering flags.
constexpr uint8_t SNMP_PSEUDO_IDENTITY = 1;
constexpr uint8_t SNMP_PSEUDO_METERING = 2;
constexpr uint8_t SNMP_PROBE = '0';

// Entry status.
constexpr uint8_t SNMP_ENTRY_EMPTY = 0;
constexpr uint8_t SNMP_ENTRY_VALUE = 1;
constexpr uint8_t SNMP_ENTRY_UNSUPPORTED = 2;  // skipped until the next configure

// Entry kinds.
constexpr uint8_t SNMP_KIND_IDENTITY = 0;
constexpr uint8_t SNMP_KIND_ORDINARY = 1;
constexpr uint8_t SNMP_KIND_EXTENSION = 2;  // read only with the extension MIB

// One managed object the transport may read.
struct SnmpOidEntry {
    uint8_t index = 0;  // position in the table; low byte of its GET's request id
    std::array<uint8_t, kSnmpEntryOidMax> oid{};
    uint8_t oidLength = 0;
    uint8_t block = 0;  // the XCP block or command it serves
    uint8_t instanceValue = 0;
    uint8_t instancePosition = 0;  // 0: none; else the OID byte carrying the instance
    uint8_t kind = SNMP_KIND_ORDINARY;
    uint32_t requestId = 0;
    int32_t value = 0;
    uint8_t status = SNMP_ENTRY_EMPTY;
    bool isText = false;
    std::string text;  // an OCTET STRING answer, at most kSnmpTextMax bytes
    // UPS-MIB meters: the XCP meter number and format code given to this
    // entry when the identification block was last built (0: none).
    uint8_t meterNumber = 0;
    uint8_t meterCode = 0;

    bool hasValue() const { return status == SNMP_ENTRY_VALUE; }
    bool unsupported() const { return status == SNMP_ENTRY_UNSUPPORTED; }
    // The value, or 0 when the object gave none.
    int32_t valueOr0() const { return hasValue() ? value : 0; }
    std::string textOrEmpty() const { return hasValue() && isText ? text : std::string(); }
};

struct SnmpContext {
    // Communities are settings: never logged, never shown.
    std::string readCommunity;
    std::string writeCommunity;
    uint32_t requestId = 0x01000000;
    uint8_t sequence = 0;
    // An acknowledgement frame a write built without asking the agent.
    std::vector<uint8_t> pendingAck;
    std::vector<SnmpOidEntry> table;

    // Identity from the pseudo-commands.
    uint8_t infoValid = 0;
    uint8_t outputPhases = 0;
    uint8_t inputPhases = 0;
    uint8_t outletCount = 0;
    uint8_t bypassPhases = 0;
    uint8_t extensionMib = 0;
    uint8_t inputMetering = 0;
    uint8_t outputMetering = 0;
    uint8_t bypassMetering = 0;
    uint8_t outletSelector = 0;
    uint8_t keepObjects = 0;

    // Values the variants keep between reads.
    uint32_t vaRating = 1000;
    uint16_t machineCode = 0;
    uint8_t statusByte = 0;
    uint16_t configurationWord = 0;
    std::array<uint8_t, 2> firmware{};
    // The five (minor, major) versions of the UPS-MIB identification.
    std::array<std::array<uint8_t, 2>, 5> versions{};
    bool online = false;
    uint16_t nominalFrequency = 0;
    uint16_t nominalVoltage = 0;
    uint16_t batteryThreshold = 0;  // 0: none
    bool testRunning = false;
    int64_t testExpiresMs = 0;
    // A switch-off the card is to carry out later (PowerNet): its expiry and
    // the delay saved for it, in ticks.
    bool offPending = false;
    int64_t offExpiresMs = 0;
    bool delaySaved = false;
    uint32_t savedDelayTicks = 0;
    uint32_t savedRestartSeconds = 0;
    // Meter map: format code of XCP meter n at n - 1.
    std::array<uint8_t, 92> workArea{};
    // UPS-MIB: load factor per output phase (meters 69-71).
    std::array<float, 3> loadFactors{};
    bool loadFactorsValid = false;
};

struct SnmpState;

// What each MIB variant brings.
struct SnmpVariant {
    int32_t (*buildTable)(SnmpContext& context);
    // Index of the first entry a command reads, or -1 when it has none.
    int (*firstEntry)(uint8_t command);
    // Whether an entry is read now (phases, outlets, extension MIB).
    bool (*entryApplies)(const SnmpState& state, const SnmpOidEntry& entry);
    // Builds the response to the expected command into out; *length the
    // bytes built.
    int32_t (*synthesize)(SnmpState& state, uint8_t* out, size_t size, size_t& length);
    // Turns a control command into SETs, or leaves an acknowledgement.
    int32_t (*translateControl)(SnmpState& state);
    // Whether the variant translates this command after its reads.
    bool (*takesControl)(uint8_t command);
};

const SnmpVariant& SnmpVariantFor(int32_t variant);

// One SET (or GET) binding a translation asks for.
struct SnmpSetBinding {
    SnmpOid oid;
    uint8_t tag = BER_INTEGER;
    std::vector<uint8_t> value;  // content octets
};

// prefix.suffix = an INTEGER, or TimeTicks.
SnmpSetBinding SnmpIntegerBinding(const std::vector<uint32_t>& prefix, const char* suffix, int64_t value);
SnmpSetBinding SnmpTicksBinding(const std::vector<uint32_t>& prefix, const char* suffix, uint32_t ticks);

// One row of a variant's object table.
struct SnmpEntryDefinition {
    const char* suffix;
    uint8_t block;
    bool extension = false;
};

struct SnmpState : XcpTransportState {
    std::unique_ptr<platform::UdpSocket> socket;
    uint16_t port = kSnmpAgentPort;
    platform::SocketAddress agent;
    bool broadcast = false;
    platform::SocketAddress lastSender;
    uint32_t timeoutMs = 2000;
    platform::Clock* clock = nullptr;
    int32_t variant = 0;
    uint8_t listenOnly = 0;

    // The XCP response built for the driver and how much of it was read.
    std::array<uint8_t, kSnmpResponseBufferSize> response{};
    size_t readPosition = 0;
    size_t unread = 0;
    bool responseBuilt = false;
    uint8_t expectedCommand = 0;
    // Parameters of the last request.
    std::vector<uint8_t> params;
    // The request was 0x95 {255, x, y}: its answer carries one more byte.
    bool hornQuery = false;
    // Request ids of the SETs (or the GET) a control command sent and whose
    // replies are still to be read.
    std::vector<uint32_t> pendingReplies;
    // The reply of the last control command carried values.
    bool replyCarriedValue = false;
    // First integer value of that reply (0x9A {0} reads a value this way).
    bool replyHasInteger = false;
    int32_t replyInteger = 0;

    // The last datagram taken from the agent; decoded responses point here.
    std::array<uint8_t, kSnmpDatagramMax> received{};

    SnmpContext context;

    int64_t nowMs() const { return clock != nullptr ? clock->nowMs() : 0; }
    SnmpOidEntry* entry(size_t index) { return index < context.table.size() ? &context.table[index] : nullptr; }
    const SnmpOidEntry* entry(size_t index) const {
        return index < context.table.size() ? &context.table[index] : nullptr;
    }
    // An entry's value (0 when it gave none), whether it answered, its text.
    int32_t valueOf(size_t index) const {
        const SnmpOidEntry* found = entry(index);
        return found != nullptr ? found->valueOr0() : 0;
    }
    bool answered(size_t index) const {
        const SnmpOidEntry* found = entry(index);
        return found != nullptr && found->hasValue();
    }
    std::string textOf(size_t index) const {
        const SnmpOidEntry* found = entry(index);
        return found != nullptr ? found->textOrEmpty() : std::string();
    }
};

// The open SNMP state of a connection, or null.
SnmpState* SnmpStateOf(XcpConnection& connection);

// Fills one table entry: index, OID (content octets), block, instance value
// and position, kind; the rest cleared, the instance written into the OID.
void SnmpDefineEntry(SnmpOidEntry& entry, uint8_t index, const SnmpOid& oid, uint8_t block, uint8_t instanceValue,
                     uint8_t instancePosition, uint8_t kind);
// OID content octets of a prefix followed by the arcs of a dotted suffix.
SnmpOid SnmpOidWithSuffix(const std::vector<uint32_t>& prefix, const char* suffix);
// Appends an entry for prefix.suffix serving `block`: kind 0 in the probe
// and pseudo-command blocks, 2 for extension objects, else 1. With
// `instance` the last arc is the instance (phase or outlet number).
void SnmpAppendEntry(SnmpContext& context, const std::vector<uint32_t>& prefix, const char* suffix, uint8_t block,
                     bool extension, bool instance = false);
// A variant's object table from its rows, all under one prefix; the meter
// map cleared.
void SnmpBuildTableFrom(SnmpContext& context, const std::vector<uint32_t>& prefix,
                        const SnmpEntryDefinition* rows, size_t count);

// The read community up to the first comma, the write community after it.
void SnmpSetCommunities(SnmpContext& context, const std::string& text);
// Selects the outlet whose objects a status read covers (0: the whole UPS;
// an outlet beyond the count selects none).
void SnmpSelectOutlet(SnmpState& state, uint8_t outlet);

// Reads every applicable object of one XCP block (GETs, up to three
// attempts each).
int32_t SnmpReadBlock(SnmpState& state, uint8_t command);

// Sends bindings in SetRequests with the write community (or, for GET,
// GetRequests with the read community). Bindings that would not fit one
// message go in further messages; every request id is kept for the read.
int32_t SnmpSendBindings(SnmpState& state, uint8_t pduType, const std::vector<SnmpSetBinding>& bindings);
// Reads the replies of what SnmpSendBindings sent.
int32_t SnmpReceiveSetReply(SnmpState& state);

// Sends one GetNextRequest (read community) with the given OIDs and waits
// for its answer; answers that fail validation are dropped. The decoded
// answer points into state.received.
int32_t SnmpGetNext(SnmpState& state, uint32_t requestId, const std::vector<SnmpOid>& oids, SnmpPdu& pdu);
// Sends one GetRequest of a single object and waits for its answer; *value
// and *present give its integer value.
int32_t SnmpGetInteger(SnmpState& state, uint32_t requestId, const SnmpOid& oid, int32_t& value, bool& present);

// The acknowledgement frame of the last command: `code`, the command, the
// stored parameters, then `extra`.
std::vector<uint8_t> SnmpBuildAck(const SnmpState& state, uint8_t code, const std::vector<uint8_t>& extra = {});
// Leaves that frame for the next read, without asking the agent.
void SnmpAckFrame(SnmpState& state, uint8_t code, const std::vector<uint8_t>& extra = {});
// The answer to a control command whose SETs were sent: accepted when the
// agent's reply carried values, else parameter invalid.
int32_t SnmpControlAck(const SnmpState& state, const std::vector<uint8_t>& extra, uint8_t* out, size_t size,
                       size_t& length);
// Copies a built response to the caller's buffer.
int32_t SnmpCopyOut(const std::vector<uint8_t>& bytes, uint8_t* out, size_t size, size_t& length);
// Commands whose SETs (or GET) the read waits for.
bool SnmpIsControlCommand(uint8_t command);
// The pseudo-commands and the blocks every variant only reads ('A' aside).
bool SnmpIsBlockRead(uint8_t command);
// Timed states, ended once their time has passed.
bool SnmpTestRunning(SnmpState& state);
bool SnmpOffPending(SnmpState& state);

// A 16-bit parameter, least significant byte first (missing bytes 0).
uint16_t SnmpParam16(const std::vector<uint8_t>& params, size_t at);

// Building XCP response frames in the response buffer.
class SnmpFrameWriter {
public:
    SnmpFrameWriter(uint8_t* out, size_t size) : out_(out), size_(size) {}
    // Starts a frame with the block id and sequence; its length comes at end.
    void begin(uint8_t blockId, uint8_t sequence);
    void u8(uint32_t value);
    void u16(uint32_t value);
    void u32(uint32_t value);
    void f32(float value);
    void bytes(const uint8_t* data, size_t count);
    // Text cut or padded with `pad` to exactly count bytes.
    void text(const std::string& value, size_t count, uint8_t pad);
    void zeros(size_t count);
    // Sets the length byte and appends the checksum.
    void end();
    // Data bytes of the frame being built.
    size_t dataLength() const;
    // False when a frame outgrew 255 data bytes or the buffer.
    bool ok() const { return ok_; }
    size_t length() const { return length_; }
    // The bytes built into *length (0 when it failed); the code.
    int32_t finish(size_t& length) const;

private:
    uint8_t* out_;
    size_t size_;
    size_t length_ = 0;
    size_t frameStart_ = 0;
    bool ok_ = true;
};

}  // namespace comm
