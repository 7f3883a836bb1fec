/*
 * Exposes UPS detection through C-named exports. Each Detect*_DLL call takes the shared
 * environment (install root, an optional clock and the port hooks) and forwards it to the matching
 * comm detection, which returns a record by value. The Simple* forms pass that record to keep,
 * which stores it as the last result and reduces it to 1 or 0. The Get*_DLL getters then read
 * fields of that stored record. All of this state sits in one function-local static, so every
 * getter reflects only the latest Simple detection.
 */
#include "setup/detect.h"

#include <cstdio>
#include <string>

#include "platform/install_root.h"

namespace setup {

namespace {

// SimpleEnumerateSerialPorts_DLL asks for at most this many names.
constexpr uint32_t kSimpleMaxPorts = 24;
// The joined port list stays shorter than this many characters.
constexpr size_t kPortListSize = 1536;
// Every port the machine lists, for a serial detection without a port name.
constexpr uint32_t kDetectAllPorts = comm::kSerialPortListMax;

// The library's single shared state: the environment, the record the Simple forms kept, and the
// joined port-list text.
struct DetectState {
    DetectEnvironment environment;
    comm::DetectedUps last{};
    std::string portList;
};

// The lambda sets installRoot only on the first call, so later edits made through Detect() are not
// overwritten. ResetDetect has to repeat that step because it replaces the whole environment.
DetectState& state() {
    static DetectState s;
    static const bool initialised = [] {
        s.environment.installRoot = platform::installRoot();
        return true;
    }();
    (void)initialised;
    return s;
}

platform::Clock& clock() {
    DetectEnvironment& e = state().environment;
    // A null clock means the real clock; tests set their own clock here.
    return e.clock ? *e.clock : platform::realClock();
}

// Stores the record even when nothing was detected, so a failed detection also replaces what the
// getters read. Any nonzero UPSDetected answers 1.
int32_t keep(const comm::DetectedUps& record) {
    state().last = record;
    return record.UPSDetected != 0 ? 1 : 0;
}

// Turns null into an empty string, both for %s formatting and for the addresses passed to the
// network detections.
const char* nameOr(const char* text) { return text ? text : ""; }

}  // namespace

DetectEnvironment& Detect() { return state().environment; }

void ResetDetect() {
    DetectState& s = state();
    s.environment = DetectEnvironment{};
    // A default-constructed environment has an empty installRoot, so it is read again from the
    // platform.
    s.environment.installRoot = platform::installRoot();
    s.last = comm::DetectedUps{};
    s.portList.clear();
}

std::string FormatDetectedUps(const comm::DetectedUps& r, const char* title) {
    std::string out;
    char line[256];
    // Each field is formatted into the 256-byte buffer, so snprintf cuts a longer line, such as a
    // long model description, to 255 characters.
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        out += line;
    };
    out += "\n\n============================ top duts dump ============================\n";
    add("DetectedUPSType results - %s\n", nameOr(title));
    add("UPSDetected:\t\t\t%s\n", r.UPSDetected ? "TRUE" : "FALSE");
    add("ConnectionType:\t\t\t%s\n", ConnectionToString_DLL(r.ConnectionType));
    add("Protocol:\t\t\t%s\n", ProtocolToString_DLL(r.Protocol));
    add("Address:\t\t\t%s\n", r.Address.str().c_str());
    add("PortNumber:\t\t\t%ld\n", static_cast<long>(r.PortNumber));
    add("XCPMachineCode:\t\t\t%d\n", static_cast<int>(r.XCPMachineCode));
    add("UPSModelDescription:\t\t%s\n", r.UPSModelDescription.str().c_str());
    add("UPSDescriptiveMessage:\t\t\"%s\"\n", r.UPSDescriptiveMessage.str().c_str());
    add("XCPOEMCode:\t\t\t%d\n", static_cast<int>(r.XCPOEMCode));
    add("UPSManufacturerName:\t\t%s\n", r.UPSManufacturerName.str().c_str());
    add("UPSSerialNumber:\t\t\"%s\"\n", r.UPSSerialNumber.str().c_str());
    add("UPSControlPanelVersion:\t\t%.2f\n", static_cast<double>(r.UPSControlPanelVersion));
    add("UPSInverterVersion:\t\t%.2f\n", static_cast<double>(r.UPSInverterVersion));
    add("UPSRectifierVersion:\t\t%.2f\n", static_cast<double>(r.UPSRectifierVersion));
    add("UPSNetworkInterfaceCardVersion:\t%.2f\n", static_cast<double>(r.UPSNetworkInterfaceCardVersion));
    add("UPSDisplayControllerVersion:\t%.2f\n", static_cast<double>(r.UPSDisplayControllerVersion));
    add("NumberOutputs:\t                %d\n", static_cast<int>(r.NumberOutputs));
    add("GetCommunityStringValid:\t%s\n", r.GetCommunityStringValid ? "TRUE" : "FALSE");
    add("GetCommunityString:\t\t%s\n", r.GetCommunityString.str().c_str());
    add("SetCommunityStringValid:\t%s\n", r.SetCommunityStringValid ? "TRUE" : "FALSE");
    add("SetCommunityString:\t\t%s\n", r.SetCommunityString.str().c_str());
    add("Baud:\t\t\t\t%ld\n", static_cast<long>(r.Baud));
    out += "============================ end duts dump ============================\n\n\n";
    return out;
}

}  // namespace setup

