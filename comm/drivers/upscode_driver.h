#pragma once
// The UPScode II driver of the service: UPSs of classes 0 to 4 that speak
// UPScode II (four-letter ASCII commands answered by name/value lines, and
// one binary command for newer units) on a COM port or through the maker's
// USB device. It learns what the UPS supports on the first command it
// lacks, reads the nominal values, polls status and meters into the UPS
// data block and carries out the shutdown, load-segment, test and binary
// operations.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "comm/drivers/legacy_link.h"
#include "comm/drivers/ups_data_rules.h"
#include "comm/drivers/upscode_reply.h"
#include "comm/drivers/ups_driver.h"
#include "platform/clock.h"

namespace comm {

struct UpsCodeOptions {
    // The codes the UPS wants before a power cycle or power off (one code)
    // and before a power down (the other): settings of 10 capital letters.
    std::string powerCycleCode = "QVCYCLEOFF";
    std::string powerDownCode = "QVPOWERDWN";
    // A UPS sold under this name (in the product file's model name) reports
    // part numbers that the table replaces by the name's own; empty: none.
    std::string oemName;
    std::vector<std::pair<std::string, std::string>> partNumberSubstitutions;
    SerialOpener serialOpener;  // tests put a fake line here
};

class UpsCode : public UpsDriver {
public:
    UpsCode(UpsDriverHost& host, LegacyDriverSettings& settings, UpsDataBlock& data, VendorUsbLink& usb,
            platform::Clock& clock, UpsCodeOptions options = {});
    UpsCode(const UpsCode&) = delete;
    UpsCode& operator=(const UpsCode&) = delete;

    // --- UpsDriver --- (ShutdownUps's delays in seconds)
    QV_UPS_DRIVER_OPERATIONS
    OwnPort PortState() const override;

    // --- this driver's own requests ---
    // Request 68: buffer {sub-command, length, data...} of size bytes; on
    // success byte 1 becomes the reply's data length and the data follows.
    UpsResult BinaryCommand(uint8_t* buffer, size_t size);
    UpsResult GetLoadControl(uint8_t& on);    // request 70
    UpsResult SetLoadControl(uint8_t on);     // request 71
    UpsResult ReadBinaryValue(uint8_t index, uint8_t& value);  // request 98
    // Request 99: buffer {value + 1, -, index + 1}.
    UpsResult WriteBinaryValue(const uint8_t* buffer, size_t size);

    // --- exchanges ---
    // One text command: 0, 3 (the UPS lacks it) or 7.
    UpsResult Send(size_t row, uint16_t a = 0, uint16_t b = 0);
    // One binary command: 0, 3 or 7; the reply in binaryReply().
    UpsResult SendBinary(uint8_t type, uint8_t sub, const std::vector<uint8_t>& data);
    const std::vector<std::string>& replyLines() const { return replyLines_; }
    const UpsCodeBinaryReply& binaryReply() const { return binaryReply_; }

    // --- what tests and the service look at ---
    bool supported(size_t row) const { return row < supported_.size() && supported_[row]; }
    bool commandListRead() const { return commandListRead_; }
    const std::array<uint8_t, 8>& capabilities() const { return capabilities_; }
    uint8_t topology() const { return topology_; }
    bool cableCheckFailed() const { return cableCheckFailed_; }
    bool connected() const { return connected_; }

    // The text reply buffer; what does not fit is not read.
    static constexpr size_t kReplyBuffer = 1000;

private:
    UpsResult Exchange(size_t row, const std::vector<uint8_t>& request);
    UpsResult ReadFeatures();
    void ReadCapabilities();
    UpsResult ReadNominals();
    void ReadLoadControl();
    void SetupSegments();
    void SetFeatureRequestModes();
    // Sends a command up to the tries until the reply parses.
    UpsResult SendUntil(size_t row, const std::function<bool()>& parses);
    bool ReplyContains(const char* text) const;
    UpsResult BinarySegmentShutdown(uint16_t segment, uint16_t offSeconds, uint16_t restartSeconds);
    UpsResult BinarySegmentSwitch(uint16_t segment, uint16_t off, uint16_t restart);
    UpsResult TextShutdown(uint16_t offSeconds, uint16_t restartSeconds);
    // Segment 0 stands for each of the segments 1 to the count.
    template <class Each>
    UpsResult ForSegments(uint16_t segment, Each&& each);
    void StoreValue(const std::string& name, const std::string& value);
    void ApplyStatus(const std::string& name, const std::string& value);
    void ReadIdentityText(size_t row, const char* marker, std::string& text, bool& present);
    UpsResult StartTest(size_t row, uint32_t (UpsDriverHost::*stored)() const,
                        void (UpsDriverHost::*store)(uint32_t));
    bool HasCapability(size_t byte, uint8_t bits) const { return (capabilities_[byte] & bits) == bits; }
    uint16_t DelayUnit() const;
    uint32_t Now() const { return static_cast<uint32_t>(clock_.wallSeconds()); }

    UpsDriverHost& host_;
    LegacyDriverSettings& settings_;
    UpsDataBlock& data_;
    platform::Clock& clock_;
    UpsCodeOptions options_;
    LegacyLink link_;

    std::array<bool, upscode_row::kCount> supported_{};
    std::array<uint8_t, 8> capabilities_{};
    std::array<bool, kUpsMaxChannels> restartPending_{};
    bool connected_ = false;
    bool commandListRead_ = false;
    bool nominalsRead_ = false;
    bool batteryModeSeen_ = false;  // kept for the service's lifetime
    bool cableCheckFailed_ = false;
    uint8_t topology_ = 0;
    std::string partNumber_;
    std::string serialNumber_;
    std::string upsName_;
    bool partNumberPresent_ = false;
    bool serialNumberPresent_ = false;
    bool upsNamePresent_ = false;
    std::vector<std::string> replyLines_;
    UpsCodeBinaryReply binaryReply_;
};

}  // namespace comm
