/*
 * Produces the system information dialog's facts. The firmware text's parenthesised words are
 * decoded into labelled version entries, and the network card's version is set aside to describe
 * the communications port. CoreSystemInfoCalls wraps the controller's queries into callables that
 * throw ExceptionCommunicationsError when a needed component is missing. DescribeUps turns the UPS
 * reading those callables gather into the page's texts.
 */
#include "console/dialogs/system_info.h"

#include <charconv>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "core/client/exceptions.h"
#include "core/objects/comm_setting.h"
#include "core/objects/controller.h"
#include "core/objects/meters_and_status.h"
#include "core/objects/power_fail_timing.h"
#include "core/objects/ups.h"

namespace console {

namespace {

struct VersionLetter {
    char letter;
    unsigned text;
};
// The letters a firmware word may start with; N is the network card's
// version, kept apart rather than listed.
constexpr VersionLetter kVersionLetters[] = {
    {'C', ids::kVersionC}, {'D', ids::kVersionD}, {'F', ids::kVersionF},
    {'I', ids::kVersionI}, {'N', ids::kVersionN}, {'R', ids::kVersionR},
};

// A linear search that returns null for a letter not in the table.
const VersionLetter* FindLetter(char letter) {
    for (const VersionLetter& known : kVersionLetters) {
        if (known.letter == letter) return &known;
    }
    return nullptr;
}

// The name under which the maker's USB driver offers the UPS.
constexpr const char* kVendorUsbDevice = "ORVELUSBUPS-0";
constexpr uint16_t kSizeMeter = 22;

}  // namespace

// Skips runs of separators. For example, "  a  b " split on " " gives {"a","b"}, and an empty or
// all-separator text gives no words.
void SplitWords(const std::string& text, const std::string& separators, std::vector<std::string>& words) {
    words.clear();
    size_t at = text.find_first_not_of(separators);
    while (at != std::string::npos) {
        const size_t end = text.find_first_of(separators, at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : text.find_first_not_of(separators, end);
    }
}

void DecodeVersionWord(const std::string& word, std::vector<std::string>& list, std::string& nVersion) {
    size_t codes = 0;
    while (codes < word.size() && FindLetter(word[codes]) != nullptr) ++codes;
    // A word with no code letter or no value after the codes adds nothing.
    if (codes == 0 || codes == word.size()) return;
    const std::string value = word.substr(codes);
    for (size_t i = 0; i < codes; ++i) {
        const VersionLetter* letter = FindLetter(word[i]);
        // Each N replaces nVersion, so a later N wins.
        if (letter->letter == 'N') nVersion = value;
        else list.push_back(LoadResString(letter->text) + " (" + value + ")");
    }
}

void DecodeFirmwareVersions(const std::string& text, std::vector<std::string>& list, std::string& nVersion) {
    const size_t open = text.find('(');
    // With no '(' or nothing after it, the whole text becomes one entry unless it is empty.
    if (open == std::string::npos || open + 1 >= text.size()) {
        if (!text.empty()) list.push_back(text);
        return;
    }
    const size_t close = text.find(')', open + 1);
    // A missing ')' takes the rest of the text.
    const std::string part = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    std::vector<std::string> words;
    SplitWords(part, " ", words);
    for (const std::string& word : words) DecodeVersionWord(word, list, nVersion);
}

double VersionNumber(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // Parses the leading number, so "3.1a" gives 3.1. Text that does not start with a number gives
    // 0.
    return error == std::errc() ? value : 0;
}

PortTexts DescribePort(const core::NIDIAdvancedCommPortDataType& port, const std::string& nVersion) {
    PortTexts texts;
    // A card version of 3.0 or above picks the newer card text. Field A is set from the card only
    // when a version was decoded.
    if (!nVersion.empty()) texts.fieldA = LoadResString(VersionNumber(nVersion) >= 3.0 ? ids::kCardNew : ids::kCardOld);
    texts.fieldB = nVersion;
    // fillEmpty writes only into blank fields, so a decoded version stays in field B.
    auto fillEmpty = [&texts](unsigned id) {
        if (texts.fieldB.empty()) texts.fieldB = LoadResString(id);
        if (texts.fieldA.empty()) texts.fieldA = LoadResString(id);
    };
    switch (port.PortType) {
    case 0:
        texts.kind = LoadResString(ids::kSerialPortKind);
        fillEmpty(ids::kPortFieldNone);
        break;
    case 3:
        texts.kind = LoadResString(port.networkProtocolFlag == 0 ? ids::kNetworkPortKind : ids::kNetworkPortKindOther);
        fillEmpty(ids::kPortFieldNetwork);
        break;
    case core::QVCommSetting::kUsbPort:
        texts.kind = LoadResString(ids::kUsbPortKind);
        fillEmpty(ids::kPortFieldNone);
        break;
    // A port type not listed leaves the kind empty.
    default: break;
    }
    // A matching device name makes the port USB whatever its reported type, filling only fields
    // that are still blank.
    if (port.DeviceName.str() == kVendorUsbDevice) {
        texts.kind = LoadResString(ids::kUsbPortKind);
        fillEmpty(ids::kPortFieldNone);
    }
    return texts;
}

std::string DriverVersionText(const std::string& version) {
    // An empty or one-character version shows the none text.
    return version.size() > 1 ? version : LoadResString(ids::kDriverVersionNone);
}

UpsPage DescribeUps(const UpsReading& reading) {
    UpsPage page;
    page.modelName = reading.modelName;
    page.serialNumber = reading.serialNumber;
    page.modelNumber = reading.modelNumber;
    // The meter value is widened to 64 bits and multiplied by ten, so 150 shows as "1500" followed
    // by the unit.
    if (reading.meter22) page.meter = std::to_string(uint64_t{*reading.meter22} * 10) + " " + LoadResString(ids::kMeterUnit);
    std::vector<std::string> entries;
    std::string nVersion;
    DecodeFirmwareVersions(reading.firmware, entries, nVersion);
    // Each entry goes on top of the ones before it.
    page.versions.assign(entries.rbegin(), entries.rend());
    if (reading.port) page.port = DescribePort(*reading.port, nVersion);
    return page;
}

SystemInfoCalls CoreSystemInfoCalls(core::QVController* controller) {
    SystemInfoCalls calls;
    calls.controller = [controller] {
        return ControllerFacts{controller->getControllerHostName(), controller->getControllerAddress(),
                               controller->getOperatingSystem(), controller->getSoftwareVersion(),
                               controller->getControllerName()};
    };
    calls.driverVersion = [controller] { return controller->getDriverVersion(); };
    calls.members = [controller] {
        core::QVPowerFailTiming* timing = controller->GetPFRT();
        // A missing timing component is reported as a communications failure.
        if (timing == nullptr) throw core::ExceptionCommunicationsError();
        // The member list is refreshed and its data fetched before the count is read.
        timing->refreshMemberList();
        timing->GetMemberData();
        std::vector<MemberFacts> members;
        for (int i = 0; i < timing->getNumMembers(); ++i) {
            const core::MemberItems* item = timing->getMember(i);
            members.push_back({item->networkName, item->address, item->operatingSystem, item->softwareVersion,
                               item->isController});
        }
        return members;
    };
    calls.ups = [controller] {
        core::QVUPS* ups = controller->getUps();
        if (ups == nullptr) throw core::ExceptionCommunicationsError();
        // The UPS may have changed since the console read its identity.
        core::QVUPS::SetCommSettingChangeFlag(true);
        UpsReading reading;
        reading.modelName = ups->getModelName();
        const core::QVMetersAndStatus* meters = ups->getMetersAndStatus();
        // The meter is read only when index 22 exists, and an invalid meter leaves meter22 empty.
        if (meters != nullptr && meters->getNumOutputMeters() > kSizeMeter) {
            const core::QVMeter meter = meters->getOutputMeter(kSizeMeter);
            if (meter.isValid() != 0) reading.meter22 = meter.getValue();
        }
        reading.serialNumber = ups->getSerialNumber();
        reading.modelNumber = ups->getModelNumber();
        reading.firmware = ups->getFirmwareVersion();
        core::QVCommSetting* setting = ups->getCommSetting();
        // Only a communications failure here is caught, which leaves the port empty while the
        // other fields are still returned. Any other exception propagates.
        try {
            if (setting == nullptr) throw core::ExceptionCommunicationsError();
            setting->refresh();
            reading.port = setting->GetAdvancedCommPortData();
        } catch (const core::ExceptionCommunicationsError&) {
            // The port fields stay empty.
        }
        return reading;
    };
    return calls;
}

}  // namespace console
