#pragma once
// A UPScode II UPS at 1200 baud: four-letter ASCII commands ending in CR,
// some with a parameter line, answered by lines ending in CR LF (name and
// value lines in turn for the value lists); and binary command frames
// {type, sub-command, length n, n data bytes, sum of the bytes before}
// answered in the same form. See sim/README.md for every command.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/legacy_devices.h"
#include "sim/xcp_blocks.h"

namespace sim {

class UpsCodeFrontEnd : public FrontEnd {
public:
    UpsCodeFrontEnd(const SimContext& context, const XcpModel& model, const LegacyDeviceConfig& config);

    Bytes onBytes(const Bytes& received, const SimTime& now) override;
    Bytes onTick(const SimTime&) override { return {}; }
    // Alarm n (1 to 46) shows the n-th status code of the UPS's list.
    bool knowsAlarm(unsigned number) const override;

    // What the capability query reports (byte 0: segment features).
    static constexpr std::array<uint8_t, 8> kCapabilities{0xFE, 0x01, 0x00, 0x05, 0, 0, 0, 0};
    static constexpr size_t kValues = 16;
    // The longest text line it takes.
    static constexpr size_t kLongestLine = 64;

private:
    // One text command (its name and parameter line) or binary frame.
    Bytes answerText(const std::string& name, const std::string& parameter, double now);
    Bytes answerBinary(const Bytes& frame, double now);
    Bytes valueList(bool nominals) const;
    Bytes segmentCommand(uint8_t sub, const Bytes& data, double now);
    bool powerCode(const std::string& given, const std::string& wanted) const;
    Bytes withFaults(Bytes reply, bool binary);
    // Output index of a segment byte of the binary commands (segment - 1).
    int segmentOutput(uint8_t byte) const;

    SimContext context_;
    XcpModel model_;
    LegacyDeviceConfig config_;
    Bytes pending_;
    int64_t lastByteMs_ = 0;
    unsigned shutdownDelay_ = 20;    // "UPSD", seconds
    unsigned restartDelay_ = 10;     // "UPCD", seconds
    uint8_t loadControl_ = 1;        // parameter 15
    std::array<unsigned, 5> offHalfSeconds_{};  // binary load-off delays
    std::array<uint8_t, kValues> values_{};
};

}  // namespace sim
