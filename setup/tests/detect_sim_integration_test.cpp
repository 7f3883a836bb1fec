// The detect library's exports against the simulator: an XCP UPS on a pty
// found through the serial port list, and a network card over UDP; the
// Simple forms keep their record for the getters.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_tty_class.h"
#include "platform/install_root.h"
#include "platform/temp_dir.h"
#include "setup/detect.h"
#include "upssim_process.h"

namespace {

using commtest::UpssimProcess;

// Serial number the simulator reports; both the serial and the network tests expect
// GetUPSSerialNumber_DLL to return it.
constexpr const char* kSimSerial = "SIM0000001";

// Gives each test a fresh global detect state that points at a temporary install tree, a paced
// clock and a fake list of serial ports.
class DetectExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fails early when the simulator binary is missing, so that case is not reported as a
        // failed detection.
        ASSERT_TRUE(UpssimProcess::built()) << "the simulator is not built: " << UpssimProcess::program();
        ASSERT_TRUE(platform::createInstallTree(root.path()));
        // The detect state is global, so it is reset before its fields are set and reset again in
        // TearDown; otherwise one test's record could reach the next.
        setup::ResetDetect();
        setup::Detect().installRoot = root.path();
        setup::Detect().clock = &clock;
        // Port enumeration reads the fake tty list instead of the machine's own serial ports.
        setup::Detect().hooks.ports = ports.source();
    }
    void TearDown() override { setup::ResetDetect(); }

    commtest::PacedClock clock;
    commtest::FakeTtyClass ports;
    platform::TempDir root;
};

TEST_F(DetectExportsTest, SerialUpsOnAPtyIsFoundAndKept) {
    UpssimProcess sim({"--protocol", "xcp"});
    ASSERT_TRUE(sim.ready());
    // Only ttyS0 is wired to the simulator's pty; ttyS2 is listed but has nothing behind it.
    ports.add("ttyS0", true, sim.where());
    ports.add("ttyS2");

    EXPECT_EQ(SimpleEnumerateSerialPorts_DLL(), 2);
    // Ports come back under COM names, comma-joined: ttyS0 and ttyS2 are expected as COM1 and
    // COM3.
    EXPECT_STREQ(GetEnumerateSerialPortList_DLL(), "COM1,COM3");

    ASSERT_EQ(SimpleDetectSerialUPS_DLL("COM1", 0), 1);
    // By the table in CodesAndTheirNames, connection 2 is Serial and protocol 1 is XCP.
    EXPECT_EQ(GetConnectionType_DLL(), 2);
    EXPECT_EQ(GetProtocol_DLL(), 1);
    EXPECT_STREQ(GetAddress_DLL(), "COM1");
    EXPECT_STREQ(GetUPSSerialNumber_DLL(), kSimSerial);
    EXPECT_GT(GetBaud_DLL(), 0u);

    // The record by value is the one the getters read.
    const comm::DetectedUps record = DetectSerialUPS_DLL("COM1", 0);
    EXPECT_EQ(record.UPSDetected, 1);
    EXPECT_EQ(record.UPSSerialNumber.str(), kSimSerial);
    const std::string printed = setup::FormatDetectedUps(record, "COM1");
    // The first five printed fields are matched as one block, so their order and tab layout are
    // part of the expectation.
    EXPECT_NE(printed.find("DetectedUPSType results - COM1\nUPSDetected:\t\t\tTRUE\n"
                           "ConnectionType:\t\t\tSerial\nProtocol:\t\t\tXCP\nAddress:\t\t\tCOM1\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("UPSSerialNumber:\t\t\"SIM0000001\"\n"), std::string::npos);

    // Nothing on the other port: the defaulted record, and the getters read it.
    const comm::DetectedUps nothing = DetectSerialUPS_DLL("COM3", 0);
    EXPECT_EQ(nothing.UPSDetected, 0);
    // The Simple form on the empty port returns 0, and the getters after it must match the
    // defaulted record that the by-value call returned, field by field.
    EXPECT_EQ(SimpleDetectSerialUPS_DLL("COM3", 0), 0);
    EXPECT_EQ(GetProtocol_DLL(), static_cast<int8_t>(nothing.Protocol));
    EXPECT_STREQ(GetAddress_DLL(), nothing.Address.str().c_str());
    EXPECT_STREQ(GetUPSSerialNumber_DLL(), nothing.UPSSerialNumber.str().c_str());
}

TEST_F(DetectExportsTest, NetworkCardIsFoundByItsCode) {
    UpssimProcess card({"--protocol", "xcp-udp", "--listen", "127.0.0.2:0", "--card-code", "QV7010"});
    ASSERT_TRUE(card.ready());
    // The card listens on an ephemeral port (":0"), so detection is told that port through the
    // hook, and GetPortNumber_DLL is expected to echo it.
    setup::Detect().hooks.networkPort = card.port();
    ASSERT_EQ(SimpleDetectNetXCPUPS_DLL("127.0.0.2", "QV7010"), 1);
    EXPECT_EQ(GetConnectionType_DLL(), 1);
    // Connection 1 and protocol 4 are Network and NetXCP in the name table below.
    EXPECT_EQ(GetProtocol_DLL(), 4);
    EXPECT_STREQ(GetAddress_DLL(), "127.0.0.2");
    EXPECT_EQ(GetPortNumber_DLL(), card.port());
    EXPECT_STREQ(GetUPSSerialNumber_DLL(), kSimSerial);
    EXPECT_EQ(GetReadCommunityStringValid_DLL(), 1);
    EXPECT_EQ(GetWriteCommunityStringValid_DLL(), 1);
    // The card code passed to the detect call comes back as the write community string.
    EXPECT_STREQ(GetWriteCommunityString_DLL(), "QV7010");
}

TEST(DetectNamesTest, CodesAndTheirNames) {
    struct Case {
        int32_t code;
        const char* connection;
        const char* protocol;
    };
    // Codes outside each table map to Unknown: 4 has a protocol name but no connection name, and 5
    // has neither.
    const Case cases[] = {
        {0, "Unknown", "Unknown"},   {1, "Network", "XCP"}, {2, "Serial", "UPSCODEII"},
        {3, "USB", "SNMP"},          {4, "Unknown", "NetXCP"}, {5, "Unknown", "Unknown"},
        {0x102, "Serial", "UPSCODEII"},  // only the low byte counts
    };
    // For 0x102 only the low byte 0x02 is used, so it names the same as code 2: Serial and
    // UPSCODEII.
    for (const auto& c : cases) {
        EXPECT_STREQ(ConnectionToString_DLL(c.code), c.connection) << c.code;
        EXPECT_STREQ(ProtocolToString_DLL(c.code), c.protocol) << c.code;
    }
}

// There is no fixture here, so the test resets the global detect state itself, both before and
// after.
TEST(DetectNamesTest, NoPortsGiveAnEmptyList) {
    commtest::FakeTtyClass none;
    setup::ResetDetect();
    setup::Detect().hooks.ports = none.source();
    EXPECT_EQ(SimpleEnumerateSerialPorts_DLL(), 0);
    EXPECT_STREQ(GetEnumerateSerialPortList_DLL(), "");
    // Getters before any detection read a zeroed record.
    EXPECT_EQ(GetProtocol_DLL(), 0);
    EXPECT_STREQ(GetAddress_DLL(), "");
    setup::ResetDetect();
}

}  // namespace
