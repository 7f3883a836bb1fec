#pragma once
// The system information sheet's rules, without any widget: the firmware
// version text decoded into list entries, the texts of the UPS page's port
// fields, and the reads of the controller, its members and its UPS that
// the pages make through their request runner.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/client/nidi_records.h"

namespace core {
class QVController;
}

namespace console {

// The words of text between runs of separator characters (list emptied
// first).
void SplitWords(const std::string& text, const std::string& separators, std::vector<std::string>& words);
// One word of the firmware text: its leading version letters are its codes,
// the rest its value. N sets the N version; each other letter adds an entry.
void DecodeVersionWord(const std::string& word, std::vector<std::string>& list, std::string& nVersion);
// The words in the first parentheses of the UPS's firmware text; a text
// without them is one entry as it is.
void DecodeFirmwareVersions(const std::string& text, std::vector<std::string>& list, std::string& nVersion);
// A version text as a number whatever the locale; 0 when it is none.
double VersionNumber(const std::string& text);

// The kind of the UPS's port and the two fields beside it.
struct PortTexts {
    std::string kind;
    std::string fieldA;
    std::string fieldB;
};
PortTexts DescribePort(const core::NIDIAdvancedCommPortDataType& port, const std::string& nVersion);

// The driver version field: the service's text, or "not available" for
// one character or less.
std::string DriverVersionText(const std::string& version);

// What the pages read.
struct ControllerFacts {
    std::string hostName;
    std::string address;
    std::string operatingSystem;
    std::string serviceVersion;
    std::string controllerName;
};
struct MemberFacts {
    std::string name;
    std::string address;
    std::string operatingSystem;
    std::string softwareVersion;
    bool isController = false;
};
struct UpsReading {
    std::string modelName;
    std::string serialNumber;
    std::string modelNumber;
    std::string firmware;
    std::optional<uint32_t> meter22;  // output meter 22 when valid
    // None when the communication setting could not be read again.
    std::optional<core::NIDIAdvancedCommPortDataType> port;
};
// The UPS page's texts.
struct UpsPage {
    std::string modelName;
    std::string serialNumber;
    std::string modelNumber;
    std::string meter;
    std::vector<std::string> versions;  // top to bottom
    PortTexts port;
};
UpsPage DescribeUps(const UpsReading& reading);

// The calls of the pages; each may wait for the service and throw core's
// exceptions, so they run on the runner.
struct SystemInfoCalls {
    std::function<ControllerFacts()> controller;  // held facts, no request
    std::function<std::string()> driverVersion;   // empty when it fails
    std::function<std::vector<MemberFacts>()> members;
    std::function<UpsReading()> ups;
};
// Over core's controller.
SystemInfoCalls CoreSystemInfoCalls(core::QVController* controller);

}  // namespace console
