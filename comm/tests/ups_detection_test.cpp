// Detection without a UPS: the record's defaults on the wire, the product
// file's look-ups, the built-in name tables, firmware versions, what is read
// of the configuration block, and the serial port list.

#include "comm/detection/ups_detection.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "comm/detection/oem_model_table.h"
#include "comm/detection/product_file.h"
#include "comm/detection/ups_detection_steps.h"
#include "detected_ups_golden.h"
#include "fake_tty_class.h"
#include "platform/clock.h"
#include "platform/temp_dir.h"

using namespace comm;
using commtest::DetectedGolden;
using commtest::FakeTtyClass;
using commtest::SameRecord;

namespace {

// Defaults are checked twice: field by field against the golden record, and as the packed wire
// bytes.
TEST(DetectedUpsRecord, DefaultsMatchTheWireLayout) {
    EXPECT_TRUE(SameRecord(DefaultDetectedUps(), DetectedGolden{}));
    const commtest::DetectedBytes bytes = commtest::packed(DefaultDetectedUps());
    // -1.0 as the wire carries it.
    EXPECT_EQ(bytes[296], 0x00);
    EXPECT_EQ(bytes[298], 0x80);
    EXPECT_EQ(bytes[299], 0xBF);
    // A null record must be ignored, not dereferenced.
    InitDetectedUps(nullptr);  // nothing happens
}

// The host text is 64 characters (63 'A' then '7'): the address field keeps only the 'A's and ends
// with terminators, yet PortNumber is 7, so the number is read from the uncut text.
TEST(DetectedUpsRecord, LongTextsAreCutAndTerminated) {
    DetectedUps record = DefaultDetectedUps();
    XcpDiscoveryRecord discovery;
    discovery.connectionType = XCP_TYPE_SERIAL;
    discovery.hostText = std::string(63, 'A') + "7";
    discovery.modelName = std::string(80, 'M');
    FillFromDiscovery(discovery, record);
    const commtest::DetectedBytes bytes = commtest::packed(record);
    EXPECT_EQ(bytes[33], 'A');
    EXPECT_EQ(bytes[34], 0);
    EXPECT_EQ(bytes[35], 0);
    EXPECT_EQ(bytes[166], 'M');
    EXPECT_EQ(bytes[167], 0);
    EXPECT_EQ(record.PortNumber, 7u);
}

// Serial and USB-kit records take the port number from the host text's trailing digits ("COM12"
// gives 12); network types take discovery.port. Address, message and baud are copied for every
// type.
TEST(DetectedUpsRecord, FillFromDiscoveryByConnectionType) {
    struct Case {
        int32_t type;
        uint8_t connectionType;
        uint32_t portNumber;
    };
    const Case cases[] = {
        {XCP_TYPE_SERIAL, 2, 12}, {XCP_TYPE_USBKIT, 3, 12}, {XCP_TYPE_UDP, 1, 7010},
        {XCP_TYPE_SNMP, 1, 7010}, {XCP_TYPE_TCP, 0, 7010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        XcpDiscoveryRecord discovery;
        discovery.connectionType = c.type;
        discovery.hostText = "COM12";
        discovery.modelName = "Model";
        discovery.speed = 2400;
        discovery.port = 7010;
        DetectedUps record = DefaultDetectedUps();
        FillFromDiscovery(discovery, record);
        EXPECT_EQ(record.ConnectionType, c.connectionType);
        EXPECT_EQ(record.PortNumber, c.portNumber);
        EXPECT_EQ(record.Address.str(), "COM12");
        EXPECT_EQ(record.UPSDescriptiveMessage.str(), "Model");
        EXPECT_EQ(record.Baud, 2400u);
    }
}

// The whole trailing digit run is read in decimal: leading zeros drop out ("COM007" is 7), no
// digits, an empty string or null give 0, and anything above UINT32_MAX saturates.
TEST(PortNumber, EveryTrailingDigitCounts) {
    struct Case {
        const char* name;
        uint32_t number;
    };
    const Case cases[] = {{"COM1", 1},           {"COM12", 12},           {"/dev/ttyUSB10", 10}, {"COM", 0},
                          {"", 0},               {nullptr, 0},            {"COM007", 7},         {"4", 4},
                          {"COM4294967295", UINT32_MAX}, {"COM99999999999", UINT32_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        EXPECT_EQ(PortNumberOfName(c.name), c.number);
    }
}

// --- product file ---------------------------------------------------------

class ProductFileTest : public ::testing::Test {
protected:
    // size is the room the reader may use including the terminator, so size 5 returns at most four
    // characters.
    std::optional<std::string> lookUp(const std::string& text, const std::string& section, const std::string& key,
                                      size_t size = 64) {
        std::istringstream in(text);
        return ReadProductFileValueFrom(in, section, key, size);
    }
};

// Sections and keys match only as whole trimmed tokens, '#' lines are skipped, and a search ends
// at the next section header, so "13" under "[00]" is not found when asking for "0".
TEST_F(ProductFileTest, SectionsAndKeysMatchExactly) {
    const std::string text =
        "# made by the installer\n"
        "[10]\n"
        "OEM=Ten Corp\n"
        "12=Wrong Section\n"
        "[0]\n"
        "OEMX=Not This\n"
        "  OEM =  Maker Inc\r\n"
        "120=Model 120\n"
        "12 = Model 12\n"
        "#13=Commented\n"
        "[00]\n"
        "13=Other Section\n";
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"0", "12", "Model 12"},       // not the line for 120, not section 10
        {"0", "120", "Model 120"},
        {"0", "OEM", "Maker Inc"},     // blanks around "=" and CR LF gone
        {"10", "OEM", "Ten Corp"},
        {"1", "OEM", std::nullopt},    // no section "1" although "10" contains it
        {"0", "1", std::nullopt},      // no prefix match
        {"0", "13", std::nullopt},     // comment; the next section ends the search
        {"00", "13", "Other Section"},
        {"", "OEM", std::nullopt},
        {"0", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(lookUp(text, c.section, c.key), c.value);
    }
}

// Size 1 leaves no room for a character and counts as not found. A value of only blanks and a line
// without '=' also give nothing. A repeated key returns its first value.
TEST_F(ProductFileTest, ValuesAreCutAndEmptyOnesAreNotFound) {
    const std::string text = "[0]\nlong=abcdefghij\nempty=   \r\nnone\nfirst=1\nfirst=2\n";
    EXPECT_EQ(lookUp(text, "0", "long", 5), "abcd");
    EXPECT_EQ(lookUp(text, "0", "long", 0), std::nullopt);
    EXPECT_EQ(lookUp(text, "0", "long", 1), std::nullopt);  // no room for a character: nothing found
    EXPECT_EQ(lookUp(text, "0", "empty"), std::nullopt);
    EXPECT_EQ(lookUp(text, "0", "none"), std::nullopt);
    EXPECT_EQ(lookUp(text, "0", "first"), "1");
    EXPECT_EQ(lookUp("", "0", "first"), std::nullopt);
}

// Each line is cut at kProductFileLineMax and the rest up to its newline is thrown away. In tail,
// the "[0]" header is swallowed by the overlong line, so the "k=bad" after it falls outside
// section "0".
TEST_F(ProductFileTest, OverlongLinesAreCutNotSplit) {
    // The rest of a long line must not come back as a line of its own.
    const std::string text = "[0]\nx=" + std::string(kProductFileLineMax + 10, 'v') + "\n[1]\nk=v\n";
    const std::string tail = std::string(kProductFileLineMax, 'y') + "[0]\nk=bad\n";
    EXPECT_EQ(lookUp(text, "1", "k"), "v");
    EXPECT_EQ(lookUp(tail + "[0]\nk=good\n", "0", "k"), "good");
    // The kept line holds kProductFileLineMax characters; "x=" takes two, leaving
    // kProductFileLineMax - 2 for the value.
    EXPECT_EQ(lookUp(text, "0", "x", 4096)->size(), kProductFileLineMax - 2);
}

// The path is the root plus "/Bin/OEMModel.ini", and only for an absolute root. The Or form cuts
// its fallback the same way as a value: "fallback text" with size 5 gives "fall".
TEST_F(ProductFileTest, FileForms) {
    platform::TempDir root;
    EXPECT_EQ(ProductFilePath(root.path()), root.path() + "/Bin/OEMModel.ini");
    EXPECT_EQ(ProductFilePath(""), "");
    EXPECT_EQ(ProductFilePath("relative/root"), "");
    const std::string path = root.file("OEMModel.ini");
    EXPECT_EQ(ReadProductFileValue(path, "0", "OEM", 64), std::nullopt);  // missing file
    EXPECT_EQ(ReadProductFileValueOr(path, "0", "OEM", "fallback text", 5), "fall");
    std::ofstream(path) << "[0]\nOEM=Maker\n";
    EXPECT_EQ(ReadProductFileValue(path, "0", "OEM", 64), "Maker");
    EXPECT_EQ(ReadProductFileValueOr(path, "0", "OEM", "fallback", 64), "Maker");
    EXPECT_EQ(ReadProductFileValue("", "0", "OEM", 64), std::nullopt);
}

// --- tables ---------------------------------------------------------------

TEST(NameTables, OemCodesFoldToTheMakersBrand) {
    // Folding and naming are separate: these codes fold to 0 and name the maker's brand.
    for (int32_t code : {0, 1, 11, 13, 255}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(FoldOemCode(code), 0);
        EXPECT_EQ(ManufacturerFromTable(code), kMakerBrandName);
    }
    // These codes survive folding unchanged. 14 is among them, but it still has no name of its own
    // (see below).
    for (int32_t code : {2, 3, 12, 60, 14}) {
        EXPECT_EQ(FoldOemCode(code), code);
    }
    // Pairs share a partner, every other partner code has its own name.
    EXPECT_EQ(ManufacturerFromTable(5), ManufacturerFromTable(9));
    EXPECT_EQ(ManufacturerFromTable(7), ManufacturerFromTable(8));
    // Each listed partner has a name that is neither the unknown text nor the brand, and the
    // pairwise loop shows no two of them share one.
    const int32_t partners[] = {2, 3, 4, 5, 6, 7, 10, 12, 60};
    for (size_t i = 0; i < std::size(partners); ++i) {
        EXPECT_NE(ManufacturerFromTable(partners[i]), kUnknownManufacturer) << partners[i];
        EXPECT_NE(ManufacturerFromTable(partners[i]), kMakerBrandName) << partners[i];
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(ManufacturerFromTable(partners[i]), ManufacturerFromTable(partners[j]));
        }
    }
    for (int32_t code : {14, 59, 61, 254, -1}) {
        EXPECT_EQ(ManufacturerFromTable(code), kUnknownManufacturer) << code;
    }
}

// Rows cover ranges of machine codes (75, 90 and 225 share row70). OEM 12 refines 280 to 292
// inside row293, but 295 under OEM 12 still gets the plain row name.
TEST(NameTables, ModelRowsSharingAndOemRefinements) {
    const std::optional<uint16_t> noProduct;
    const std::string row70 = ModelFromTable(75, 0, noProduct);
    const std::string row293 = ModelFromTable(295, 0, noProduct);
    const std::string oem12 = ModelFromTable(292, 12, noProduct);
    struct Case {
        int32_t machine;
        int32_t oem;
        std::string model;
    };
    const Case cases[] = {
        {90, 0, row70},      {225, 0, row70},     {295, 12, row293},   {290, 0, row293},
        {292, 5, row293},    {280, 12, oem12},    {290, 12, oem12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.machine) + "/" + std::to_string(c.oem));
        EXPECT_EQ(ModelFromTable(c.machine, c.oem, noProduct), c.model);
    }
    EXPECT_NE(oem12, row293);
    EXPECT_NE(ModelFromTable(280, 0, noProduct), oem12);
    EXPECT_NE(ModelFromTable(280, 0, noProduct), row293);
    // Neighbouring codes such as 80 and 81 can sit in different rows.
    EXPECT_NE(ModelFromTable(80, 0, noProduct), ModelFromTable(81, 0, noProduct));
    // Across 291 to 309, OEM 5 and 9 share a refinement, OEM 3 has its own, and OEM 12 gives the
    // same name as OEM 0.
    for (int32_t machine : {291, 300, 309}) {
        SCOPED_TRACE(machine);
        EXPECT_EQ(ModelFromTable(machine, 5, noProduct), ModelFromTable(machine, 9, noProduct));
        EXPECT_NE(ModelFromTable(machine, 3, noProduct), ModelFromTable(machine, 5, noProduct));
        EXPECT_NE(ModelFromTable(machine, 3, noProduct), ModelFromTable(machine, 0, noProduct));
        EXPECT_EQ(ModelFromTable(machine, 0, noProduct), ModelFromTable(machine, 12, noProduct));
    }
}

