#pragma once
// The legacy XCP driver of the service: XCP to a UPS of class 5 on a COM
// port or through the maker's USB device, without the XCP communication
// driver. It frames its own requests, finds the UPS's speed (plug-and-play
// identification, the UPS's speed list, speed changes), identifies the UPS,
// polls it into the UPS data block and carries out the shutdown,
// load-segment and test operations.
//
// It shares the XCP identity and block values with the XCP UPS driver, and
// that driver's data clearing and energy statistics.

#include <cstdint>
#include <string>
#include <vector>

#include "comm/drivers/legacy_link.h"
#include "comm/drivers/legacy_xcp_frame.h"
#include "comm/drivers/ups_driver.h"
#include "comm/drivers/xcp_block_decode.h"
#include "comm/drivers/ups_data_rules.h"
#include "comm/drivers/xcp_ups.h"
#include "platform/clock.h"

namespace comm {

struct LegacyXcpOptions {
    // The code that authorizes control commands at the UPS: a setting,
    // never logged.
    LegacyXcpAuthorizationCode authorizationCode{0x51, 0x56, 0x31};
    SerialOpener serialOpener;  // tests put a fake line here
};

class LegacyXcp : public UpsDriver {
public:
    LegacyXcp(UpsDriverHost& host, LegacyDriverSettings& settings, UpsDataBlock& data, XcpBlockValues& values,
              XcpUps& xcpDriver, VendorUsbLink& usb, platform::Clock& clock, LegacyXcpOptions options = {});
    LegacyXcp(const LegacyXcp&) = delete;
    LegacyXcp& operator=(const LegacyXcp&) = delete;

    // --- UpsDriver --- (ShutdownUps's delays in minutes)
    QV_UPS_DRIVER_OPERATIONS
    OwnPort PortState() const override { return link_.hasPort() ? OwnPort::Open : OwnPort::Closed; }

    // --- exchanges ---
    // One request and its reply. With a reply record any well-framed reply
    // succeeds; without one, a command that wants an acknowledgement must
    // get it.
    bool Transact(uint8_t command, const std::vector<uint8_t>& params, LegacyXcpReply* reply);
    // Connects and identifies first when needed, then up to tries
    // exchanges; with a reply record, true when the reply is the expected
    // block.
    bool Command(uint8_t command, const std::vector<uint8_t>& params, LegacyXcpReply* reply, uint8_t expectedBlock,
                 uint32_t tries);

    // --- what tests and the service look at ---
    const LegacyXcpSpeedList& speedList() const { return speeds_; }
    uint16_t pnpSpeed() const { return pnpSpeed_; }
    bool connected() const { return connected_; }
    bool usbMode() const { return link_.usbMode(); }
    uint8_t topology() const { return topology_; }
    bool testStarted() const { return marks_.testStarted; }
    // The speed of the open COM port, 0 without one.
    uint32_t portSpeed() const;

    // Waits before the maker's USB device is opened (it needs the time to
    // come up after a re-plug).
    static constexpr int64_t kUsbOpenWaitMs = 60000;

private:
    // Speed and identification.
    bool ConnectSerial();
    bool IdentifyIfNeeded();
    bool Identify();
    bool ReadIdentification(LegacyXcpReply& block);
    bool ReadPnpId();
    void ReadSpeedList();
    bool TrySpeeds();
    void ReadCommandList();
    void SetTopology();
    void SetupSegments();
    bool Exchanges(uint8_t command, const std::vector<uint8_t>& params, LegacyXcpReply* reply, uint8_t expectedBlock,
                   uint32_t tries);
    bool Read(uint8_t command, LegacyXcpReply& block);
    // Poll parts.
    bool ReadMeters(XcpMeters& meters);
    void CopyMeters(const XcpMeters& meters);
    void ServeDataLogRequests();
    void ReadStatusCode();
    void ReadOutletStates();
    // Sends a command with the segment byte appended for a segment other
    // than 0; true when it went through.
    bool SendForSegment(uint8_t command, std::vector<uint8_t> params, uint16_t segment);

    bool TableLists(uint8_t command) const { return XcpCommandLookup(values_, command) != nullptr; }
    uint16_t ModelCode() const { return XcpModelCode(values_); }
    uint32_t Now() const { return static_cast<uint32_t>(clock_.wallSeconds()); }
    bool SaveLastGoodSpeed(uint16_t baud);

    UpsDriverHost& host_;
    LegacyDriverSettings& settings_;
    UpsDataBlock& data_;
    XcpBlockValues& values_;
    XcpUps& xcpDriver_;
    platform::Clock& clock_;
    LegacyXcpOptions options_;
    LegacyLink link_;

    bool connected_ = false;
    uint16_t pnpSpeed_ = 0;
    LegacyXcpSpeedList speeds_{19200, 9600, 4800, 2400, 1200};
    uint8_t topology_ = 0;
    XcpPollMarks marks_;
};

}  // namespace comm
