#pragma once
// The XCP UPS driver of the service: opens the UPS through the XCP
// communication driver, identifies it, polls its alarms, meters and status
// into the UPS data block, and carries out the shutdown, load-segment, test,
// horn and mail-command operations.
//
// The device manager calls one operation at a time; the driver keeps its
// state here and the service's data in the UpsDataBlock and the host.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/drivers/ups_data_rules.h"
#include "comm/drivers/ups_driver.h"
#include "comm/drivers/xcp_block_decode.h"
#include "comm/xcp/xcp_connection.h"
#include "platform/clock.h"

namespace comm {

inline constexpr size_t kXcpUpsBlockSize = 4096;

// One block as the driver reads it.
struct XcpUpsBlock {
    uint8_t number = 0;
    uint16_t length = 0;
    std::array<uint8_t, kXcpUpsBlockSize> data{};
};

// Blocks the driver reads, besides those named in xcp_query.h; a block's
// number is its command letter minus '0'.
namespace xcp_ups_block {
inline constexpr uint8_t kConfiguration = '6';
inline constexpr uint8_t kBatteryTest = ';';
inline constexpr uint8_t kTestResults = '?';
inline constexpr uint8_t kTopology = 'C';
inline constexpr uint8_t kHistory = 'X';
inline constexpr uint8_t NumberOf(uint8_t command) { return static_cast<uint8_t>(command - '0'); }
}  // namespace xcp_ups_block

// Codes of the driver's block reads besides the communication driver's.
inline constexpr int32_t kXcpUpsNoConnection = 255;

// PortType values of the settings record.
inline constexpr uint8_t kPortSerial = 0;
inline constexpr uint8_t kPortNetworkCard = 3;
inline constexpr uint8_t kPortUsb = 4;

// "%02X " per byte, 16 bytes a line, each line ended by a newline.
std::string FormatHexBlock(const uint8_t* data, size_t length);

class XcpUps : public UpsDriver {
public:
    // Opens the link; the default runs XcpOpenAuto with the connect flags
    // 0xFC. Tests put their own here.
    using LinkOpener = std::function<std::unique_ptr<XcpConnection>(
        int32_t type, const std::string& address, const std::string* secondText, int32_t* code)>;
    struct Options {
        SerialOpener serialOpener;  // for the default opener
        LinkOpener linkOpener;
        // The codes and log-in texts the default opener's connections send.
        XcpCredentials credentials;
    };

    XcpUps(UpsDriverHost& host, UpsDataBlock& data, XcpBlockValues& values, platform::Clock& clock,
           Options options = {});
    ~XcpUps() override;
    XcpUps(const XcpUps&) = delete;
    XcpUps& operator=(const XcpUps&) = delete;

    // --- UpsDriver --- (ShutdownUps's delays in minutes)
    QV_UPS_DRIVER_OPERATIONS

    // data[0] non-zero sets the horn to data[1]; 0 reads it into data[1].
    // The communication driver's code.
    int32_t HornStatus(uint8_t (&data)[2]) override;
    UpsResult WriteStatusDump() override;
    UpsResult Pop3SystemTest() override;
    UpsResult Pop3BatteryTest() override;
    UpsResult Pop3Alert24() override;
    UpsResult WriteBlockDump() override;
    UpsResult WriteHmimicDump() override;
    UpsResult WriteHbatteryDump() override;
    UpsResult ReadBlock(uint8_t command, uint8_t expectedNumber, uint32_t tries, std::vector<uint8_t>& data) override;

    // --- block reads ---
    // 0 with the block, else 255; connects and identifies first when needed.
    UpsResult ReadBlock(uint8_t command, XcpUpsBlock& block, uint8_t expectedNumber, uint32_t tries);
    // The communication driver's code, 255 without a connection.
    int32_t ReadRawBlock(uint8_t command, XcpUpsBlock& block);
    int32_t ReadBlockWithParams(uint8_t command, const std::vector<uint8_t>& params, XcpUpsBlock& block);

    // --- what tests and the service look at ---
    bool connected() const { return connection_ != nullptr; }
    XcpConnection* connection() const { return connection_.get(); }
    // The communication driver's version as the last connect found it
    // (request 153); all zero and empty before the first connect.
    struct DriverVersion {
        uint16_t major = 0;
        uint16_t minor = 0;
        uint16_t revision = 0;
        uint32_t build = 0;
        std::string text;  // "%d.%d.%d.%ld" of the four
    };
    const DriverVersion& driverVersion() const { return driverVersion_; }
    const std::string& DriverVersionText() const { return driverVersion_.text; }
    uint8_t topology() const { return topology_; }
    bool testStarted() const { return marks_.testStarted; }
    bool reconnectPending() const { return reconnectPending_; }
    void UpdateEnergyStatistics(uint32_t reading);

private:
    // Identification and set-up.
    bool Identify();
    void ReadCommandList();
    void SetTopology();
    void SetRequestModes();
    void SetupSegments();
    // Poll parts.
    bool ReadMeters(XcpMeters& meters);
    void CopyMeters(const XcpMeters& meters);
    void CopyPowerMeters(const XcpMeters& meters);
    void CopyLoadPercent(const XcpMeters& meters);
    void ServeDataLogRequests();
    void ReadStatusCode();
    void ReadOutletStates();

    // Outlets.
    uint32_t OutletCount();
    UpsResult CancelPendingOutlet(uint8_t outlet);
    UpsResult CancelPendingOff(uint8_t outlet);
    UpsResult SetOutletDelay(uint16_t segment, uint32_t seconds);
    UpsResult PrepareOutlet(uint8_t outlet, uint32_t seconds);
    UpsResult PrepareOutlets(uint16_t segment, uint32_t seconds);
    UpsResult PrepareOutletsForLoadOff(uint16_t segment);
    uint8_t LoadOnAfter(uint8_t outlet, int64_t seconds, int32_t* code);
    uint8_t LoadOffAfter(uint8_t outlet, int64_t seconds, int32_t* code);

    // Helpers.
    int32_t ReadRaw(uint8_t command, const std::vector<uint8_t>& params, XcpUpsBlock& block);
    // ReadBlock with the retry count of the settings.
    bool Read(uint8_t command, XcpUpsBlock& block);
    bool UpsLists(uint8_t command);
    uint16_t ModelCode() const { return XcpModelCode(values_); }
    bool OverUsb() const { return portType_ == kPortUsb; }
    bool UsbModel(uint16_t model) const { return OverUsb() && ModelCode() == model; }
    uint32_t Tries() const;
    uint32_t Now() const;
    UpsResult AppendDump(const char* file, const std::string& text) const;
    UpsResult WriteParamDump(const std::vector<uint8_t>& params, const char* tag, const char* file);
    std::unique_ptr<XcpConnection> OpenLink(int32_t type, const std::string& address, const std::string* second,
                                            int32_t* code);

    UpsDriverHost& host_;
    UpsDataBlock& data_;
    XcpBlockValues& values_;
    platform::Clock& clock_;
    Options options_;

    std::unique_ptr<XcpConnection> connection_;
    uint8_t portType_ = kPortSerial;  // of the open link
    bool connecting_ = false;
    bool reconnectPending_ = false;
    XcpPollMarks marks_;
    uint8_t topology_ = 0;
    uint32_t previousEnergyReading_ = 0;
    DriverVersion driverVersion_;
};

}  // namespace comm