using setup::Detect;

extern "C" {

const char* ConnectionToString_DLL(int32_t code) {
    // Only the low byte counts, so a code of 256 + n names the same connection as n.
    switch (static_cast<uint8_t>(code)) {
        case comm::kDetectedNetwork: return "Network";
        case comm::kDetectedSerial: return "Serial";
        case comm::kDetectedUsb: return "USB";
        default: return "Unknown";
    }
}

const char* ProtocolToString_DLL(int32_t code) {
    switch (static_cast<uint8_t>(code)) {
        case comm::kDetectedXcp: return "XCP";
        case comm::kDetectedUpsCode: return "UPSCODEII";
        case comm::kDetectedSnmp: return "SNMP";
        case comm::kDetectedNetXcp: return "NetXCP";
        default: return "Unknown";
    }
}

// The ports hook lets tests supply their own port list in place of the machine's.
int32_t EnumerateSerialPorts_DLL(comm::SerialPortSlot* names, uint32_t maximum, const char* first) {
    return comm::EnumerateSerialPorts(names, maximum, first, Detect().hooks.ports);
}

int32_t SimpleEnumerateSerialPorts_DLL() {
    comm::SerialPortSlot names[setup::kSimpleMaxPorts]{};
    const int32_t count = EnumerateSerialPorts_DLL(names, setup::kSimpleMaxPorts, nullptr);
    std::string& list = setup::state().portList;
    list.clear();
    for (int32_t i = 0; i < count; ++i) {
        // A slot need not be terminated: strnlen stops at the slot's size.
        const std::string name(names[i].data(), strnlen(names[i].data(), names[i].size()));
        const std::string next = list.empty() ? name : list + "," + name;
        // For example, with a 1534-character list, adding ",c" makes 1536 characters, so the loop
        // stops and the list stays at 1534. The returned count may then exceed the number of names
        // listed.
        if (next.size() >= setup::kPortListSize) break;  // the list keeps its terminator
        list = next;
    }
    // A negative count becomes 0, and the list is left empty.
    return count > 0 ? count : 0;
}

const char* GetEnumerateSerialPortList_DLL() { return setup::state().portList.c_str(); }

comm::DetectedUps DetectSNMPUPS_DLL(const char* address, const char* readCommunity, const char* writeCommunity) {
    const auto& e = Detect();
    // A null address becomes ""; the community strings are passed as given.
    return comm::DetectSnmpUps(e.installRoot, setup::nameOr(address), readCommunity, writeCommunity, setup::clock(),
                               e.hooks);
}

int32_t SimpleDetectSNMPUPS_DLL(const char* address, const char* readCommunity, const char* writeCommunity) {
    return setup::keep(DetectSNMPUPS_DLL(address, readCommunity, writeCommunity));
}

comm::DetectedUps DetectNetXCPUPS_DLL(const char* address, const char* code) {
    const auto& e = Detect();
    return comm::DetectNetXcpUps(e.installRoot, setup::nameOr(address), code, setup::clock(), e.hooks);
}

int32_t SimpleDetectNetXCPUPS_DLL(const char* address, const char* code) {
    return setup::keep(DetectNetXCPUPS_DLL(address, code));
}

// The int32 flag is ignored; the search may cover up to kDetectAllPorts ports.
comm::DetectedUps DetectSerialUPS_DLL(const char* portName, int32_t) {
    const auto& e = Detect();
    return comm::DetectSerialUps(e.installRoot, portName, setup::kDetectAllPorts, setup::clock(), e.hooks);
}

int32_t SimpleDetectSerialUPS_DLL(const char* portName, int32_t flag) {
    return setup::keep(DetectSerialUPS_DLL(portName, flag));
}

// No port name is given, which asks for the every-port serial detection.
int32_t SimplerDetectSerialUPS_DLL(int32_t flag) { return SimpleDetectSerialUPS_DLL(nullptr, flag); }

comm::DetectedUps DetectUSBUPS_DLL(const char* address) {
    const auto& e = Detect();
    return comm::DetectUsbUps(e.installRoot, address, setup::clock(), e.hooks);
}

int32_t SimpleDetectUSBUPS_DLL(const char* address) { return setup::keep(DetectUSBUPS_DLL(address)); }

int32_t SimplerDetectUSBUPS_DLL() { return SimpleDetectUSBUPS_DLL(nullptr); }

uint16_t DiscoverUPS_DLL(comm::XcpDiscoveryRecord* const* results, uint32_t count, int32_t type, uint32_t port,
                         const char* address, uint32_t maximumPorts, int32_t* error, comm::DetectedUps* records) {
    const auto& e = Detect();
    return comm::DiscoverUps(e.installRoot, results, count, type, port, address, maximumPorts, error, records,
                             setup::clock(), e.hooks);
}

// The cast to int8_t sign-extends, so a stored 255 reads as -1.
int32_t GetConnectionType_DLL() { return static_cast<int8_t>(setup::state().last.ConnectionType); }
int32_t GetProtocol_DLL() { return static_cast<int8_t>(setup::state().last.Protocol); }
// These pointers point into the kept record's buffers, whose text changes with the next Simple
// detection or with ResetDetect.
const char* GetAddress_DLL() { return setup::state().last.Address.bytes.data(); }
uint32_t GetPortNumber_DLL() { return setup::state().last.PortNumber; }
const char* GetUPSModelDescription_DLL() { return setup::state().last.UPSModelDescription.bytes.data(); }
const char* GetUPSDescriptiveMessage_DLL() { return setup::state().last.UPSDescriptiveMessage.bytes.data(); }
const char* GetUPSManufacturerName_DLL() { return setup::state().last.UPSManufacturerName.bytes.data(); }
const char* GetUPSSerialNumber_DLL() { return setup::state().last.UPSSerialNumber.bytes.data(); }
int32_t GetReadCommunityStringValid_DLL() { return setup::state().last.GetCommunityStringValid ? 1 : 0; }
const char* GetReadCommunityString_DLL() { return setup::state().last.GetCommunityString.bytes.data(); }
int32_t GetWriteCommunityStringValid_DLL() { return setup::state().last.SetCommunityStringValid ? 1 : 0; }
const char* GetWriteCommunityString_DLL() { return setup::state().last.SetCommunityString.bytes.data(); }
uint32_t GetBaud_DLL() { return setup::state().last.Baud; }
int32_t GetXCPOEMCode_DLL() { return setup::state().last.XCPOEMCode; }
int32_t GetXCPMachineCode_DLL() { return setup::state().last.XCPMachineCode; }
int16_t GetNumberOutputs_DLL() { return setup::state().last.NumberOutputs; }

// The first flush sends any pending output ahead of the dump; the second makes the dump appear at
// once.
void PrintDUT_DLL(comm::DetectedUps record, const char* title) {
    std::fflush(stdout);
    std::fputs(setup::FormatDetectedUps(record, title).c_str(), stdout);
    std::fflush(stdout);
}
}
