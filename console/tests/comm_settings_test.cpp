// The communication settings' rules: the port list from the service's
// format, the form collected into port data and a detection request (with
// typed texts bounded to their fields), a changed port told from the stored
// one, and a detected address found in the port list.

#include <gtest/gtest.h>

#include "console/app/string_ids.h"
#include "console/dialogs/comm_settings.h"

namespace {

using namespace console;

// Builds serial port data over devices 1..4 and the "/dev/ttyS%d" pattern. legacyProtocol starts
// at 1 so that collection can be seen to clear it.
core::NIDIAdvancedCommPortDataType SerialPort(const char* name) {
    core::NIDIAdvancedCommPortDataType port;
    port.PortType = 0;
    port.FirstStandardDeviceNum = 1;
    port.LastStandardDeviceNum = 4;
    port.StandardDevicesPrintf.assign("/dev/ttyS%d");
    port.DeviceName.assign(name);
    port.legacyProtocol = 1;
    return port;
}

TEST(CommSettingsTest, ThePortListComesFromTheServicesFormat) {
    core::NIDIAdvancedCommPortDataType port = SerialPort("");
    // Names run from FirstStandardDeviceNum to LastStandardDeviceNum inclusive, with each number
    // put in place of %d.
    EXPECT_EQ(SerialPortNames(port),
              (std::vector<std::string>{"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS4"}));
    port.StandardDevicesPrintf.assign("%s%n");  // never used as a format
    const std::vector<std::string> plain = SerialPortNames(port);
    ASSERT_EQ(plain.size(), 4u);
    // A pattern other than a single %d gets the number appended to the text as it stands: "%s%n"
    // plus 1 gives "%s%n1".
    EXPECT_EQ(plain[0], "%s%n1");
    // First 5 above Last 4 yields no names at all, rather than a reversed range.
    port.FirstStandardDeviceNum = 5;  // an empty range
    EXPECT_TRUE(SerialPortNames(port).empty());
}

TEST(CommSettingsTest, TheFormIsCollectedIntoPortDataAndARequest) {
    // The same stored port is passed in both port positions, so "changed" here means changed
    // against this one entry.
    const core::NIDIAdvancedCommPortDataType stored = SerialPort("/dev/ttyS1");
    const std::vector<std::string> items = SerialPortNames(stored);
    struct Case {
        const char* name;
        CommSettingsForm form;
        bool ok;
        // A message of 0 means none was shown, even when ok is false.
        unsigned message;
        bool changed;
        std::string deviceName;
    };
    // Forty characters is longer than kMaxTypedPort, so the typed name must come back cut to that
    // length.
    const std::string longName(40, 'p');
    const Case cases[] = {
        {"same list entry", {PortKind::Serial, true, 0, items, "", "", "", ""}, true, 0, false, "/dev/ttyS1"},
        {"another entry", {PortKind::Serial, true, 2, items, "", "", "", ""}, true, 0, true, "/dev/ttyS3"},
        {"no selection: quiet", {PortKind::Serial, true, -1, {}, "", "", "", ""}, false, 0, false, "/dev/ttyS1"},
        {"typed, longer with the same start", {PortKind::Serial, false, -1, items, "/dev/ttyS10", "", "", ""}, true, 0,
         true, "/dev/ttyS10"},
        {"typed empty", {PortKind::Serial, false, -1, items, "", "", "", ""}, false, ids::kEmptyPortName, false,
         "/dev/ttyS1"},
        {"typed too long: bounded", {PortKind::Serial, false, -1, items, longName, "", "", ""}, true, 0, true,
         longName.substr(0, kMaxTypedPort)},
        {"network without a community", {PortKind::Network, false, -1, items, "", "10.0.0.5", "public", ""}, false,
         ids::kEmptyNetworkField, false, "/dev/ttyS1"},
        {"network", {PortKind::Network, false, -1, items, "", "10.0.0.5", "public", "private"}, true, 0, true,
         "/dev/ttyS1"},
        {"usb", {PortKind::Usb, false, -1, items, "", "", "", ""}, true, 0, true, "USB"},
    };
    // Every outcome, accepted or refused, sets resetShutdownPrefs to 1 and legacyProtocol to 0. A
    // refused one keeps the stored device name.
    for (const Case& c : cases) {
        const CollectedSettings out = CollectSettings(c.form, stored, stored);
        EXPECT_EQ(out.ok, c.ok) << c.name;
        EXPECT_EQ(out.message, c.message) << c.name;
        EXPECT_EQ(out.portChanged, c.changed) << c.name;
        EXPECT_EQ(out.port.DeviceName.str(), c.deviceName) << c.name;
        EXPECT_EQ(out.port.resetShutdownPrefs, 1) << c.name;
        EXPECT_EQ(out.port.legacyProtocol, 0) << c.name;
        if (c.ok && c.form.kind == PortKind::Serial) {
            // The request address holds at most 31 characters, so even a name cut to kMaxTypedPort
            // is cut again here.
            EXPECT_EQ(out.request.Address.str(), c.deviceName.substr(0, 31)) << c.name;
            EXPECT_EQ(out.request.ConnectionType, 2) << c.name;
        }
    }
    // cases[7] is the complete network form. It maps to port type 3 and protocol 3, with the get
    // community taken from the form.
    const CollectedSettings network = CollectSettings(cases[7].form, stored, stored);
    EXPECT_EQ(network.port.PortType, 3);
    EXPECT_EQ(network.request.Protocol, 3);
    EXPECT_EQ(network.request.GetCommunityString.str(), "public");
    EXPECT_EQ(network.request.SetCommunityStringValid, 1);
    // List entry 2 is "/dev/ttyS3", and selectedPort reports its device number 3, not the list
    // index.
    EXPECT_EQ(CollectSettings(cases[1].form, stored, stored).selectedPort, 3);

    // A shorter name that the stored one starts with is a change too.
    EXPECT_TRUE(IsPortChanged(SerialPort("/dev/ttyS1"), SerialPort("/dev/ttyS10")));
    // A USB port has no name to compare, and it does not count as changed against itself.
    core::NIDIAdvancedCommPortDataType usb;
    usb.PortType = 4;
    EXPECT_FALSE(IsPortChanged(usb, usb));
}

TEST(CommSettingsTest, ADetectedAddressIsFoundInThePortList) {
    const std::vector<std::string> items = {"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyUSB0"};
    // The address matches a list entry regardless of case; "/DEV/TTYS2" finds index 1.
    const auto byStart = MapDetectedAddress("/DEV/TTYS2", items, "/dev/ttyS%d");
    ASSERT_TRUE(byStart);
    EXPECT_EQ(byStart->index, 1);
    // A bare number is put into the pattern first: "2" becomes "/dev/ttyS2", found at index 1.
    const auto byNumber = MapDetectedAddress("2", items, "/dev/ttyS%d");
    ASSERT_TRUE(byNumber);
    EXPECT_EQ(byNumber->index, 1);
    EXPECT_EQ(byNumber->name, "/dev/ttyS2");
    // "7" gives "/dev/ttyS7", which is not in the list, and a path that fits neither rule finds
    // nothing.
    EXPECT_FALSE(MapDetectedAddress("7", items, "/dev/ttyS%d"));
    EXPECT_FALSE(MapDetectedAddress("/dev/pts/4", items, "/dev/ttyS%d"));
}

}  // namespace
