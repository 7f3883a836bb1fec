// The system information sheet's rules: the UPS's firmware text decoded
// into list entries and the network card's version, the port fields by the
// port's kind, the meter and the driver version texts.

#include <gtest/gtest.h>

#include <clocale>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/system_info.h"
#include "console_test_helpers.h"

namespace {

using namespace console;

class SystemInfoTest : public ::testing::Test {
protected:
    void SetUp() override { console_test::InstallStrings(); }
    static std::string S(unsigned id) { return LoadResString(id); }
    static std::string Entry(unsigned id, const std::string& value) { return S(id) + " (" + value + ")"; }
};

TEST_F(SystemInfoTest, FirmwareTextsDecodeIntoEntriesAndTheCardVersion) {
    struct Case {
        std::string text;
        std::vector<std::string> entries;
        std::string nVersion;
    };
    const Case cases[] = {
        {"PW9130 (C1.2 I3.4 N2.1)", {Entry(ids::kVersionC, "1.2"), Entry(ids::kVersionI, "3.4")}, "2.1"},
        {"X (CI1.0)", {Entry(ids::kVersionC, "1.0"), Entry(ids::kVersionI, "1.0")}, ""},
        {"Model 5 rev 2", {"Model 5 rev 2"}, ""},
        {"()", {}, ""},
        {"A(", {"A("}, ""},
        {"", {}, ""},
        // Runs of blanks, a word of codes alone, a word of no code, no ")".
        {"(  D2  CN  x9 R7.1b  F1", {Entry(ids::kVersionD, "2"), Entry(ids::kVersionR, "7.1b"), Entry(ids::kVersionF, "1")}, ""},
        // Only the first parentheses count.
        {"(C1) (I2)", {Entry(ids::kVersionC, "1")}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> entries;
        std::string nVersion;
        DecodeFirmwareVersions(c.text, entries, nVersion);
        EXPECT_EQ(entries, c.entries) << c.text;
        EXPECT_EQ(nVersion, c.nVersion) << c.text;
    }
}

TEST_F(SystemInfoTest, TheUpsPageListsEntriesNewestOnTopWithTheMeterTimesTen) {
    UpsReading reading;
    reading.modelName = "PW9130";
    reading.firmware = "PW9130 (C1.2 I3.4 N2.1)";
    reading.meter22 = 150;
    core::NIDIAdvancedCommPortDataType serial;
    serial.PortType = 0;
    reading.port = serial;
    const UpsPage page = DescribeUps(reading);
    EXPECT_EQ(page.versions, (std::vector<std::string>{Entry(ids::kVersionI, "3.4"), Entry(ids::kVersionC, "1.2")}));
    EXPECT_EQ(page.meter, "1500 " + S(ids::kMeterUnit));
    EXPECT_EQ(page.port.kind, S(ids::kSerialPortKind));
    EXPECT_EQ(page.port.fieldA, S(ids::kCardOld));
    EXPECT_EQ(page.port.fieldB, "2.1");

    // No valid meter, no port read: those fields stay empty.
    reading.meter22.reset();
    reading.port.reset();
    const UpsPage bare = DescribeUps(reading);
    EXPECT_EQ(bare.meter, "");
    EXPECT_EQ(bare.port.kind, "");
    EXPECT_EQ(bare.port.fieldA, "");
}

TEST_F(SystemInfoTest, PortFieldsFollowThePortKind) {
    struct Case {
        uint8_t type;
        uint8_t network;
        const char* device;
        std::string nVersion;
        unsigned kind;  // 0: empty
        std::string fieldA;
        std::string fieldB;
    };
    const Case cases[] = {
        {0, 0, "/dev/ttyS0", "", ids::kSerialPortKind, S(ids::kPortFieldNone), S(ids::kPortFieldNone)},
        {3, 0, "", "", ids::kNetworkPortKind, S(ids::kPortFieldNetwork), S(ids::kPortFieldNetwork)},
        {3, 1, "", "3.0", ids::kNetworkPortKindOther, S(ids::kCardNew), "3.0"},
        {3, 0, "", "2.99", ids::kNetworkPortKind, S(ids::kCardOld), "2.99"},
        // A version that is no number counts as 0.
        {3, 0, "", "abc", ids::kNetworkPortKind, S(ids::kCardOld), "abc"},
        {4, 0, "USB", "", ids::kUsbPortKind, S(ids::kPortFieldNone), S(ids::kPortFieldNone)},
        {7, 0, "", "4", 0, S(ids::kCardNew), "4"},
        // The maker's USB driver's device is USB whatever the kind says.
        {0, 0, "ORVELUSBUPS-0", "", ids::kUsbPortKind, S(ids::kPortFieldNone), S(ids::kPortFieldNone)},
    };
    for (const Case& c : cases) {
        core::NIDIAdvancedCommPortDataType port;
        port.PortType = c.type;
        port.networkProtocolFlag = c.network;
        port.DeviceName.assign(c.device);
        const PortTexts texts = DescribePort(port, c.nVersion);
        EXPECT_EQ(texts.kind, c.kind == 0 ? std::string() : S(c.kind)) << int(c.type) << " " << c.device;
        EXPECT_EQ(texts.fieldA, c.fieldA) << int(c.type) << " " << c.nVersion;
        EXPECT_EQ(texts.fieldB, c.fieldB) << int(c.type) << " " << c.nVersion;
    }
}

TEST_F(SystemInfoTest, TheCardVersionReadsTheSameInADecimalCommaLocale) {
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = before != nullptr ? before : "C";
    // Present on most systems; where it is missing the check still runs in C.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_DOUBLE_EQ(VersionNumber("3.5"), 3.5);
    EXPECT_DOUBLE_EQ(VersionNumber("2.9x"), 2.9);
    EXPECT_DOUBLE_EQ(VersionNumber(""), 0);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(SystemInfoTest, ADriverVersionOfOneCharacterOrLessIsNotAvailable) {
    EXPECT_EQ(DriverVersionText(""), S(ids::kDriverVersionNone));
    EXPECT_EQ(DriverVersionText("7"), S(ids::kDriverVersionNone));
    EXPECT_EQ(DriverVersionText("12"), "12");
}

}  // namespace
