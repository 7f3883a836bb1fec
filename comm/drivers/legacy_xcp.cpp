// The legacy XCP driver: its exchanges, finding the UPS's speed, connecting
// and identifying the UPS, and its load segments.

#include "comm/drivers/legacy_xcp.h"

#include <algorithm>

#include "comm/drivers/ups_identity.h"
#include "comm/xcp/xcp_query.h"

namespace comm {

namespace {

// What one exchange may bring back.
constexpr size_t kReceiveBuffer = 256;
// The speed used for plug-and-play identification and for reading the speed list, and the speed a
// COM port is left at when no speed worked and none was configured.
constexpr uint16_t kPnpBaud = 1200;
// Plug-and-play identification: the line's settle time, the DTR drop, and
// how input is waited for.
constexpr int64_t kPnpSettleMs = 500;
constexpr int64_t kPnpDtrDropMs = 200;
constexpr uint32_t kPnpPollMs = 100;
constexpr uint32_t kPnpTriesBefore = 20;
constexpr uint32_t kPnpTriesAfter = 2;
constexpr uint32_t kPnpLongestText = 4096;

// Commands and blocks of this driver (a block's number is its command
// letter minus '0').
constexpr uint8_t kIdentify = 0xA0;
// Asks for the speed list: 'B' minus '0' is 66 − 48 = 18, the number of the block that comes back.
constexpr uint8_t kSpeeds = 'B';
constexpr uint8_t kSetSpeed = 0x98;
constexpr uint8_t kBlockIdentification = 1;
constexpr uint8_t kBlockConfiguration = 6;
constexpr uint8_t kBlockLimits = 12;
constexpr uint8_t kBlockCommands = 16;
constexpr uint8_t kBlockOutlets = 17;
constexpr uint8_t kBlockSpeeds = 18;
constexpr uint8_t kBlockTopology = 19;
// What wakes a UPS that did not answer the identification.
const uint8_t kWakeUp[] = {0x00, 0x78};
constexpr uint8_t kAccepted = '1';

constexpr uint8_t kTopologyOnlineSmall = 0;
constexpr uint8_t kTopologyOnline = 2;
constexpr uint8_t kTopologyOnlineOther = 3;
constexpr uint8_t kTopologyStandby = 5;

}  // namespace

// link_ is built from options_.serialOpener after options_ has been moved in; options_ is declared
// before link_, so the opener is in place when link_ is initialized.
LegacyXcp::LegacyXcp(UpsDriverHost& host, LegacyDriverSettings& settings, UpsDataBlock& data,
                     XcpBlockValues& values, XcpUps& xcpDriver, VendorUsbLink& usb, platform::Clock& clock,
                     LegacyXcpOptions options)
    : host_(host),
      settings_(settings),
      data_(data),
      values_(values),
      xcpDriver_(xcpDriver),
      clock_(clock),
      options_(std::move(options)),
      link_(usb, clock, options_.serialOpener) {}

uint32_t LegacyXcp::portSpeed() const {
    const SerialHandle port = link_.port();
    return port != nullptr && port->line != nullptr ? port->line->baud() : 0;
}

// Fails without any I/O when no port is open or the command is missing from the command table.
// Flag bit 0 adds the authorization code. Flag bit 1 makes a call without a reply record demand an
// acknowledgement. When neither a reply record nor bit 1 is present, any Ok exchange counts, even
// one with no bytes. A lost USB device disconnects the driver.
bool LegacyXcp::Transact(uint8_t command, const std::vector<uint8_t>& params, LegacyXcpReply* reply) {
    if (!link_.hasPort()) {
        return false;
    }
    const XcpCommandRow* row = XcpCommandLookup(values_, command);
    if (row == nullptr) {
        return false;
    }
    constexpr uint8_t kNeedsAuthorization = 0x01;
    constexpr uint8_t kNeedsAck = 0x02;
    const std::vector<uint8_t> request = BuildLegacyXcpRequest(
        command, params.data(), params.size(), (row->flags & kNeedsAuthorization) != 0, options_.authorizationCode);
    if (request.empty()) {
        return false;
    }
    uint8_t received[kReceiveBuffer];
    size_t got = 0;
    const LinkResult result =
        link_.Exchange(request.data(), request.size(), received, sizeof received, &got, host_.PollingTriple());
    if (result == LinkResult::UsbLost) {
        Disconnect();
        return false;
    }
    if (result != LinkResult::Ok) {
        return false;
    }
    if (reply != nullptr) {
        return ParseLegacyXcpReply(received, got, *reply);
    }
    if ((row->flags & kNeedsAck) == 0) {
        return true;
    }
    LegacyXcpReply ack;
    return ParseLegacyXcpReply(received, got, ack) && IsLegacyXcpAck(ack, command);
}

// The reply record is emptied before each attempt, so nothing from a failed try survives. Only
// failed exchanges are retried: a well-framed reply of another block ends the loop with false.
bool LegacyXcp::Exchanges(uint8_t command, const std::vector<uint8_t>& params, LegacyXcpReply* reply,
                          uint8_t expectedBlock, uint32_t tries) {
    for (uint32_t attempt = 0; attempt < tries; ++attempt) {
        if (reply != nullptr) {
            *reply = LegacyXcpReply{};
        }
        if (Transact(command, params, reply)) {
            return reply == nullptr || reply->block == expectedBlock;
        }
    }
    return false;
}

// The port is opened and the UPS identified before the command-table check, because identification
// fills that table. Nothing is sent while detection is running.
bool LegacyXcp::Command(uint8_t command, const std::vector<uint8_t>& params, LegacyXcpReply* reply,
                        uint8_t expectedBlock, uint32_t tries) {
    if (data_.IsDetectionRunning()) {
        return false;
    }
    if (!link_.hasPort()) {
        Connect();
        if (!link_.hasPort()) {
            return false;
        }
    }
    if (!IdentifyIfNeeded() || !TableLists(command)) {
        return false;
    }
    return Exchanges(command, params, reply, expectedBlock, tries);
}

// The expected block is the command letter minus '0'; for example, '1' expects block 1.
bool LegacyXcp::Read(uint8_t command, LegacyXcpReply& block) {
    return Command(command, {}, &block, static_cast<uint8_t>(command - '0'), CommandTries(host_));
}

bool LegacyXcp::SendForSegment(uint8_t command, std::vector<uint8_t> params, uint16_t segment) {
    if (segment != 0) {
        params.push_back(static_cast<uint8_t>(segment));
    }
    return Command(command, params, nullptr, 0, CommandTries(host_));
}

// Writes the service configuration only when the speed changed. It always returns true, so
// TrySpeeds can return its value.
bool LegacyXcp::SaveLastGoodSpeed(uint16_t baud) {
    if (settings_.LastGoodSpeed() != baud) {
        settings_.SetLastGoodSpeed(baud);
        host_.WriteServiceConfig();
    }
    return true;
}

// A USB device name opens the maker's device after a 60 s wait, and from then on only
// identification is needed; any other name goes through the COM-port speed search. connected_ is
// set as soon as a port opens, before the UPS answers.
UpsResult LegacyXcp::Connect() {
    EnsurePollingTriple(host_);
    const std::string name = host_.LinkSettings().deviceName;
    if (IsVendorUsbUpsName(name) && !link_.usbMode()) {
        // The device needs this long to come up after a re-plug.
        clock_.sleepMs(kUsbOpenWaitMs);
        if (!link_.OpenUsb(name)) {
            return ups_result::NoAnswer;
        }
        connected_ = true;
    }
    if (link_.usbMode()) {
        return IdentifyIfNeeded() ? ups_result::Done : ups_result::NoAnswer;
    }
    return ConnectSerial() ? ups_result::Done : ups_result::NoAnswer;
}

// Example: option B with 9600 (0x8000 | 0x2580) opens at 9600 only and fails if the UPS does not
// identify. Option P with 9600 skips the direct attempt and runs the trial with 9600 as its one
// entry. With no option, the last good speed is tried first, then the UPS's speed list.
bool LegacyXcp::ConnectSerial() {
    const std::string name = host_.LinkSettings().deviceName;
    const uint16_t override = settings_.BaudOverride();
    const bool fixed = (override & kBaudOverrideFixed) != 0;
    const uint16_t rate = override & kBaudOverrideRate;
    // Option "P" names the speed but leaves it to the speed trial.
    const uint16_t speed = fixed ? rate : (override == 0 ? settings_.LastGoodSpeed() : 0);

    if (speed != 0) {
        if (link_.OpenSerial(name, speed)) {
            connected_ = true;
            SerialClearBreak(link_.port());
            SerialPurge(link_.port());
            if (IdentifyIfNeeded()) {
                if (override != 0) {
                    SaveLastGoodSpeed(rate);
                }
                return true;
            }
        }
        if (fixed) {
            return false;
        }
        link_.CloseSerial();
    }

    // With an option the list holds just its rate and pnpSpeed_ is 0, so TrySpeeds sets that speed
    // on the port without asking the UPS to change.
    if (override != 0) {
        speeds_.fill(0);
        speeds_[0] = rate;
        pnpSpeed_ = 0;
    } else {
        ReadSpeedList();
    }
    if (TrySpeeds()) {
        return true;
    }
    // After a failed trial the port is left at the speed tried first, the option's rate, or 1200.
    const uint16_t rest = speed != 0 ? speed : (override != 0 ? rate : kPnpBaud);
    SerialSetBaud(link_.port(), rest);
    return false;
}

// Works only on a line whose DSR follows DTR: DSR must be on with DTR raised, off while DTR is
// dropped for 200 ms, and on again afterwards; any other state returns false. The DTR pulse
// repeats up to Retries()+1 times while no text arrives. The first text received decides the
// result, and pnpSpeed_ becomes 1200 only when that text is valid.
bool LegacyXcp::ReadPnpId() {
    SerialHandle port = link_.port();
    SerialClearBreak(port);
    pnpSpeed_ = 0;
    SerialSetDtr(port, true);
    SerialSetRts(port, true);
    // Without readable modem lines (a pty, a three-wire cable) there is no
    // plug-and-play identification to read.
    auto dsrOn = [port](bool& on) {
        uint32_t status = 0;
        if (!SerialGetModemStatus(port, &status)) {
            return false;
        }
        on = (status & SERIAL_STATUS_DSR) != 0;
        return true;
    };
    bool dsr = false;
    if (!dsrOn(dsr) || !dsr) {
        return false;
    }
    clock_.sleepMs(kPnpSettleMs);
    SerialPurge(port);

    const uint32_t attempts = static_cast<uint32_t>(host_.Retries()) + 1;
    std::vector<uint8_t> text(kPnpLongestText);
    for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
        SerialSetDtr(port, false);
        if (!dsrOn(dsr) || dsr) {
            return false;
        }
        clock_.sleepMs(kPnpDtrDropMs);
        SerialSetDtr(port, true);
        if (!dsrOn(dsr) || !dsr) {
            return false;
        }
        const uint32_t waiting = SerialWaitInput(port, kPnpPollMs, kPnpTriesBefore, kPnpTriesAfter, kPnpLongestText);
        const size_t got = waiting > 0 ? SerialRead(port, text.data(), std::min<size_t>(waiting, text.size())) : 0;
        if (got == 0) {
            continue;
        }
        if (!IsValidPnpIdText(text.data(), got)) {
            return false;
        }
        pnpSpeed_ = kPnpBaud;
        return true;
    }
    return false;
}

