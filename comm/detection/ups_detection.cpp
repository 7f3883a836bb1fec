/*
 * Finds UPSs and fills DetectedUps records. DiscoverUps chooses one of three roads. With no serial
 * name, every serial port is scanned. A named serial or USB port is opened directly. Any other
 * request goes through XCP discovery. Every road that opens a connection reads the identity
 * through ReadUpsIdentity, using the product file under the install root. A port that does not
 * open gets a pause and then a UPScode II probe. The Detect* functions start from
 * DefaultDetectedUps, run DiscoverUps with a single slot, and then adjust the address.
 * DetectionEnv carries the product file path, the clock and the hooks to every step.
 */
#include "comm/detection/ups_detection.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "comm/detection/oem_model_table.h"
#include "comm/detection/ups_detection_steps.h"
#include "comm/xcp/xcp_query.h"

namespace comm {

namespace {

// Marks every version field as not read.
constexpr float kUnknownVersion = -1.0f;
constexpr int64_t kUpsCodeFallbackPauseMs = 1500;
// A network card code is accepted only at exactly six characters.
constexpr size_t kCardCodeLength = 6;
constexpr uint32_t kUsbQuickDiscoverPort = 1;
// This address is never copied into the record as the UPS's address.
constexpr const char* kServiceUsbAddress = "255";

// Case-insensitive, so "hid" also counts.
bool hasHid(const char* text) { return text != nullptr && FindTextNoCase(text, "HID") != nullptr; }

// Serial and every unlisted type give 0.
uint8_t protocolOfType(int32_t type) {
    switch (type) {
    case XCP_TYPE_UDP: return kDetectedNetXcp;
    case XCP_TYPE_USBKIT:
    case XCP_TYPE_HID: return kDetectedXcp;
    case XCP_TYPE_SNMP: return kDetectedSnmp;
    default: return 0;
    }
}

// The connection's own serial opener is replaced only when a hook is set.
std::unique_ptr<XcpConnection> newConnection(const DetectionEnv& env) {
    std::unique_ptr<XcpConnection> connection = XcpCreateConnection(env.clock);
    if (env.hooks.serialOpener) {
        connection->serialOpener = env.hooks.serialOpener;
    }
    return connection;
}

// The address a connection of the type opens: serial names become devices.
std::string openAddress(int32_t type, const char* address, const DetectionHooks& hooks) {
    // A serial name that is not in the port list gives an empty string, which callers treat as a
    // failed connect.
    if (type == XCP_TYPE_SERIAL) {
        return SerialDeviceOf(address, hooks);
    }
    return address != nullptr ? address : "";
}

// Fills results[i] and records[i] from an open connection, then reads the
// UPS's identity. hostText null: the connection's own address text. True
// when the UPS was identified.
bool identifyOpen(XcpConnection& connection, int32_t type, const char* hostText, const char* callerAddress,
                  XcpDiscoveryRecord& result, DetectedUps& record, int32_t* error, const DetectionEnv& env) {
    // code is passed through each getter. lastCode keeps its value after the address step, and
    // XcpGetModelName takes no code, so it does not count.
    int32_t code = XCPERR_NOERROR;
    result = XcpDiscoveryRecord();
    result.connectionType = type;
    result.speed = XcpGetSpeed(&code, &connection);
    // Clamped so that any phase count fits in the uint8_t field.
    result.ratingCompanion = static_cast<uint8_t>(std::min<uint32_t>(XcpGetPhaseCount(&code, &connection), 255));
    result.rating = XcpGetRatingVA(0, &code, &connection);
    std::string host;
    if (hostText != nullptr) {
        host = hostText;
    } else {
        const char* address = XcpGetAddress(&code, &connection);
        host = address != nullptr ? address : "";
        // A USB kit address without "HID" is replaced by the address the caller asked for.
        if (type == XCP_TYPE_USBKIT && !hasHid(host.c_str()) && callerAddress != nullptr) {
            host = callerAddress;
        }
    }
    const int32_t lastCode = code;
    result.hostText = host.substr(0, kDiscoveryHostMax);
    char model[64] = {0};
    XcpGetModelName(model, sizeof model, 0, &connection);
    result.modelName = std::string(model).substr(0, kDiscoveryModelMax);

    record.Address.assign(result.hostText);
    record.GetCommunityStringValid = 0;
    record.SetCommunityStringValid = 0;
    record.Protocol = kDetectedXcp;
    FillFromDiscovery(result, record);
    // *error gets the getters' code here, and ReadUpsIdentity may overwrite it afterward.
    if (error != nullptr) {
        *error = lastCode;
    }
    // The identity is read only when every getter succeeded.
    return lastCode == XCPERR_NOERROR && ReadUpsIdentity(connection, env.productFile, error, record);
}

// Road of discovery: network types, USB without an address, other types.
uint16_t discoverAndIdentify(XcpDiscoveryRecord* const* results, uint32_t count, int32_t type, uint32_t port,
                             const char* address, int32_t* error, DetectedUps* records, const DetectionEnv& env) {
    // UDP passes the card code, kept as the read community, as the connection text. SNMP passes
    // "read,write". Both are read from records[0], so callers must fill them first.
    std::string connectionText;
    if (type == XCP_TYPE_UDP) {
        connectionText = records[0].GetCommunityString.str();
    } else if (type == XCP_TYPE_SNMP) {
        connectionText = records[0].GetCommunityString.str() + "," + records[0].SetCommunityString.str();
    }
    int32_t code = XCPERR_NOERROR;
    const uint32_t found = XcpDiscover(results, count, type, port, address, connectionText.c_str(), 0, 0, &code,
                                       env.clock, env.hooks.serialOpener);
    if (error != nullptr) {
        *error = code;
    }
    // On any error nothing is described, even when found is above 0.
    if (found == 0 || code != XCPERR_NOERROR) {
        return 0;
    }
    // Discovery may find more UPSs than there are slots, but only count of them are described.
    const uint32_t described = std::min(found, count);
    for (uint32_t i = 0; i < described; ++i) {
        XcpDiscoveryRecord& result = *results[i];
        DetectedUps& record = records[i];
        record.GetCommunityStringValid = 0;
        record.SetCommunityStringValid = 0;
        record.Protocol = protocolOfType(result.connectionType);
        FillFromDiscovery(result, record);
        // A network card is reached at the port it was discovered on.
        const bool network = type == XCP_TYPE_UDP || type == XCP_TYPE_SNMP;
        int32_t openCode = XCPERR_NOERROR;
        // The same argument takes the discovered port for network types and the line speed for the
        // others.
        std::unique_ptr<XcpConnection> connection =
            XcpOpenAuto(type, result.addressText.c_str(), connectionText.c_str(), network ? result.port : result.speed,
                        0, kDetectConnectFlags, &openCode, env.clock, env.hooks.serialOpener);
        // A record that fails to open keeps its discovery fields, its UPSDetected is left
        // untouched, and the loop moves on.
        if (!connection) {
            if (error != nullptr) {
                *error = openCode;
            }
            continue;
        }
        record.UPSDetected = ReadUpsIdentity(*connection, env.productFile, error, record) ? 1 : 0;
        XcpCloseConnection(connection);
    }
    // This counts every described record, identified or not. scanSerialPorts counts only
    // identified ones.
    return static_cast<uint16_t>(std::min<uint32_t>(described, UINT16_MAX));
}

// One port that does not answer XCP: a pause, then UPScode II.
bool tryUpsCode(XcpDiscoveryRecord& result, const char* portName, DetectedUps& record, const DetectionEnv& env) {
    // The pause runs on env.clock, so tests can skip it.
    XcpSleep(kUpsCodeFallbackPauseMs, env.clock);
    if (!ProbeUpsCodeSerial(result, portName, record, env)) {
        return false;
    }
    record.UPSDetected = 1;
    return true;
}

// Road of one named port (serial or USB).
uint16_t identifyNamedPort(XcpDiscoveryRecord& result, int32_t type, const char* address, int32_t* error,
                           DetectedUps& record, const DetectionEnv& env) {
    std::unique_ptr<XcpConnection> connection = newConnection(env);
    const std::string target = openAddress(type, address, env.hooks);
    // An empty target fails without calling XcpReopen.
    const int32_t code = target.empty() ? XCPERR_CONNECTFAILED
                                        : XcpReopen(type, target.c_str(), nullptr, 0, kDetectConnectFlags,
                                                    connection.get());
    if (error != nullptr) {
        *error = code;
    }
    if (code != XCPERR_NOERROR) {
        // Released before the probe, so the port is free for UPScode II.
        connection.reset();
        return tryUpsCode(result, address, record, env) ? 1 : 0;
    }
    // A serial port keeps the name it was asked by, not its device.
    const char* host = type == XCP_TYPE_SERIAL ? address : nullptr;
    const bool identified = identifyOpen(*connection, type, host, address, result, record, error, env);
    if (identified) {
        record.UPSDetected = 1;
    }
    XcpCloseConnection(connection);
    return identified ? 1 : 0;
}

// Road of every serial port in turn.
uint16_t scanSerialPorts(XcpDiscoveryRecord* const* results, uint32_t count, uint32_t maximumPorts,
                         const char* first, int32_t* error, DetectedUps* records, const DetectionEnv& env) {
    // The buffer is full size, but the listing is capped at min(maximumPorts, kSerialPortListMax).
    // A maximumPorts of 0 scans nothing.
    std::vector<SerialPortSlot> ports(kSerialPortListMax);
    const int32_t listed =
        EnumerateSerialPorts(ports.data(), std::min(maximumPorts, kSerialPortListMax), first, env.hooks.ports);
    uint32_t found = 0;
    // A negative listed value, the errno of the listing, skips the loop. The scan stops once count
    // ports are identified.
    for (int32_t p = 0; p < listed && found < count; ++p) {
        const char* name = ports[static_cast<size_t>(p)].data();
        // The slot is reused until a UPS is identified there, so a failed port is overwritten by
        // the next one.
        XcpDiscoveryRecord& result = *results[found];
        DetectedUps& record = records[found];
        const std::string device = SerialDeviceOf(name, env.hooks);
        // Stays XCPERR_CONNECTFAILED when the name has no device.
        int32_t code = XCPERR_CONNECTFAILED;
        std::unique_ptr<XcpConnection> connection;
        if (!device.empty()) {
            connection = XcpOpenAuto(XCP_TYPE_SERIAL, device.c_str(), nullptr, 0, 0, kDetectConnectFlags, &code,
                                     env.clock, env.hooks.serialOpener);
        }
        if (error != nullptr) {
            *error = code;
        }
        bool identified = false;
        if (!connection) {
            identified = tryUpsCode(result, name, record, env);
        } else {
            identified = identifyOpen(*connection, XCP_TYPE_SERIAL, name, nullptr, result, record, error, env);
            if (identified) {
                record.UPSDetected = 1;
            }
            XcpCloseConnection(connection);
        }
        if (identified) {
            ++found;
        }
    }
    return static_cast<uint16_t>(found);
}

// The community strings go into the record before DiscoverUps, because discoverAndIdentify reads
// them from records[0]. The address is set back to the caller's address afterward.
DetectedUps detectNetwork(const std::string& installRoot, uint8_t protocol, int32_t type, const char* address,
                          const std::string& readText, const std::string& writeText, platform::Clock& clock,
                          const DetectionHooks& hooks) {
    DetectedUps record = DefaultDetectedUps();
    record.ConnectionType = kDetectedNetwork;
    record.Protocol = protocol;
    record.GetCommunityString.assign(readText);
    record.SetCommunityString.assign(writeText);
    XcpDiscoveryRecord result;
    XcpDiscoveryRecord* results[] = {&result};
    int32_t error = XCPERR_NOERROR;
    DiscoverUps(installRoot, results, 1, type, hooks.networkPort, address, 0, &error, &record, clock, hooks);
    record.Address.assign(address);
    return record;
}

}  // namespace

// A null name gives an empty path.
std::string SerialDeviceOf(const char* portName, const DetectionHooks& hooks) {
    return portName != nullptr ? SerialDevicePathOf(portName, hooks.ports) : std::string();
}

// A null record is ignored. Every text field gets its placeholder, and every version and numeric
// field gets its unknown marker.
void InitDetectedUps(DetectedUps* record) {
    if (record == nullptr) {
        return;
    }
    *record = DetectedUps();
    record->Address.assign(kUnspecified);
    record->UPSModelDescription.assign(kUnknownModel);
    record->UPSDescriptiveMessage.assign(kUnknownDescriptiveMessage);
    record->UPSManufacturerName.assign(kUnknownManufacturer);
    record->UPSSerialNumber.assign(kUnknownSerialNumber);
    record->UPSControlPanelVersion = kUnknownVersion;
    record->UPSInverterVersion = kUnknownVersion;
    record->UPSRectifierVersion = kUnknownVersion;
    record->UPSNetworkInterfaceCardVersion = kUnknownVersion;
    record->UPSDisplayControllerVersion = kUnknownVersion;
    // -1 marks the count as unknown, as it does for the OEM and machine codes.
    record->NumberOutputs = -1;
    record->GetCommunityString.assign(kUnspecified);
    record->SetCommunityString.assign(kUnspecified);
    record->XCPOEMCode = -1;
    record->XCPMachineCode = -1;
}

DetectedUps DefaultDetectedUps() {
    DetectedUps record;
    InitDetectedUps(&record);
    return record;
}

uint16_t DiscoverUps(const std::string& installRoot, XcpDiscoveryRecord* const* results, uint32_t count,
                     int32_t type, uint32_t port, const char* address, uint32_t maximumPorts, int32_t* error,
                     DetectedUps* records, platform::Clock& clock, const DetectionHooks& hooks) {
    // Any null among the first count result pointers fails the whole call, with nothing written.
    if (count == 0 || results == nullptr || records == nullptr ||
        std::any_of(results, results + count, [](const XcpDiscoveryRecord* r) { return r == nullptr; })) {
        return 0;
    }
    const DetectionEnv env{ProductFilePath(installRoot), clock, hooks};
    // A name must be non-null and non-empty.
    const bool named = address != nullptr && *address != '\0';
    if (type == XCP_TYPE_SERIAL && !named) {
        return scanSerialPorts(results, count, maximumPorts, address, error, records, env);
    }
    if ((type == XCP_TYPE_SERIAL || type == XCP_TYPE_USBKIT) && named) {
        return identifyNamedPort(*results[0], type, address, error, records[0], env);
    }
    // USB without an address, the network types and every other type land here.
    return discoverAndIdentify(results, count, type, port, address, error, records, env);
}

// Address is preset to the port name, and identifyOpen may replace it.
DetectedUps DetectSerialUps(const std::string& installRoot, const char* portName, uint32_t maximumPorts,
                            platform::Clock& clock, const DetectionHooks& hooks) {
    DetectedUps record = DefaultDetectedUps();
    if (portName != nullptr) {
        record.Address.assign(portName);
    }
    XcpDiscoveryRecord result;
    XcpDiscoveryRecord* results[] = {&result};
    int32_t error = XCPERR_NOERROR;
    // There is a single slot, so a scan stops at the first identified port.
    DiscoverUps(installRoot, results, 1, XCP_TYPE_SERIAL, 0, portName, maximumPorts, &error, &record, clock, hooks);
    return record;
}

DetectedUps DetectUsbUps(const std::string& installRoot, const char* address, platform::Clock& clock,
                         const DetectionHooks& hooks) {
    // Discovery uses port 1 and at most one port.
    DetectedUps record = DefaultDetectedUps();
    XcpDiscoveryRecord result;
    XcpDiscoveryRecord* results[] = {&result};
    int32_t error = XCPERR_NOERROR;
    DiscoverUps(installRoot, results, 1, XCP_TYPE_USBKIT, kUsbQuickDiscoverPort, address, 1, &error, &record, clock,
                hooks);
    // When discovery leaves no "HID" address, the caller's address is restored, unless that
    // address is the service address "255".
    if (!hasHid(record.Address.str().c_str()) && address != nullptr && std::strcmp(address, kServiceUsbAddress) != 0) {
        record.Address.assign(address);
    }
    return record;
}

DetectedUps DetectNetXcpUps(const std::string& installRoot, const char* address, const char* code,
                            platform::Clock& clock, const DetectionHooks& hooks) {
    // Without an address the record is returned with no discovery.
    if (address == nullptr) {
        DetectedUps record = DefaultDetectedUps();
        record.ConnectionType = kDetectedNetwork;
        record.Protocol = kDetectedNetXcp;
        return record;
    }
    const std::string cardCode = code != nullptr ? code : "";
    // A card code that is given but is not six characters gives the same default record. A null
    // code becomes an empty code used for both strings.
    if (code != nullptr && cardCode.size() != kCardCodeLength) {
        DetectedUps record = DefaultDetectedUps();
        record.ConnectionType = kDetectedNetwork;
        record.Protocol = kDetectedNetXcp;
        return record;
    }
    return detectNetwork(installRoot, kDetectedNetXcp, XCP_TYPE_UDP, address, cardCode, cardCode, clock, hooks);
}

DetectedUps DetectSnmpUps(const std::string& installRoot, const char* address, const char* readCommunity,
                          const char* writeCommunity, platform::Clock& clock, const DetectionHooks& hooks) {
    // A null write community becomes an empty one, while a null read community stops detection.
    if (address == nullptr || readCommunity == nullptr) {
        DetectedUps record = DefaultDetectedUps();
        record.ConnectionType = kDetectedNetwork;
        record.Protocol = kDetectedSnmp;
        return record;
    }
    return detectNetwork(installRoot, kDetectedSnmp, XCP_TYPE_SNMP, address, readCommunity,
                         writeCommunity != nullptr ? writeCommunity : "", clock, hooks);
}

// Lists the port names, caps them at kSerialPortListMax and sorts them as strings, so "COM10"
// comes before "COM2". When first is given, copying starts at that exact name, and a name not in
// the list gives 0. A failed listing passes its negative errno through.
int32_t EnumerateSerialPorts(SerialPortSlot* out, uint32_t maximum, const char* first,
                             const SerialPortSource& source) {
    if (out == nullptr || maximum == 0) {
        return 0;
    }
    std::vector<SerialPortEntry> ports;
    const int32_t listed = ListSerialPorts(source, ports);
    if (listed != 0) {
        return listed;
    }
    std::vector<std::string> names;
    for (const SerialPortEntry& port : ports) {
        if (names.size() < kSerialPortListMax) {
            names.push_back(port.name);
        }
    }
    std::sort(names.begin(), names.end());
    auto start = names.begin();
    if (first != nullptr) {
        start = std::find(names.begin(), names.end(), std::string(first));
        if (start == names.end()) {
            return 0;
        }
    }
    const size_t copied = std::min<size_t>(static_cast<size_t>(names.end() - start), maximum);
    for (size_t i = 0; i < copied; ++i) {
        SerialPortSlot& slot = out[i];
        slot.fill('\0');
        const std::string& name = start[static_cast<std::ptrdiff_t>(i)];
        // The slot was zero-filled first and keeps its last byte zero, so a long name is cut but
        // stays terminated.
        std::copy_n(name.begin(), std::min(name.size(), slot.size() - 1), slot.begin());
    }
    return static_cast<int32_t>(copied);
}

}  // namespace comm
