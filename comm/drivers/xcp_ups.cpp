// The XCP UPS driver: connecting, identifying the UPS, its load segments and
// the block reads every other operation goes through.

#include "comm/drivers/xcp_ups.h"

#include <algorithm>
#include <cstdio>

#include "comm/drivers/driver_request_ids.h"
#include "comm/drivers/ups_identity.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_frame.h"
#include "comm/xcp/xcp_query.h"

namespace comm {

namespace {

// Connect flags of the service's drivers: every fallback a medium has.
constexpr uint32_t kConnectFlags = 0xFC;
// A re-plugged USB device needs this long to appear again.
constexpr int64_t kUsbReconnectWaitMs = 5000;
// Pause between two attempts of ReadBlock; the host's stop request is checked after each pause.
constexpr int64_t kRetryWaitMs = 200;
// Connect installs this triple whenever any of the host's three polling values is 0.
const UpsPollingTriple kDefaultPollingTriple{100, 20, 10};
// The address that stands for the first USB UPS.
constexpr const char* kUsbAddress = "255";

// Requests whose modes the driver clears with its data.
constexpr uint8_t kClearedRequests[] = {4, 5, 6, 11, 12, 13, 14, 28, 29, 30, 31, 33, 70, 71};

// Topology codes of the node information.
constexpr uint8_t kTopologyOnlineSmall = 0;
// Topology codes 1 and 6 are chosen only here: 1 for a model 440 whose configuration word is 0x10,
// and 6 for a UPS listing neither meters nor outlets.
constexpr uint8_t kTopologyLineInteractive440 = 1;
constexpr uint8_t kXcpTopologyOnline = 2;
constexpr uint8_t kTopologyOnlineOther = 3;
constexpr uint8_t kXcpTopologyStandby = 5;
constexpr uint8_t kTopologyNoMeters = 6;

// Model 450 is given the no-meters topology whatever blocks it lists, and SetRequestModes then
// re-enables its shutdown requests.
constexpr uint16_t kModelNoMeters = 450;
constexpr uint16_t kModel440 = 440;

// Marks a raw block read for the device manager, which waits for it before
// it disconnects.
class BlockReadMark {
public:
    // The flag is 1 for the mark's lifetime and back to 0 on every return path of ReadRaw,
    // including early ones. Copying is deleted so that only one object resets the flag.
    explicit BlockReadMark(std::atomic<uint8_t>& flag) : flag_(flag) { flag_ = 1; }
    ~BlockReadMark() { flag_ = 0; }
    BlockReadMark(const BlockReadMark&) = delete;
    BlockReadMark& operator=(const BlockReadMark&) = delete;

private:
    // A reference: the flag must outlive the mark.
    std::atomic<uint8_t>& flag_;
};

}  // namespace

// Only stores references; no link is opened until Connect. The host, data block, values and clock
// must outlive the driver.
XcpUps::XcpUps(UpsDriverHost& host, UpsDataBlock& data, XcpBlockValues& values, platform::Clock& clock,
               Options options)
    : host_(host), data_(data), values_(values), clock_(clock), options_(std::move(options)) {}

XcpUps::~XcpUps() = default;

// Only the low byte of the host's retry setting counts, so the result is 0 to 255.
uint32_t XcpUps::Tries() const { return host_.Retries() & 0xFFu; }

// Wall-clock seconds truncated to 32 bits; the test start times are compared against this.
uint32_t XcpUps::Now() const { return static_cast<uint32_t>(clock_.wallSeconds()); }

// A lookup error counts as "not listed", as does having no connection.
bool XcpUps::UpsLists(uint8_t command) {
    int32_t code = XCPERR_NOERROR;
    return connection_ != nullptr && XcpIsCommandSupported(command, 0, &code, connection_.get()) &&
           code == XCPERR_NOERROR;
}

// An injected opener replaces the automatic one completely, including the meaning of the code it
// sets.
std::unique_ptr<XcpConnection> XcpUps::OpenLink(int32_t type, const std::string& address, const std::string* second,
                                                int32_t* code) {
    if (options_.linkOpener) {
        return options_.linkOpener(type, address, second, code);
    }
    // Speed (or port) 0: a serial link hunts its speed, trying plain XCP at
    // each speed before the terminal-menu and SHUT fallbacks the flags allow
    // (with a fixed speed these flags would try only the fallbacks); a card
    // is reached on its default port.
    *code = XCPERR_NOERROR;
    return XcpOpenAuto(type, address.c_str(), second != nullptr ? second->c_str() : nullptr, 0, 0, kConnectFlags,
                       code, clock_, options_.serialOpener, options_.credentials);
}

// Maps the link settings to an XCP link type and address. Serial uses the device name, USB the
// fixed "255", UDP the write community, and SNMP "read,write" as its second text. A network
// protocol flag other than 0 or 1 leaves the type at 0. A successful open is followed by the
// version query and, when not yet identified, by Identify.
UpsResult XcpUps::Connect() {
    connecting_ = true;
    const UpsLinkSettings link = host_.LinkSettings();
    int32_t type = 0;
    std::string address;
    std::string second;
    bool hasSecond = false;
    if (link.portType == kPortSerial) {
        type = XCP_TYPE_SERIAL;
        address = link.deviceName;
    } else if (link.portType == kPortUsb) {
        type = XCP_TYPE_USBKIT;
        address = kUsbAddress;
    } else {
        address = link.ipAddress;
        if (link.networkProtocolFlag == 1) {
            type = XCP_TYPE_UDP;
            second = link.writeCommunity;
            hasSecond = true;
        } else if (link.networkProtocolFlag == 0) {
            type = XCP_TYPE_SNMP;
            second = link.readCommunity + "," + link.writeCommunity;
            hasSecond = true;
        }
    }

    const UpsPollingTriple triple = host_.PollingTriple();
    // For example a triple of {100, 0, 10} is replaced as a whole by {100, 20, 10}.
    if (triple.unitsMs == 0 || triple.start == 0 || triple.stop == 0) {
        host_.SetPollingTriple(kDefaultPollingTriple);
    }
    // Set after a failed USB read, so a re-plugged device has time to reappear before the open.
    if (reconnectPending_) {
        clock_.sleepMs(kUsbReconnectWaitMs);
    }

    int32_t code = XCPERR_NOERROR;
    // The old connection is released before the new one is opened.
    connection_.reset();
    connection_ = OpenLink(type, address, hasSecond ? &second : nullptr, &code);
    // A null link and a non-zero code both count as failure, and any partly opened link is
    // dropped.
    if (connection_ == nullptr || code != XCPERR_NOERROR) {
        connection_.reset();
        connecting_ = false;
        return ups_result::NoAnswer;
    }
    // Recorded only on success, so OverUsb describes the open link.
    portType_ = link.portType;
    data_.upsConnected = 1;
    reconnectPending_ = false;
    // Neither the answer nor the code is checked. The version fields are taken from the connection
    // right after this call.
    XcpIsCommandSupported(XCP_BLOCK_IDENTIFICATION, 1, &code, connection_.get());
    driverVersion_.major = connection_->versionMajor;
    driverVersion_.minor = connection_->versionMinor;
    driverVersion_.revision = connection_->versionRevision;
    driverVersion_.build = connection_->versionBuild;
    // Sixty-four bytes holds three 16-bit numbers, one long and three dots, at most 38 characters.
    char version[64];
    std::snprintf(version, sizeof version, "%u.%u.%u.%lu", static_cast<unsigned>(driverVersion_.major),
                  static_cast<unsigned>(driverVersion_.minor), static_cast<unsigned>(driverVersion_.revision),
                  static_cast<unsigned long>(driverVersion_.build));
    driverVersion_.text = version;

    // Identify is skipped when the values are already identified; on failure the link stays open
    // and NoAnswer is returned.
    if (!values_.identity.identified && !Identify()) {
        connecting_ = false;
        return ups_result::NoAnswer;
    }
    host_.ClearCommunicationLostMark();
    connecting_ = false;
    return ups_result::Done;
}

// The data is cleared even without a connection. The USB wait happens only when a link was
// actually closed while a reconnect is pending.
void XcpUps::Disconnect() {
    ClearData();
    if (connection_ != nullptr) {
        XcpCloseConnection(connection_);
        connection_.reset();
        data_.upsConnected = 0;
        if (reconnectPending_) {
            clock_.sleepMs(kUsbReconnectWaitMs);
        }
    }
    connecting_ = false;
}

// The XCP link reports a lost UPS through its reads; there is no separate check.
bool XcpUps::CheckLink() { return true; }

// Each request in kClearedRequests stays refused until the next Identify runs SetRequestModes
// again.
void XcpUps::ClearData() {
    ClearXcpIdentity(values_);
    data_.outputMeters.clear();
    data_.inputMeters.clear();
    data_.batteryMeters.clear();
    ResetXcpCommandTable(values_);
    data_.lastPollTime = 0;
    for (uint8_t id : kClearedRequests) {
        host_.SetRequestMode(id, request_mode::kRefused);
    }
}

void XcpUps::GetUpsInfo(UpsInfoRecord& info) { BuildUpsIdentity(values_, info); }

// The order matters. The identification block is required, then the command list, then the
// configuration (required) and the limits (optional), before the nominal values are derived. The
// topology is set before the request modes, which test topology_, and the segments are set up
// last. connecting_ stays true throughout, so reads failing here do not disconnect.
bool XcpUps::Identify() {
    connecting_ = true;
    XcpUpsBlock block;
    bool read = false;
    // With Tries() at 3, for example, up to five reads are made; an empty block counts as a
    // failure.
    for (uint32_t i = 0; i < Tries() + 2 && !read; ++i) {
        read = ReadRawBlock(XCP_BLOCK_IDENTIFICATION, block) == XCPERR_NOERROR && block.length > 0;
    }
    if (!read) {
        connecting_ = false;
        return false;
    }
    ParseXcpIdBlock(values_, block.data.data(), block.length);
    // A failed command-list read is not treated as an error.
    ReadCommandList();

    if (ReadRawBlock(xcp_ups_block::kConfiguration, block) != XCPERR_NOERROR) {
        connecting_ = false;
        return false;
    }
    ParseXcpConfigBlock(values_, block.data.data(), block.length);
    if (ReadRawBlock(XCP_BLOCK_LIMITS, block) == XCPERR_NOERROR) {
        ParseXcpLimitsBlock(values_, block.data.data(), block.length);
    }
    DeriveNominalValues(values_, data_.inputMeters, data_.outputMeters);

    SetTopology();
    SetRequestModes();
    SetupSegments();
    data_.upsIdentified = 1;
    connecting_ = false;
    return true;
}

void XcpUps::ReadCommandList() {
    XcpUpsBlock block;
    if (ReadRawBlock(XCP_BLOCK_COMMANDS, block) == XCPERR_NOERROR) {
        ApplyXcpCommandList(values_, block.data.data(), block.length);
    }
}

void XcpUps::SetTopology() {
    XcpUpsBlock block;
    // A failed or empty topology read still yields a topology: standby, unless the no-meters case
    // applies.
    const bool read = ReadRawBlock(xcp_ups_block::kTopology, block) == XCPERR_NOERROR && block.length > 0;
    const uint16_t model = ModelCode();
    if ((!UpsLists(XCP_BLOCK_METERS) && !UpsLists(XCP_BLOCK_OUTLETS)) || model == kModelNoMeters) {
        topology_ = kTopologyNoMeters;
    } else if (!read) {
        topology_ = kXcpTopologyStandby;
    } else {
        // The output configuration word; a one-byte block gives its low byte.
        uint16_t word = block.data[0];
        ReadBlockU16(block.data.data(), block.length, 0, word);
        // Words 0x20 to 0x22 are the small online type. For example 0x21 gives code 0, and 0x10
        // gives 1 on model 440 but 5 on any other model.
        if (word >= 0x20 && word <= 0x22) {
            topology_ = kTopologyOnlineSmall;
        } else if (word == 0x10) {
            topology_ = model == kModel440 ? kTopologyLineInteractive440 : kXcpTopologyStandby;
        } else if (word == 0) {
            topology_ = kXcpTopologyStandby;
        } else {
            // Any other non-zero word picks between the two online codes by the configuration's
            // byte-16 bit 0.
            topology_ = values_.config.byte16Bit0 ? kXcpTopologyOnline : kTopologyOnlineOther;
        }
    }
    host_.SetUpsTopology(topology_);
}

void XcpUps::SetRequestModes() {
    SetXcpRequestModes(host_, values_, topology_ == kTopologyNoMeters);
    if (ModelCode() == kModelNoMeters) {
        // This model switches its load although it reports no meters.
        for (uint8_t id : {request_id::kShutdownShort, request_id::kShutdownLong, request_id::kShutdownPerm,
                           request_id::kCancelShutdown}) {
            host_.SetRequestMode(id, request_mode::kQueued);
        }
    }
}

// When the outlets block is listed but the first read fails or is empty, the outlet count is
// queried and the read is repeated once. Without outlet data, a null pointer and length 0 are
// passed. Segments are then restored, which may send switch commands during identification.
void XcpUps::SetupSegments() {
    XcpUpsBlock block;
    bool outlets = false;
    if (UpsLists(XCP_BLOCK_OUTLETS)) {
        outlets = ReadRawBlock(XCP_BLOCK_OUTLETS, block) == XCPERR_NOERROR && block.length > 0;
        if (!outlets) {
            int32_t code = XCPERR_NOERROR;
            XcpGetOutletCount(&code, connection_.get());
            outlets = code == XCPERR_NOERROR && ReadRawBlock(XCP_BLOCK_OUTLETS, block) == XCPERR_NOERROR &&
                      block.length > 0;
        }
    }
    const bool outletControl = outlets && UpsLists(XCP_CMD_OUTLET_CONTROL);
    SetupXcpSegments(data_, host_, values_, outlets ? block.data.data() : nullptr, outlets ? block.length : 0,
                     outletControl);
    RestoreSegments();
}

// Checks that the command is listed, releases any earlier copy of the block, then reads it. An
// unlisted command gives the lookup's code, or XCPERR_BLOCKNOTSUPPORTED when there is none. A
// response over 4096 bytes is refused before any copy. For example, command 'C' yields block
// number 19.
int32_t XcpUps::ReadRaw(uint8_t command, const std::vector<uint8_t>& params, XcpUpsBlock& block) {
    if (connection_ == nullptr) {
        return kXcpUpsNoConnection;
    }
    BlockReadMark mark(data_.blockReadInProgress);
    int32_t code = XCPERR_NOERROR;
    if (!XcpIsCommandSupported(command, 0, &code, connection_.get())) {
        return code != XCPERR_NOERROR ? code : XCPERR_BLOCKNOTSUPPORTED;
    }
    // Clears stale bytes so a short block never shows an earlier block's tail.
    block.data.fill(0);
    block.length = 0;
    const uint32_t paramCount = static_cast<uint32_t>(params.size());
    XcpReleaseBlock(command, paramCount, params.data(), connection_.get());
    XcpResponseBlock* response = XcpReadBlockWithParams(command, paramCount, params.data(), &code, connection_.get());
    // The connection is checked again after the read and gives 255 if it is gone.
    if (connection_ == nullptr) {
        return kXcpUpsNoConnection;
    }
    if (code != XCPERR_NOERROR) {
        return code;
    }
    int32_t nullFlag = 0;
    const uint32_t total = XcpResponseLength(response, &nullFlag);
    if (nullFlag != 0) {
        return XCPERR_BLOCKNOTFOUND;
    }
    if (total > kXcpUpsBlockSize) {
        return XCPERR_BUFFERTOOSMALL;
    }
    code = XcpCopyBlock(response, block.data.data(), static_cast<uint32_t>(block.data.size()));
    if (code != XCPERR_NOERROR) {
        return code;
    }
    block.length = static_cast<uint16_t>(total);
    block.number = static_cast<uint8_t>(command - '0');
    return XCPERR_NOERROR;
}

int32_t XcpUps::ReadRawBlock(uint8_t command, XcpUpsBlock& block) { return ReadRaw(command, {}, block); }

// Returns 255 while detection runs, or when connecting or identifying fails. A failed USB read
// outside of connecting closes the link, so the next call reconnects.
int32_t XcpUps::ReadBlockWithParams(uint8_t command, const std::vector<uint8_t>& params, XcpUpsBlock& block) {
    if (data_.IsDetectionRunning()) {
        return kXcpUpsNoConnection;
    }
    if (connection_ == nullptr && Connect() != ups_result::Done) {
        return kXcpUpsNoConnection;
    }
    if (!values_.identity.identified && !Identify()) {
        return kXcpUpsNoConnection;
    }
    const int32_t code = ReadRaw(command, params, block);
    if (code != XCPERR_NOERROR && OverUsb() && !connecting_) {
        Disconnect();
    }
    return code;
}

// For example, with tries 3 and communication not lost, up to three reads are made with two 200 ms
// pauses between them. When the last one fails over USB, the link is closed and a reconnect with
// the 5 s wait is scheduled. A stop request ends the loop early.
UpsResult XcpUps::ReadBlock(uint8_t command, XcpUpsBlock& block, uint8_t expectedNumber, uint32_t tries) {
    if (data_.IsDetectionRunning()) {
        return ups_result::NoConnection;
    }
    if (connection_ == nullptr && Connect() != ups_result::Done) {
        return ups_result::NoConnection;
    }
    if (!values_.identity.identified && !Identify()) {
        return ups_result::NoConnection;
    }
    if (!UpsLists(command) || host_.Stopping()) {
        return ups_result::NoConnection;
    }
    // After communication was marked lost, one read is enough to tell; and a
    // retry count of 0 still reads once.
    constexpr uint16_t kCommLost = 0;
    const uint32_t attempts = host_.CommState() == kCommLost ? 1 : std::max<uint32_t>(tries, 1);
    for (uint32_t attempt = 1; attempt <= attempts; ++attempt) {
        if (ReadRawBlock(command, block) == XCPERR_NOERROR && block.length > 0) {
            // The caller's expected number replaces the one ReadRaw derived from the command.
            block.number = expectedNumber;
            return ups_result::Done;
        }
        if (attempt < attempts) {
            clock_.sleepMs(kRetryWaitMs);
            if (host_.Stopping()) {
                return ups_result::NoConnection;
            }
        } else if (OverUsb() && !connecting_ && connection_ != nullptr) {
            Disconnect();
            reconnectPending_ = true;
        }
    }
    return ups_result::NoConnection;
}

bool XcpUps::Read(uint8_t command, XcpUpsBlock& block) {
    return ReadBlock(command, block, xcp_ups_block::NumberOf(command), Tries()) == ups_result::Done;
}

// Only the block's length is copied on success; on failure the vector is left empty.
UpsResult XcpUps::ReadBlock(uint8_t command, uint8_t expectedNumber, uint32_t tries, std::vector<uint8_t>& data) {
    XcpUpsBlock block;
    const UpsResult result = ReadBlock(command, block, expectedNumber, tries);
    data.assign(block.data.begin(), block.data.begin() + (result == ups_result::Done ? block.length : 0));
    return result;
}

}  // namespace comm