// Any successful exchange sets pnpSpeed_ to 1200, so TrySpeeds will command speed changes. Only
// block 18 replaces the default list. The port is closed again afterwards.
void LegacyXcp::ReadSpeedList() {
    if (!link_.OpenSerial(host_.LinkSettings().deviceName, kPnpBaud)) {
        return;
    }
    ReadPnpId();
    LegacyXcpReply block;
    if (Transact(kSpeeds, {0}, &block)) {
        pnpSpeed_ = kPnpBaud;
        if (block.block == kBlockSpeeds) {
            speeds_ = ParseLegacyXcpSpeedList(block.data.data(), block.data.size());
        }
    }
    link_.CloseSerial();
}

// Opens at 1200 in every case, since pnpSpeed_ only holds 0 or 1200. When pnpSpeed_ is set, the
// UPS is told each new speed first; for example, 9600 is sent as {0, 1, 0x80, 0x25}, and a refused
// change skips that speed. ReadPnpId resets pnpSpeed_ and restores it only on valid text, so after
// a failed read the later entries are set on the port directly. The first speed at which the UPS
// identifies is stored.
bool LegacyXcp::TrySpeeds() {
    const uint16_t start = pnpSpeed_ != 0 ? pnpSpeed_ : kPnpBaud;
    if (!link_.OpenSerial(host_.LinkSettings().deviceName, start)) {
        return false;
    }
    connected_ = true;
    constexpr uint8_t kSpeedPort = 0;
    constexpr uint8_t kSpeedChange = 1;
    for (uint16_t speed : speeds_) {
        if (speed == 0) {
            continue;
        }
        if (pnpSpeed_ != 0) {
            ReadPnpId();
            const std::vector<uint8_t> change{kSpeedPort, kSpeedChange, static_cast<uint8_t>(speed & 0xFF),
                                              static_cast<uint8_t>(speed >> 8)};
            if (!Transact(kSetSpeed, change, nullptr)) {
                continue;
            }
        }
        SerialHandle port = link_.port();
        SerialSetBaud(port, speed);
        SerialClearBreak(port);
        SerialPurge(port);
        if (IdentifyIfNeeded()) {
            return SaveLastGoodSpeed(speed);
        }
    }
    return false;
}

