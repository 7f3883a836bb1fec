/*
 * Builds the serial port names from the port data's number range and format, and folds the
 * dialog's form into a port record and a detection request. The result is then compared with the
 * stored record to tell whether the port changed. A detected address is also located among the
 * listed names. CollectSettings calls IsPortChanged only after every field is set. SerialPortNames
 * and MapDetectedAddress both name ports through FormatPortName.
 */
#include "console/dialogs/comm_settings.h"

#include <cctype>

#include "console/app/string_ids.h"
#include "console/dialogs/detection_walk.h"

namespace console {

namespace {

constexpr size_t kDeviceNameField = 64;

// Each byte goes through unsigned char first, because tolower must not receive a negative value
// for bytes above 127.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::vector<std::string> SerialPortNames(const core::NIDIAdvancedCommPortDataType& port) {
    std::vector<std::string> names;
    // The range is inclusive: first 1 and last 4 try four names. The first name FormatPortName
    // rejects ends the list, leaving only the names before it.
    for (int n = port.FirstStandardDeviceNum; n <= port.LastStandardDeviceNum; ++n) {
        std::string name;
        if (!FormatPortName(port.StandardDevicesPrintf.str(), n, kDeviceNameField, &name)) break;
        names.push_back(name);
    }
    return names;
}

CollectedSettings CollectSettings(const CommSettingsForm& form, const core::NIDIAdvancedCommPortDataType& edited,
                                  const core::NIDIAdvancedCommPortDataType& stored) {
    CollectedSettings out;
    out.port = edited;
    out.port.resetShutdownPrefs = 1;  // the new-port marker
    out.port.legacyProtocol = 0;
    out.ok = true;
    switch (form.kind) {
    case PortKind::Serial: {
        out.port.PortType = static_cast<uint8_t>(PortKind::Serial);
        out.request.ConnectionType = 2;
        std::string name;
        if (form.fromList) {
            // An out-of-range selection, -1 included, fails with message 0, for which the
            // presenter shows no box.
            if (form.listIndex < 0 || static_cast<size_t>(form.listIndex) >= form.listItems.size()) {
                out.ok = false;  // nothing to take: quietly
                return out;
            }
            name = form.listItems[static_cast<size_t>(form.listIndex)];
            // The port number is the list index offset by the first device number, so index 2 with
            // first number 1 gives port 3.
            out.selectedPort = edited.FirstStandardDeviceNum + form.listIndex;
        } else {
            name = form.typedName.substr(0, kMaxTypedPort);
            if (name.empty()) {
                out.ok = false;
                out.message = ids::kEmptyPortName;
                return out;
            }
        }
        out.port.DeviceName.assign(name);
        out.request.Address.assign(name);
        break;
    }
    case PortKind::Network:
        out.port.IPAddress.assign(form.address.substr(0, kMaxNetworkAddress));
        out.request.Address.assign(form.address.substr(0, kMaxNetworkAddress));
        out.port.readCommunity.assign(form.readCommunity.substr(0, kMaxCommunity));
        out.request.GetCommunityString.assign(form.readCommunity.substr(0, kMaxCommunity));
        out.request.GetCommunityStringValid = 1;
        out.port.writeCommunity.assign(form.writeCommunity.substr(0, kMaxCommunity));
        out.request.SetCommunityString.assign(form.writeCommunity.substr(0, kMaxCommunity));
        out.request.SetCommunityStringValid = 1;
        // All six fields are written before this check, so a failing form still returns a filled
        // request. Any one of the three fields being empty fails.
        out.ok = !form.address.empty() && !form.readCommunity.empty() && !form.writeCommunity.empty();
        out.port.PortType = static_cast<uint8_t>(PortKind::Network);
        out.request.ConnectionType = 1;
        out.port.networkProtocolFlag = 0;
        out.request.Protocol = 3;
        if (!out.ok) {
            out.message = ids::kEmptyNetworkField;
            return out;
        }
        break;
    case PortKind::Usb:
        out.port.PortType = static_cast<uint8_t>(PortKind::Usb);
        out.request.ConnectionType = 3;
        out.port.DeviceName.assign("USB");
        out.request.Address.assign("USB");
        break;
    }
    // Reached only when collection succeeded; every failed path returns with portChanged false.
    out.portChanged = IsPortChanged(out.port, stored);
    return out;
}

// Serial ports compare only the device name, and network ports compare their address, communities
// and protocol flag. For USB or any other kind, only a different kind counts as a change.
bool IsPortChanged(const core::NIDIAdvancedCommPortDataType& edited, const core::NIDIAdvancedCommPortDataType& stored) {
    if (edited.PortType != stored.PortType) return true;
    if (edited.PortType == static_cast<uint8_t>(PortKind::Serial)) return edited.DeviceName != stored.DeviceName;
    if (edited.PortType == static_cast<uint8_t>(PortKind::Network)) {
        return edited.IPAddress != stored.IPAddress || edited.readCommunity != stored.readCommunity ||
               edited.writeCommunity != stored.writeCommunity ||
               edited.networkProtocolFlag != stored.networkProtocolFlag;
    }
    return false;
}

std::optional<MappedAddress> MapDetectedAddress(const std::string& address, const std::vector<std::string>& items,
                                                const std::string& portFormat) {
    const std::string wanted = Lower(address);
    for (size_t i = 0; i < items.size(); ++i) {
        // This is a case-insensitive prefix match that takes the first hit. With items "COM1" and
        // "COM2", the address "com2" gives index 1. An empty address matches the first item.
        if (Lower(items[i]).compare(0, wanted.size(), wanted) == 0) return MappedAddress{static_cast<int>(i), items[i]};
    }
    if (address.size() != 1) return std::nullopt;
    // A one-character address is the port's number.
    std::string name;
    // A non-digit counts as 0. The address "7" is formatted through the port format as port 7 and
    // looked up by exact name.
    const int number = address[0] >= '0' && address[0] <= '9' ? address[0] - '0' : 0;
    if (!FormatPortName(portFormat, number, 32, &name)) return std::nullopt;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == name) return MappedAddress{static_cast<int>(i), name};
    }
    return std::nullopt;
}

}  // namespace console