// Outside every row, the product code with a 0 appended becomes the model (312 becomes "3120").
// Some product codes, such as 450 and 1000, or no product code at all, give kUnknownModel.
TEST(NameTables, CodesOutsideEveryRowFallBackToTheProductCode) {
    struct Case {
        int32_t machine;
        std::optional<uint16_t> product;
        std::string model;
    };
    const Case cases[] = {
        {175, 312, "3120"}, {175, 450, kUnknownModel}, {5, 599, "5990"},  {45, 900, "9000"},
        {390, 300, "3000"}, {175, std::nullopt, kUnknownModel},           {175, 1000, kUnknownModel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        EXPECT_EQ(ModelFromTable(c.machine, 0, c.product), c.model);
    }
    // A code inside a row ignores the product code.
    EXPECT_NE(ModelFromTable(350, 0, uint16_t{312}), "3120");
}

// --- configuration and identification blocks --------------------------------

std::vector<uint8_t> configurationBlock(uint16_t machine, uint16_t product, uint8_t oem, const std::string& serial,
                                        size_t size = 88) {
    // The block is zero-filled. The machine code is little-endian at bytes 0 to 1, the product
    // code at 2 to 3, the OEM byte at 46 and the serial text from 64.
    std::vector<uint8_t> data(size, 0);
    // Writes past the requested size are dropped, so short blocks stay truncated at exactly size
    // bytes.
    auto put = [&data](size_t at, uint8_t v) {
        if (at < data.size()) data[at] = v;
    };
    put(0, static_cast<uint8_t>(machine));
    put(1, static_cast<uint8_t>(machine >> 8));
    put(2, static_cast<uint8_t>(product));
    put(3, static_cast<uint8_t>(product >> 8));
    put(46, oem);
    for (size_t i = 0; i < serial.size(); ++i) put(64 + i, static_cast<uint8_t>(serial[i]));
    return data;
}

class ConfigurationBlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Section "0" names only decade 350 and section "12" only decade 360, so every other code
        // must come from the tables.
        std::ofstream(productFile) << "[0]\n"
                                      "OEM=Maker From File\n"
                                      "350=File Model 350\n"
                                      "[12]\n"
                                      "OEM=Partner From File\n"
                                      "361=Partner Model 361\n";
    }
    DetectedUps apply(const std::vector<uint8_t>& block, const std::string& file) {
        DetectedUps record = DefaultDetectedUps();
        ApplyConfigurationBlock(block, file, record);
        return record;
    }
    platform::TempDir dir;
    std::string productFile = dir.file("OEMModel.ini");
};