// Reads nothing when the shared identity is already marked identified.
bool LegacyXcp::IdentifyIfNeeded() { return values_.identity.identified || Identify(); }

// Up to Retries()+2 attempts; for example, 5 for a retry count of 3. An accepting acknowledgement
// is followed by one request for command '1', which must return block 1. On COM ports, each
// attempt that does not return sends the wake-up bytes.
bool LegacyXcp::ReadIdentification(LegacyXcpReply& block) {
    const uint32_t attempts = static_cast<uint32_t>(host_.Retries()) + 2;
    for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
        if (Transact(kIdentify, {}, &block)) {
            if (block.block == kBlockIdentification) {
                return true;
            }
            if (block.block == kLegacyXcpAckBlock && !block.data.empty() && block.data[0] == kAccepted) {
                // The UPS acknowledged: the block comes on its own request.
                return Transact('1', {}, &block) && block.block == kBlockIdentification;
            }
        }
        if (!link_.usbMode()) {
            SerialWrite(link_.port(), kWakeUp, sizeof kWakeUp);
        }
    }
    return false;
}

// Only the identification and configuration blocks are required, and failing either clears the
// identity. The command list is read before the other blocks, and the limits block is optional.
// The data block is marked identified last, after topology, request modes and segments are set up.
bool LegacyXcp::Identify() {
    LegacyXcpReply block;
    if (!ReadIdentification(block) || !ParseXcpIdBlock(values_, block.data.data(), block.data.size())) {
        ClearXcpIdentity(values_);
        return false;
    }
    ReadCommandList();
    const uint32_t tries = CommandTries(host_);
    if (!Exchanges(xcp_ups_block::kConfiguration, {}, &block, kBlockConfiguration, tries)) {
        ClearXcpIdentity(values_);
        return false;
    }
    ParseXcpConfigBlock(values_, block.data.data(), block.data.size());
    if (Exchanges(XCP_BLOCK_LIMITS, {}, &block, kBlockLimits, tries)) {
        ParseXcpLimitsBlock(values_, block.data.data(), block.data.size());
    }
    DeriveNominalValues(values_, data_.inputMeters, data_.outputMeters);
    SetTopology();
    SetXcpRequestModes(host_, values_, false);
    SetupSegments();
    data_.upsIdentified = 1;
    return true;
}

