#pragma once
// UPS detection: finds out which UPS answers on a serial port, on USB or at
// a network address (XCP over UDP, or SNMP) and describes it in one
// NIDIAutoDetectedUPSType record. Each probe opens its own connections,
// closes them before it returns and returns its record by value; nothing is
// shared between calls, so several detections may run at once.
//
// Detection never changes the working directory: the product file is found
// from the install root given (an absolute path; see comm/product_file.h).
// Every wait goes through the clock given.

#include <array>
#include <cstdint>
#include <string>

#include "comm/detection/product_file.h"
#include "comm/detection/serial_port_list.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_connection.h"
#include "platform/clock.h"
#include "protocol/nidi_payloads_100_158.h"

namespace comm {

using DetectedUps = protocol::NIDIAutoDetectedUPSType;

// Values of DetectedUps::ConnectionType and ::Protocol.
constexpr uint8_t kDetectedNetwork = 1;
constexpr uint8_t kDetectedSerial = 2;
constexpr uint8_t kDetectedUsb = 3;
constexpr uint8_t kDetectedXcp = 1;
constexpr uint8_t kDetectedUpsCode = 2;
constexpr uint8_t kDetectedSnmp = 3;
constexpr uint8_t kDetectedNetXcp = 4;

// Where detection finds ports and how it opens them; the defaults are the
// machine's own. Tests point these at fakes.
struct DetectionHooks {
    SerialPortSource ports;
    SerialOpener serialOpener;  // empty: platform::openSerialPort
    // Port of network cards and agents; 0: the transport's default.
    uint32_t networkPort = 0;
};

// The defaults every probe starts from; nothing for a null record.
void InitDetectedUps(DetectedUps* record);
DetectedUps DefaultDetectedUps();

// The UPS on one serial port (a COM name, see comm/serial_port_list.h), or
// with a null name the first UPS found on any port. Ports that do not answer
// XCP are tried with UPScode II.
DetectedUps DetectSerialUps(const std::string& installRoot, const char* portName, uint32_t maximumPorts,
                            platform::Clock& clock, const DetectionHooks& hooks = {});
// The first USB UPS; the service passes the address "255".
DetectedUps DetectUsbUps(const std::string& installRoot, const char* address, platform::Clock& clock,
                         const DetectionHooks& hooks = {});
// The network card at address, reached with its 6-character code (a code of
// any other length returns the defaults without sending anything; a null
// code counts as empty).
DetectedUps DetectNetXcpUps(const std::string& installRoot, const char* address, const char* code,
                            platform::Clock& clock, const DetectionHooks& hooks = {});
// The SNMP agent at address; needs the read community, a null write
// community counts as empty.
DetectedUps DetectSnmpUps(const std::string& installRoot, const char* address, const char* readCommunity,
                          const char* writeCommunity, platform::Clock& clock, const DetectionHooks& hooks = {});

// Discovers up to count UPSs of a connection type (XCP_TYPE_*; port 0 is the
// transport's default) and identifies each into records[i]. results holds
// count discovery records, records count detected records already set to
// defaults (for network types the first carries the communities). Returns
// the number of records described: discovered (network, also where the
// identification failed) or identified (serial and USB ports), never more
// than count; *error the last XCP error. 0 at once when count is 0, an array
// is null or one of the first count results is null.
uint16_t DiscoverUps(const std::string& installRoot, XcpDiscoveryRecord* const* results, uint32_t count,
                     int32_t type, uint32_t port, const char* address, uint32_t maximumPorts, int32_t* error,
                     DetectedUps* records, platform::Clock& clock, const DetectionHooks& hooks = {});

// One port name: at most 63 characters and a terminating zero.
using SerialPortSlot = std::array<char, 64>;
constexpr uint32_t kSerialPortListMax = 128;

// The COM names of the machine's serial ports in ascending byte order (COM10
// before COM2), starting at the entry equal to first when first is given (0
// when none is), at most maximum of them. Returns the count written, 0 for a
// null out or maximum 0, or a negated errno when the ports cannot be listed.
int32_t EnumerateSerialPorts(SerialPortSlot* out, uint32_t maximum, const char* first,
                             const SerialPortSource& source = {});

}  // namespace comm