// Manufacturer comes from the section of the folded OEM code. The model key is the first code of
// the machine code's decade present in that section, falling back to section "0": 355 finds "350",
// and 365 under OEM 12 finds "361".
TEST_F(ConfigurationBlockTest, NamesComeFromTheFileThenTheTables) {
    struct Case {
        uint16_t machine;
        uint8_t oem;
        std::string manufacturer;
        std::string model;
    };
    const Case cases[] = {
        {350, 0, "Maker From File", "File Model 350"},
        {350, 11, "Maker From File", "File Model 350"},  // 11 counts as 0
        {355, 255, "Maker From File", "File Model 350"}, // lower code of the decade
        {349, 0, "Maker From File", ModelFromTable(349, 0, std::nullopt)},  // another decade
        {365, 12, "Partner From File", "Partner Model 361"},
        {350, 12, "Partner From File", "File Model 350"},  // section "0" as the last resort
        {295, 12, "Partner From File", ModelFromTable(295, 12, std::nullopt)},
        {360, 3, ManufacturerFromTable(3), ModelFromTable(360, 3, std::nullopt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.machine) + "/" + std::to_string(c.oem));
        const DetectedUps record = apply(configurationBlock(c.machine, 0, c.oem, "SN-1"), productFile);
        EXPECT_EQ(record.UPSManufacturerName.str(), c.manufacturer);
        EXPECT_EQ(record.UPSModelDescription.str(), c.model);
        // The record keeps the raw OEM byte (11, 255), while the look-ups use the folded one.
        EXPECT_EQ(record.XCPOEMCode, c.oem);  // before folding
        EXPECT_EQ(record.XCPMachineCode, c.machine);
        EXPECT_EQ(record.UPSSerialNumber.str(), "SN-1");
    }
}

