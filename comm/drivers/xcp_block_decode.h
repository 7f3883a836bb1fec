#pragma once
// Decoding of the XCP blocks that both XCP drivers of the service read: the
// identification, configuration and limits blocks into the XCP identity and
// block values, the nominal values derived from them, the command table, the
// map from XCP alarm numbers to service alarms, the meter formats and the
// combination of test results.
//
// Every block is untrusted: each field is taken only when the block holds it
// whole, and a short block leaves the rest of the values at 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/drivers/ups_driver.h"

namespace comm {

// A 16-bit block value and whether a block gave it.
struct XcpValue16 {
    uint16_t value = 0;
    bool present = false;
};

// A byte pair of the configuration block (firmware versions of further
// processors: low byte minor, high byte major).
struct XcpBytePair {
    uint8_t low = 0;
    uint8_t high = 0;
    bool present = false;
};

inline constexpr size_t kXcpFirmwareStored = 10;  // versions kept of the identification's list
inline constexpr size_t kXcpFirmwareTable = 32;
inline constexpr size_t kXcpIdModelMax = 79;
inline constexpr size_t kXcpConfigTextWidth = 16;

// From the identification block '1'.
struct XcpIdentity {
    uint8_t firmwareCount = 0;  // as the UPS gave it; only the first kXcpFirmwareStored are kept
    std::array<uint8_t, kXcpFirmwareTable> firmwareMajor{};
    std::array<uint8_t, kXcpFirmwareTable> firmwareMinor{};
    uint32_t rating = 0;  // VA
    bool ratingPresent = false;
    uint8_t phaseCount = 0;
    uint8_t phaseByte2 = 0;
    std::string modelText;           // at most kXcpIdModelMax characters
    std::vector<uint8_t> meterMap;   // one format byte per meter number
    std::vector<uint8_t> alarmMap;   // bit i % 8 of byte i / 8: alarm i supported
    uint16_t valueAfterAlarmMap = 0;  // non-zero: the configuration block carries a model code
    bool identified = false;          // the block was read up to its alarm map
};

// From the configuration block '6'.
struct XcpConfigValues {
    bool parsed = false;  // the model code was taken; every model-code rule needs it
    XcpValue16 modelCode;        // offset 0
    XcpValue16 ratingTenthsKva;  // offset 2
    XcpValue16 offset4;
    XcpValue16 frequencyTolerance;  // offset 6
    XcpValue16 nominalVoltage;      // offset 8
    XcpValue16 nominalFrequency;    // offset 10
    XcpValue16 offset14;
    bool byte16Present = false;
    bool byte16Bit0 = false;
    std::array<XcpBytePair, 5> pairs;  // bytes 36-37, 38-39, 40-41, 42-43, 44-45
    std::string partNumber;            // offset 48
    std::string serialNumber;          // offset 64
};

// From the limits block '<'.
struct XcpLimitsValues {
    XcpValue16 nominalInputVoltage;  // offset 0
    XcpValue16 nominalFrequency;     // 2
    XcpValue16 ratedPower50W;        // 4
    XcpValue16 frequencyTolerance;   // 8
    XcpValue16 outputLow;            // 10
    XcpValue16 outputHigh;           // 12
    XcpValue16 offset14;
    XcpValue16 lowTransfer;   // 18
    XcpValue16 highTransfer;  // 20
    XcpValue16 offset22;
    std::string text;  // bytes 6 and 7 without blanks and NULs
    XcpValue16 byte16;
    XcpValue16 hornSetting;  // byte 17
    XcpValue16 byte24;
    XcpValue16 byte25;
    XcpValue16 byte26;
    std::array<uint8_t, 4> bytes27{};
};

// One row of the command table. Flag 0x04: the UPS supports it; 0x08:
// assumed supported until the command list says otherwise; 0x01 and 0x02
// serve the legacy driver.
struct XcpCommandRow {
    uint8_t command = 0;
    uint8_t flags = 0;
};
inline constexpr uint8_t kXcpCommandSupported = 0x04;
inline constexpr uint8_t kXcpCommandAssumed = 0x08;
inline constexpr size_t kXcpCommandRows = 26;
using XcpCommandTable = std::array<XcpCommandRow, kXcpCommandRows>;
// The table as it starts.
const XcpCommandTable& XcpDefaultCommandTable();

// The identity and block values: one instance, filled by whichever XCP
// driver is active.
struct XcpBlockValues {
    XcpIdentity identity;
    XcpConfigValues config;
    XcpLimitsValues limits;
    XcpCommandTable commandTable = XcpDefaultCommandTable();
};

// The model code when the configuration block gave it, else 0.
uint16_t XcpModelCode(const XcpBlockValues& values);
// Model codes whose load-off commands need an on-delay of 10 s first.
bool IsOnDelayModel(const XcpBlockValues& values);

void ClearXcpIdentity(XcpBlockValues& values);
// Clears the identity first; true when the block reached its alarm map.
bool ParseXcpIdBlock(XcpBlockValues& values, const uint8_t* data, size_t length);
void ParseXcpConfigBlock(XcpBlockValues& values, const uint8_t* data, size_t length);
void ParseXcpLimitsBlock(XcpBlockValues& values, const uint8_t* data, size_t length);
// The nominal and limit slots of the input and output meter records.
void DeriveNominalValues(const XcpBlockValues& values, UpsMeterRecord& input, UpsMeterRecord& output);

// The command's row when the UPS supports it, else null.
const XcpCommandRow* XcpCommandLookup(const XcpBlockValues& values, uint8_t command);
// Marks the rows whose command stands anywhere in the command-list data.
void ApplyXcpCommandList(XcpBlockValues& values, const uint8_t* data, size_t length);
// Back to what is assumed before the command list is read.
void ResetXcpCommandTable(XcpBlockValues& values);

// XCP alarm numbers below this are mapped; the rest are not read.
inline constexpr size_t kXcpMappedAlarms = 232;
// The service alarm an active XCP alarm sets (1 when the table has none).
uint8_t XcpAlarmMapTable(size_t xcpAlarm);
// Severity of a service alarm: 2 for the power-failure class, else 1.
uint8_t AlarmBitSeverity(size_t bit);

// A decoded meter: value in hundredths, 32-bit.
struct XcpMeter {
    uint8_t valid = 0;
    uint32_t value = 0;
};
inline constexpr size_t kXcpDecodedMeters = 99;
using XcpMeters = std::array<XcpMeter, kXcpDecodedMeters>;
// Walks the meter map over the 4-byte fields of the meter block.
void DecodeXcpMeters(const std::vector<uint8_t>& meterMap, const uint8_t* data, size_t length, XcpMeters& out);
// One meter field by its format code (not 0).
XcpMeter DecodeXcpMeterField(uint8_t format, uint32_t raw);

// Folds the result byte of one test entry into the combined code.
uint8_t CombineTestResult(uint8_t code, uint8_t result);

// Bounded readers: false (and out untouched) when the block is too short.
bool ReadBlockU16(const uint8_t* data, size_t length, size_t offset, uint16_t& out);
bool ReadBlockU32(const uint8_t* data, size_t length, size_t offset, uint32_t& out);
bool ReadBlockFloat(const uint8_t* data, size_t length, size_t offset, float& out);

}  // namespace comm