// A failed read leaves the command table as it was.
void LegacyXcp::ReadCommandList() {
    LegacyXcpReply block;
    if (Exchanges(XCP_BLOCK_COMMANDS, {}, &block, kBlockCommands, CommandTries(host_))) {
        ApplyXcpCommandList(values_, block.data.data(), block.data.size());
    }
}

// Example: a topology word of 0x21 gives kTopologyOnlineSmall, and 0 or a failed read gives
// kTopologyStandby. Any other word picks between the two online values by config.byte16Bit0.
void LegacyXcp::SetTopology() {
    LegacyXcpReply block;
    uint16_t word = 0;
    const bool read = Exchanges(xcp_ups_block::kTopology, {}, &block, kBlockTopology, CommandTries(host_)) &&
                      ReadBlockU16(block.data.data(), block.data.size(), 0, word);
    if (!read || word == 0) {
        topology_ = kTopologyStandby;
    } else if (word >= 0x20 && word <= 0x22) {
        topology_ = kTopologyOnlineSmall;
    } else {
        topology_ = values_.config.byte16Bit0 ? kTopologyOnline : kTopologyOnlineOther;
    }
    host_.SetUpsTopology(topology_);
}

// Without a listed outlet command the segments are set up from no outlet data. The presence of the
// load-control command is passed along, and the segments are restored afterwards.
void LegacyXcp::SetupSegments() {
    // The outlet block is read once: this UPS has no outlet count to ask.
    LegacyXcpReply block;
    const bool outlets = TableLists(XCP_BLOCK_OUTLETS) &&
                         Command(XCP_BLOCK_OUTLETS, {}, &block, kBlockOutlets, CommandTries(host_));
    SetupXcpSegments(data_, host_, values_, outlets ? block.data.data() : nullptr, outlets ? block.data.size() : 0,
                     TableLists(XCP_CMD_OUTLET_CONTROL));
    RestoreSegments();
}

// Clears the data shared with the XCP UPS driver before closing both ports.
void LegacyXcp::Disconnect() {
    xcpDriver_.ClearData();
    link_.Close();
    connected_ = false;
}

void LegacyXcp::ClearData() { xcpDriver_.ClearData(); }

// True only on a COM port with bytes waiting while no exchange is running.
bool LegacyXcp::CheckLink() {
    if (link_.transacting() || !link_.hasPort() || link_.usbMode()) {
        return false;
    }
    return link_.InputWaiting() > 0;
}

void LegacyXcp::GetUpsInfo(UpsInfoRecord& info) { BuildUpsIdentity(values_, info); }

}  // namespace comm