TEST_F(ConfigurationBlockTest, WithoutAFileTheTablesName) {
    // With no file, OEM 13 folds to the brand, 175 is in no row so product 312 gives "3120", and
    // the 20-character serial is cut to 16.
    const DetectedUps record = apply(configurationBlock(175, 312, 13, "ABCDEFGHIJKLMNOPQRST"), "");
    EXPECT_EQ(record.UPSManufacturerName.str(), kMakerBrandName);
    EXPECT_EQ(record.UPSModelDescription.str(), "3120");
    EXPECT_EQ(record.UPSSerialNumber.str(), "ABCDEFGHIJKLMNOP");  // 16 characters at most
}

// Each field is read only if the block reaches it. Two bytes give the machine code, byte 46 needs
// 47 bytes, and the serial needs bytes from 64.
TEST_F(ConfigurationBlockTest, ShortBlocksLeaveWhatTheyLackUnknown) {
    struct Case {
        size_t size;
        int32_t machine;
        int32_t oem;
        std::string model;
        std::string serial;
    };
    const Case cases[] = {
        {0, -1, -1, kUnknownModel, "UNKNOWN SERIAL NUMBER"},
        {1, -1, -1, kUnknownModel, "UNKNOWN SERIAL NUMBER"},
        {2, 350, -1, "File Model 350", "UNKNOWN SERIAL NUMBER"},  // file: section "0" without an OEM byte
        {46, 349, -1, kUnknownModel, "UNKNOWN SERIAL NUMBER"},    // the table needs the OEM byte
        {64, 349, 0, ModelFromTable(349, 0, std::nullopt), "UNKNOWN SERIAL NUMBER"},
        {66, 349, 0, ModelFromTable(349, 0, std::nullopt), "SE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Cases expecting no machine code still build the block with 350, to show the bytes were
        // present but not read.
        const DetectedUps record = apply(configurationBlock(c.machine < 0 ? 350 : c.machine, 0, 0, "SERIAL", c.size),
                                         productFile);
        EXPECT_EQ(record.XCPMachineCode, c.machine);
        EXPECT_EQ(record.XCPOEMCode, c.oem);
        EXPECT_EQ(record.UPSModelDescription.str(), c.model);
        EXPECT_EQ(record.UPSSerialNumber.str(), c.serial);
        // Without an OEM byte there is no manufacturer, even when section "0" of the file names
        // the model.
        EXPECT_EQ(record.UPSManufacturerName.str(), c.oem < 0 ? kUnknownManufacturer : "Maker From File");
    }
}

// The two bytes are written as hex text "major.minor" with a two-digit minor, and that text is
// read as a decimal number up to the first letter. For example, 0x1A, 0x05 gives "1A.05" and so
// 1.0, and 0x02, 0x1A gives "2.1A" and so 2.1.
TEST(FirmwareVersions, HexadecimalTextReadAsDecimal) {
    struct Case {
        uint8_t major;
        uint8_t minor;
        float value;
    };
    const Case cases[] = {
        {0x02, 0x14, 2.14f}, {0x01, 0x05, 1.05f}, {0x01, 0x20, 1.20f}, {0x00, 0x00, 0.0f},
        {0x02, 0xAB, 2.0f},  {0x02, 0x1A, 2.1f},  {0x1A, 0x05, 1.0f},  {0xFF, 0xFF, 0.0f},
        {0x10, 0x99, 10.99f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        EXPECT_FLOAT_EQ(FirmwareVersionValue(c.major, c.minor), c.value);
    }
}

// The first byte is the entry count, followed by pairs of minor then major. Only the first five
// entries map to the five fields, and unfilled fields stay -1.0.
TEST(FirmwareVersions, TheFirstFiveEntriesFillTheFields) {
    auto versionsOf = [](const std::vector<uint8_t>& block) {
        DetectedUps record = DefaultDetectedUps();
        ApplyFirmwareVersions(block, record);
        return std::vector<float>{record.UPSControlPanelVersion, record.UPSInverterVersion, record.UPSRectifierVersion,
                                  record.UPSNetworkInterfaceCardVersion, record.UPSDisplayControllerVersion};
    };
    // Entries: minor first, then major.
    const std::vector<uint8_t> seven{7, 0x01, 1, 0x02, 2, 0x03, 3, 0x04, 4, 0x05, 5, 0x06, 6, 0x07, 7};
    EXPECT_EQ(versionsOf(seven), (std::vector<float>{1.01f, 2.02f, 3.03f, 4.04f, 5.05f}));
    EXPECT_EQ(versionsOf({0, 0x01, 1}), (std::vector<float>(5, -1.0f)));
    EXPECT_EQ(versionsOf({}), (std::vector<float>(5, -1.0f)));
    // A count larger than the block: only whole entries count.
    EXPECT_EQ(versionsOf({3, 0x20, 1, 0x30}), (std::vector<float>{1.2f, -1.0f, -1.0f, -1.0f, -1.0f}));
}

// --- serial ports -----------------------------------------------------------

class SerialPortListTest : public ::testing::Test {
protected:
    // tty0, ttyS01 and ttyUSBx have devices but names the list rejects, and ttyS2 is a class entry
    // without a device.
    void SetUp() override {
        for (int k : {0, 1, 9}) ports.add("ttyS" + std::to_string(k));
        ports.add("ttyS2", false);  // no device: not a port
        ports.add("ttyUSB1");
        ports.add("ttyUSB0");
        ports.add("ttyACM0");
        ports.add("tty0");
        ports.add("ttyS01");
        ports.add("ttyUSBx");
    }
    FakeTtyClass ports;
};

// ttyS<n> becomes COM<n+1>. Other ports are numbered after the highest ttyS: here ttyACM0 comes
// before ttyUSB0 and ttyUSB1.
TEST_F(SerialPortListTest, StableComNames) {
    std::vector<SerialPortEntry> list;
    ASSERT_EQ(ListSerialPorts(ports.source(), list), 0);
    const std::string dev = ports.deviceRoot() + "/";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"COM1", dev + "ttyS0"},    {"COM2", dev + "ttyS1"},    {"COM10", dev + "ttyS9"},
        {"COM11", dev + "ttyACM0"}, {"COM12", dev + "ttyUSB0"}, {"COM13", dev + "ttyUSB1"},
    };
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].name, expected[i].first);
        EXPECT_EQ(list[i].devicePath, expected[i].second);
    }
}

