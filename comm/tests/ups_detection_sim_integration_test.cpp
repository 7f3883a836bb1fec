// Detection against the simulator program: an XCP UPS and a UPScode II UPS
// on ptys reached through a port list of the test's own, and a network card
// over UDP on loopback. Each detected record is compared byte for byte with
// one written out at the wire offsets.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/detection/ups_detection.h"
#include "detected_ups_golden.h"
#include "fake_tty_class.h"
#include "platform/install_root.h"
#include "platform/temp_dir.h"
#include "upssim_process.h"

using namespace comm;
using commtest::DetectedGolden;
using commtest::FakeTtyClass;
using commtest::SameRecord;
using commtest::UpssimProcess;

namespace {

constexpr const char* kSimSerial = "SIM0000001";
constexpr const char* kSimModel = "Sim 1500";
// The simulator's one version entry is major 1, minor 0x20, sent minor
// first: read as "1.20".
constexpr float kSimFirmware = 1.2f;

// Virtual time, except that the pause before the UPScode II probe also
// passes in real time: the simulated UPS drops half-received frames only
// after a second of silence on its line, as a real one does.
class FallbackPauseClock : public commtest::PacedClock {
public:
    void sleepMs(int64_t ms) override {
        PacedClock::sleepMs(ms);
        if (ms >= kFallbackPauseMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kRealPauseMs));
        }
    }

private:
    static constexpr int64_t kFallbackPauseMs = 1500;
    static constexpr int64_t kRealPauseMs = 1200;
};

class DetectionSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UpssimProcess::built()) {
            FAIL() << "the simulator is not built: " << UpssimProcess::program();
        }
        ASSERT_TRUE(platform::createInstallTree(root.path()));
        hooks.ports = ports.source();
    }

    // A simulator on a pty, listed as tty name.
    std::unique_ptr<UpssimProcess> startOnPort(const std::string& tty, const std::vector<std::string>& options) {
        auto sim = std::make_unique<UpssimProcess>(options);
        EXPECT_TRUE(sim->ready());
        EXPECT_EQ(sim->kind(), "PTY");
        ports.add(tty, true, sim->where());
        return sim;
    }

    void writeProductFile(const std::string& text) {
        std::ofstream(platform::InstallPaths(root.path()).bin() + "/OEMModel.ini") << text;
    }

    // The XCP simulator as the serial probes find it.
    DetectedGolden serialXcpGolden(const std::string& port, uint32_t number) const {
        DetectedGolden golden;
        golden.detected = 1;
        golden.connectionType = 2;
        golden.protocol = 1;
        golden.address = port;
        golden.portNumber = number;
        golden.message = kSimModel;
        golden.serial = kSimSerial;
        golden.versions[0] = kSimFirmware;
        golden.readValid = 1;
        golden.baud = 9600;
        golden.oemCode = 0;
        return golden;
    }

    platform::TempDir root;
    FakeTtyClass ports;
    DetectionHooks hooks;
    FallbackPauseClock clock;
};

TEST_F(DetectionSimTest, SerialXcpUpsFillsTheRecord) {
    writeProductFile("[0]\nOEM = Maker From File\n350=File Family 350\n");
    auto sim = startOnPort("ttyS11", {"--segments", "3", "--model-code", "352"});
    const DetectedUps record = DetectSerialUps(root.path(), "COM12", 1, clock, hooks);
    DetectedGolden golden = serialXcpGolden("COM12", 12);
    golden.model = "File Family 350";  // the decade's first code in the file
    golden.manufacturer = "Maker From File";
    golden.outputs = 3;
    golden.machineCode = 352;
    EXPECT_TRUE(SameRecord(record, golden));
}

TEST_F(DetectionSimTest, ScanTriesThePortsInOrderAndUsesTheTables) {
    ports.add("ttyS0", true, root.file("no-such-device"));
    auto sim = startOnPort("ttyS1", {"--model-code", "175"});
    const DetectedUps record = DetectSerialUps(root.path(), nullptr, 8, clock, hooks);
    DetectedGolden golden = serialXcpGolden("COM2", 2);
    golden.model = "UNKNOWN UPS MODEL";  // 175 is in no row; the simulator's product code is no model
    golden.manufacturer = "Tessaline";
    golden.outputs = 2;
    golden.machineCode = 175;
    EXPECT_TRUE(SameRecord(record, golden));
    // COM1 could not be opened: the UPScode II probe waited before trying it.
    EXPECT_GE(clock.sleptMs(), 1500);
}

TEST_F(DetectionSimTest, UpsCodeUpsIsFoundWhenXcpIsNotAnswered) {
    auto sim = startOnPort("ttyS2", {"--protocol", "upscode", "--baud", "1200", "--segments", "4"});
    const DetectedUps record = DetectSerialUps(root.path(), "COM3", 1, clock, hooks);
    DetectedGolden golden;
    golden.detected = 1;
    golden.connectionType = 2;
    golden.protocol = 2;
    golden.address = "COM3";
    golden.portNumber = 3;
    golden.serial = kSimSerial;
    golden.outputs = 4;
    golden.readValid = 1;
    golden.baud = 1200;
    EXPECT_TRUE(SameRecord(record, golden));
    EXPECT_TRUE(sim->waitForLog("RX UPCL"));
    EXPECT_TRUE(sim->waitForLog("RX UPSN 0"));
}

