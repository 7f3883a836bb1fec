#pragma once
// The communication settings' rules, without any widget: the serial port
// list from the service's port-name format, what the form's fields make of
// the port data and of the detection request, whether the port changed, and
// where a detected address sits in the port list.

#include <optional>
#include <string>
#include <vector>

#include "core/client/nidi_records.h"

namespace console {

// The kinds of the radio buttons, as the port data's PortType holds them.
enum class PortKind { Serial = 0, Network = 3, Usb = 4 };

// Typed fields take what their record fields hold with a terminator.
constexpr int kMaxTypedPort = 31;
constexpr int kMaxNetworkAddress = 31;
constexpr int kMaxCommunity = 49;

// The names of the service's serial ports, first to last (none when the
// range is empty or a name does not fit the port data).
std::vector<std::string> SerialPortNames(const core::NIDIAdvancedCommPortDataType& port);

struct CommSettingsForm {
    PortKind kind = PortKind::Serial;
    bool fromList = false;
    int listIndex = -1;  // the list's selection, -1 none
    std::vector<std::string> listItems;
    std::string typedName;
    std::string address;
    std::string readCommunity;
    std::string writeCommunity;
};

struct CollectedSettings {
    bool ok = false;
    unsigned message = 0;  // string id to show with an error icon, 0 none
    int selectedPort = -1;
    core::NIDIAdvancedCommPortDataType port{};
    core::NIDIAutoDetectedUPSType request{};
    bool portChanged = false;
};
// The form over the edited port data; the stored data tell a changed port.
CollectedSettings CollectSettings(const CommSettingsForm& form, const core::NIDIAdvancedCommPortDataType& edited,
                                  const core::NIDIAdvancedCommPortDataType& stored);
bool IsPortChanged(const core::NIDIAdvancedCommPortDataType& edited, const core::NIDIAdvancedCommPortDataType& stored);

// Where the detection's address sits in the port list: the first item that
// starts with it (any case), or for a one-character address, the item
// named from that number. None when nothing fits.
struct MappedAddress {
    int index;
    std::string name;
};
std::optional<MappedAddress> MapDetectedAddress(const std::string& address, const std::vector<std::string>& items,
                                                const std::string& portFormat);

}  // namespace console