TEST_F(SerialPortListTest, DevicesOnlyForListedPorts) {
    const comm::SerialPortSource source = ports.source();
    EXPECT_EQ(SerialDevicePathOf("COM10", source), ports.deviceRoot() + "/ttyS9");
    EXPECT_EQ(SerialDevicePathOf(ports.deviceRoot() + "/ttyUSB0", source), ports.deviceRoot() + "/ttyUSB0");
    // Only a listed COM name or the exact device path of a listed port resolves. Lower case, a
    // bare tty name, a ".." path and a port without a device all give "".
    const std::vector<std::string> others = {"COM3", "com1", "", "/etc/passwd", ports.deviceRoot() + "/ttyS2",
                                             ports.deviceRoot() + "/../dev/ttyS0", "ttyS0"};
    for (const std::string& name : others) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SerialDevicePathOf(name, source), "");
    }
    // If the class directory is missing there is no list, so even COM1 resolves to nothing.
    EXPECT_EQ(SerialDevicePathOf("COM1", {ports.classRoot() + "/missing", ports.deviceRoot()}), "");
}

TEST_F(SerialPortListTest, EnumerationInByteOrderFromAFirstName) {
    std::vector<SerialPortSlot> out(8);
    auto names = [&out](int32_t count) {
        std::vector<std::string> list;
        for (int32_t i = 0; i < count; ++i) list.emplace_back(out[static_cast<size_t>(i)].data());
        return list;
    };
    const comm::SerialPortSource source = ports.source();
    // Names are sorted by their bytes ("COM10" before "COM2"). Output starts at the given first
    // name and stops at the count, so "COM12" with count 2 yields two entries and "COM2" yields
    // only itself.
    EXPECT_EQ(names(EnumerateSerialPorts(out.data(), 8, nullptr, source)),
              (std::vector<std::string>{"COM1", "COM10", "COM11", "COM12", "COM13", "COM2"}));
    EXPECT_EQ(names(EnumerateSerialPorts(out.data(), 2, "COM12", source)),
              (std::vector<std::string>{"COM12", "COM13"}));
    EXPECT_EQ(names(EnumerateSerialPorts(out.data(), 8, "COM2", source)), (std::vector<std::string>{"COM2"}));
    EXPECT_EQ(EnumerateSerialPorts(out.data(), 8, "COM4", source), 0);
    EXPECT_EQ(EnumerateSerialPorts(out.data(), 8, "", source), 0);
    EXPECT_EQ(EnumerateSerialPorts(out.data(), 0, nullptr, source), 0);
    EXPECT_EQ(EnumerateSerialPorts(nullptr, 8, nullptr, source), 0);
    // An unreadable class root is an error (negative), unlike an unknown first name, which is
    // simply zero ports.
    EXPECT_LT(EnumerateSerialPorts(out.data(), 8, nullptr, {ports.classRoot() + "/missing", ""}), 0);
}

