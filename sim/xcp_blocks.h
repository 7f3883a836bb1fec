#pragma once
// The XCP data blocks of the simulated UPS, built from the shared UPS model:
// what this UPS model supports (meters, alarms, commands) and the byte layout
// of every block it serves.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bytes.h"
#include "sim/ups_state.h"

namespace sim {

// Block request commands (the block id of the answer is command - 0x30).
namespace xcp {
constexpr uint8_t kIdentification = '1';
constexpr uint8_t kStatus = '3';
constexpr uint8_t kMeters = '4';
constexpr uint8_t kAlarms = '5';
constexpr uint8_t kConfiguration = '6';
constexpr uint8_t kBatteryTest = ';';
constexpr uint8_t kLimits = '<';
constexpr uint8_t kTestResults = '?';
constexpr uint8_t kCommandList = 0x40;
constexpr uint8_t kOutlets = 'A';
constexpr uint8_t kSpeeds = 'B';
constexpr uint8_t kTopology = 'C';
// Control commands.
constexpr uint8_t kOnNow = 0x89;
constexpr uint8_t kOffRestart = 0x8A;
constexpr uint8_t kOffNow = 0x8B;
constexpr uint8_t kOnAfterMinutes = 0x91;
constexpr uint8_t kOffAfterMinutes = 0x93;
constexpr uint8_t kHorn = 0x95;
constexpr uint8_t kOutletParameter = 0x97;
constexpr uint8_t kSetSpeed = 0x98;
constexpr uint8_t kAlert = 0x9A;
constexpr uint8_t kIdentify = 0xA0;
constexpr uint8_t kIdentifyAgain = 0xA1;
constexpr uint8_t kBatteryTestStart = 0xB1;
constexpr uint8_t kSystemTestStart = 0xB2;
constexpr uint8_t kAuthorization = 0xCF;
// Acknowledge results.
constexpr uint8_t kAccepted = '1';
constexpr uint8_t kNotImplemented = '2';
constexpr uint8_t kBusy = '3';
constexpr uint8_t kUnrecognized = '4';
constexpr uint8_t kOutOfRange = '5';
constexpr uint8_t kInvalid = '6';
constexpr uint8_t kAdjusted = '7';
// The port number and speeds the speed block offers.
constexpr uint8_t kSpeedPort = 1;
}  // namespace xcp

struct XcpModel {
    std::string name = "Sim 1500";
    uint16_t modelCode = 350;
    std::string partNumber = "SIM-1500-PN";
    std::string serialNumber = "SIM0000001";
    uint8_t firmwareMajor = 1;
    uint8_t firmwareMinor = 0x20;
};

class XcpBlocks {
public:
    XcpBlocks(const UpsConfig& config, const XcpModel& model);

    const std::vector<uint8_t>& commands() const { return commands_; }
    bool lists(uint8_t command) const;
    static bool knowsAlarm(unsigned number);
    // Set by the operator, or following from mains and battery.
    static bool alarmActive(const UpsState& ups, unsigned number);
    static const std::vector<uint32_t>& speeds();

    Bytes identification() const;
    // output 0 the whole UPS, 1..N a load segment (one byte more: its number).
    Bytes status(const UpsState& ups, int output, double now) const;
    Bytes meters(const UpsState& ups) const;
    Bytes alarms(const UpsState& ups) const;
    Bytes configuration() const;
    Bytes batteryTest(const UpsState& ups) const;
    Bytes limits(const UpsState& ups) const;
    Bytes testResults(const UpsState& ups) const;
    Bytes commandList() const;
    Bytes outlets(const UpsState& ups, double now) const;
    Bytes speedList() const;
    Bytes topology() const;

    // Meter map format codes this UPS uses.
    static constexpr uint8_t kFloat = 0x62;
    static constexpr uint8_t kInteger = 0xF0;
    static constexpr uint8_t kCount = 0xE2;

    // Sizes of fixed blocks.
    static constexpr size_t kStatusSize = 19;
    static constexpr size_t kConfigurationSize = 88;
    static constexpr size_t kLimitsSize = 31;
    static constexpr size_t kBatteryTestSize = 22;
    static constexpr size_t kOutletEntrySize = 6;

private:
    struct Meter {
        uint8_t number;
        uint8_t format;
        double (*value)(const Meters&);
    };

    UpsConfig config_;
    XcpModel model_;
    std::vector<Meter> meters_;  // present meters in number order
    std::vector<uint8_t> commands_;
};

}  // namespace sim