TEST_F(DetectionSimTest, SilentPortIsNotDetected) {
    auto sim = startOnPort("ttyS0", {});
    ASSERT_TRUE(sim->control("silent on"));
    const DetectedUps record = DetectSerialUps(root.path(), "COM1", 1, clock, hooks);
    EXPECT_EQ(record.UPSDetected, 0);
    EXPECT_EQ(record.Address.str(), "COM1");
    EXPECT_EQ(record.XCPMachineCode, -1);
}

class NetXcpDetectionTest : public DetectionSimTest {
protected:
    void SetUp() override {
        DetectionSimTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        card = std::make_unique<UpssimProcess>(
            std::vector<std::string>{"--protocol", "xcp-udp", "--listen", "127.0.0.2:0", "--card-code", "QV7010"});
        ASSERT_TRUE(card->ready());
        hooks.networkPort = card->port();
    }

    DetectedGolden cardGolden(const std::string& code) const {
        DetectedGolden golden;
        golden.detected = 1;
        golden.connectionType = 1;
        golden.protocol = 4;
        golden.address = "127.0.0.2";
        golden.portNumber = card->port();
        golden.model = "Tessaline Family 350";
        golden.message = kSimModel;
        golden.manufacturer = "Tessaline";
        golden.serial = kSimSerial;
        golden.versions[0] = kSimFirmware;
        golden.outputs = 2;
        golden.readValid = 1;
        golden.readCommunity = code;
        golden.writeCommunity = code;
        golden.oemCode = 0;
        golden.machineCode = 350;
        return golden;
    }

    std::unique_ptr<UpssimProcess> card;
};

TEST_F(NetXcpDetectionTest, CardWithItsCodeIsDetectedAndWritable) {
    const DetectedUps record = DetectNetXcpUps(root.path(), "127.0.0.2", "QV7010", clock, hooks);
    DetectedGolden golden = cardGolden("QV7010");
    golden.writeValid = 1;
    EXPECT_TRUE(SameRecord(record, golden));
}

TEST_F(NetXcpDetectionTest, WrongCodeReadsButDoesNotWrite) {
    const DetectedUps record = DetectNetXcpUps(root.path(), "127.0.0.2", "QV0000", clock, hooks);
    EXPECT_TRUE(SameRecord(record, cardGolden("QV0000")));
}

TEST_F(NetXcpDetectionTest, CodeOfAnotherLengthSendsNothing) {
    DetectedGolden defaults;
    defaults.connectionType = 1;
    defaults.protocol = 4;
    for (const char* code : {"QV701", "QV70100", ""}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(SameRecord(DetectNetXcpUps(root.path(), "127.0.0.2", code, clock, hooks), defaults));
    }
    EXPECT_EQ(card->countLog("RX"), 0u);
}

}  // namespace

namespace {

// Two cards answer one discovery; the second refuses its configuration
// block, so it is counted and described but not identified.
TEST(NetXcpDiscovery, DiscoveredCardsCountEvenWhenNotIdentified) {
    if (!UpssimProcess::built()) {
        FAIL() << "the simulator is not built: " << UpssimProcess::program();
    }
    UpssimProcess first({"--protocol", "xcp-udp", "--listen", "127.0.0.2:0", "--model", "Card Two"});
    ASSERT_TRUE(first.ready());
    const std::string port = std::to_string(first.port());
    UpssimProcess second({"--protocol", "xcp-udp", "--listen", "127.0.0.3:" + port, "--model", "Card Three"});
    ASSERT_TRUE(second.ready());
    ASSERT_TRUE(second.control("refuse 36"));

    platform::TempDir root;
    platform::VirtualClock clock{1700000000, 200};
    XcpDiscoveryRecord results[3];
    XcpDiscoveryRecord* pointers[] = {&results[0], &results[1], &results[2]};
    DetectedUps records[3] = {DefaultDetectedUps(), DefaultDetectedUps(), DefaultDetectedUps()};
    records[0].GetCommunityString.assign("");
    int32_t error = -1;
    ASSERT_EQ(DiscoverUps(root.path(), pointers, 3, XCP_TYPE_UDP, first.port(), "127.255.255.255", 0, &error, records,
                          clock),
              2);
    std::sort(records, records + 2,
              [](const DetectedUps& a, const DetectedUps& b) { return a.UPSDetected > b.UPSDetected; });
    const char* const messages[] = {"Card Two", "Card Three"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(messages[i]);
        EXPECT_EQ(records[i].UPSDetected, i == 0 ? 1 : 0);
        EXPECT_EQ(records[i].ConnectionType, 1);
        EXPECT_EQ(records[i].Protocol, 4);
        EXPECT_EQ(records[i].PortNumber, first.port());
        EXPECT_EQ(records[i].UPSDescriptiveMessage.str(), messages[i]);
        EXPECT_NE(records[i].Address.str(), "UNSPECIFIED");
        EXPECT_EQ(records[i].XCPMachineCode, i == 0 ? 350 : -1);
    }
    EXPECT_TRUE(SameRecord(records[2], DetectedGolden{}));
}

}  // namespace