// --- probes that need no UPS -------------------------------------------------

TEST(DetectWithoutUps, GuardsReturnAtOnce) {
    platform::VirtualClock clock;
    XcpDiscoveryRecord result;
    // The null second pointer makes a count of 2 invalid as well.
    XcpDiscoveryRecord* results[] = {&result, nullptr};
    DetectedUps records[2] = {DefaultDetectedUps(), DefaultDetectedUps()};
    int32_t error = -5;
    EXPECT_EQ(DiscoverUps("", results, 0, XCP_TYPE_UDP, 0, "127.0.0.1", 0, &error, records, clock), 0);
    EXPECT_EQ(DiscoverUps("", nullptr, 1, XCP_TYPE_UDP, 0, "127.0.0.1", 0, &error, records, clock), 0);
    EXPECT_EQ(DiscoverUps("", results, 1, XCP_TYPE_UDP, 0, "127.0.0.1", 0, &error, nullptr, clock), 0);
    EXPECT_EQ(DiscoverUps("", results, 2, XCP_TYPE_UDP, 0, "127.0.0.1", 0, &error, records, clock), 0);
    // Every guard returns before touching the error code or the clock.
    EXPECT_EQ(error, -5);
    EXPECT_EQ(clock.sleptMs(), 0);
}

TEST(DetectWithoutUps, NetworkProbesWithoutTheirInputsKeepTheDefaults) {
    platform::VirtualClock clock;
    DetectedGolden netXcp;
    netXcp.connectionType = 1;
    netXcp.protocol = 4;
    DetectedGolden snmp;
    snmp.connectionType = 1;
    snmp.protocol = 3;
    // A missing address or community keeps only the connection type and protocol of the probe, and
    // nothing sleeps.
    EXPECT_TRUE(SameRecord(DetectNetXcpUps("", nullptr, "ABCDEF", clock), netXcp));
    EXPECT_TRUE(SameRecord(DetectSnmpUps("", nullptr, "public", nullptr, clock), snmp));
    EXPECT_TRUE(SameRecord(DetectSnmpUps("", "127.0.0.1", nullptr, "private", clock), snmp));
    EXPECT_EQ(clock.sleptMs(), 0);
}

