#pragma once
// The steps detection is built from, apart so that tests can drive each on
// its own: filling the record from a discovery record, reading the UPS's
// identity over an open XCP connection, the product-file and table look-ups,
// and the UPScode II probe of a serial port.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comm/detection/ups_detection.h"

namespace comm {

// What one detection call works with.
struct DetectionEnv {
    std::string productFile;  // empty: none
    platform::Clock& clock;
    const DetectionHooks& hooks;
};

constexpr const char* kUnspecified = "UNSPECIFIED";
constexpr const char* kUnknownDescriptiveMessage = "UNKNOWN DESCRIPTIVE MESSAGE";
constexpr const char* kUnknownSerialNumber = "UNKNOWN SERIAL NUMBER";
// Every fallback of the connect, as the service's drivers connect (0xFC).
constexpr uint32_t kDetectConnectFlags = XCP_CONNECT_TERMINAL | XCP_CONNECT_SNMP_VARIANT3 | XCP_CONNECT_SNMP_VARIANT4 |
                                         XCP_CONNECT_SNMP_AUTO | XCP_CONNECT_HID_FALLBACK | XCP_CONNECT_SHUT;
static_assert(kDetectConnectFlags == 0xFC);

// Connection type, port number, address, descriptive message and baud from
// a discovery record.
void FillFromDiscovery(const XcpDiscoveryRecord& discovery, DetectedUps& record);

// The version the byte pair of an identification entry stands for: the
// text "<major>.<minor>" with both in hexadecimal, the minor with two digits
// ("%x.%02x"), read as a decimal number as far as it is one.
float FirmwareVersionValue(uint8_t major, uint8_t minor);
// The first up to five versions of the identification block's data (a
// count, then per version its minor byte and its major byte); the fields of
// versions the block does not hold stay as they are.
void ApplyFirmwareVersions(const std::vector<uint8_t>& identification, DetectedUps& record);

// The model from the product file: the machine code in the OEM code's section,
// then the lower codes of its decade, then the same in section "0".
std::optional<std::string> ModelFromProductFile(const std::string& productFile, std::optional<int32_t> oemCode,
                                                int32_t machineCode);
// OEM code, manufacturer, machine code, model and serial number from the
// configuration block's data.
void ApplyConfigurationBlock(const std::vector<uint8_t>& configuration, const std::string& productFile,
                             DetectedUps& record);

// Reads the identity of the UPS on an open connection into the record.
// False when the configuration or identification block could not be read.
bool ReadUpsIdentity(XcpConnection& connection, const std::string& productFile, int32_t* error,
                     DetectedUps& record);

// Asks the serial port for a UPScode II UPS, filling the discovery record
// and the detected record. False when none answers (or no name is given).
bool ProbeUpsCodeSerial(XcpDiscoveryRecord& discovery, const char* portName, DetectedUps& record,
                        const DetectionEnv& env);

// The device a serial port name stands for (a COM name or a listed device);
// empty for anything else.
std::string SerialDeviceOf(const char* portName, const DetectionHooks& hooks);

}  // namespace comm