TEST(DetectWithoutUps, SerialNamesOutsideThePortListAreNeverOpened) {
    FakeTtyClass ports;
    ports.add("ttyS0");
    platform::VirtualClock clock;
    DetectionHooks hooks;
    hooks.ports = ports.source();
    int opened = 0;
    // The opener counts attempts and hands back no line, so each attempt fails without a device.
    hooks.serialOpener = [&opened](const std::string&, uint32_t, platform::Clock&, std::string*) {
        ++opened;
        return std::unique_ptr<platform::SerialLine>();
    };
    // An empty name names no port: nothing is tried.
    DetectedGolden empty;
    empty.address = "";
    // The address stays empty, and the opener count proves no device was tried.
    EXPECT_TRUE(SameRecord(DetectSerialUps("", "", 8, clock, hooks), empty));
    EXPECT_EQ(opened, 0);
    const DetectedUps outside = DetectSerialUps("", "/etc/passwd", 8, clock, hooks);
    EXPECT_EQ(outside.UPSDetected, 0);
    EXPECT_EQ(opened, 0);
    // A listed port whose device cannot be opened: XCP, then UPScode II.
    const DetectedUps listed = DetectSerialUps("", "COM1", 8, clock, hooks);
    EXPECT_EQ(listed.UPSDetected, 0);
    // One listed port is tried at least twice, once by the XCP probe and once by the UPScode II
    // probe.
    EXPECT_GE(opened, 2);
}

}  // namespace
