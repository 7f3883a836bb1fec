// SNMP detection against a real agent (net-snmp's snmpd on loopback serving
// a simulated network card): the records of identified cards, and what a
// wrong read community leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "comm/detection/ups_detection.h"
#include "platform/clock.h"
#include "platform/install_root.h"
#include "platform/temp_dir.h"
#include "detected_ups_golden.h"
#include "snmp_peer.h"

using namespace comm;

namespace {

// Each test gets a fresh install tree under a temporary root, its own agent on loopback and a
// virtual clock, so no test sees another's product file or agent.
class SnmpDetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without snmpd the test fails instead of being skipped, so a missing agent cannot pass
        // unnoticed.
        if (!commtest::snmpdInstalled()) {
            FAIL() << "snmpd is not installed";
        }
        ASSERT_TRUE(platform::createInstallTree(root.path()));
    }

    // Runs against the fixture's own agent; the three-argument form takes another agent so a loop
    // can start a fresh one for each card.
    DetectedUps detect(const std::string& card, const char* readCommunity) { return detect(peer, card, readCommunity); }
    DetectedUps detect(commtest::SnmpPeer& agent, const std::string& card, const char* readCommunity) {
        std::string error;
        // The agent's start-up error text is attached to the failure message.
        EXPECT_TRUE(agent.start(card, "", &error)) << error;
        DetectionHooks hooks;
        // Detection goes to the port the agent actually bound, not a default SNMP port.
        hooks.networkPort = agent.port();
        // Only the read community varies between tests; the write community is always the peer's,
        // which is why a right read community also yields a writable record.
        return DetectSnmpUps(root.path(), "127.0.0.1", readCommunity, commtest::kWriteCommunity, clock, hooks);
    }

    platform::TempDir root;
    commtest::SnmpPeer peer;
    platform::VirtualClock clock{1700000000, 200};
};

TEST_F(SnmpDetectionTest, UpsMibCardFillsTheRecord) {
    // The OEM section "[80]" has no model key, so only the manufacturer comes from the file.
    std::ofstream(platform::InstallPaths(root.path()).bin() + "/OEMModel.ini") << "[80]\nOEM=Card Maker\n";
    const DetectedUps record = detect("upsmib", commtest::kReadCommunity);
    commtest::DetectedGolden golden;
    golden.detected = 1;
    golden.connectionType = 1;
    golden.protocol = 3;
    golden.address = "127.0.0.1";
    golden.portNumber = peer.port();
    golden.model = "Tessaline Family 350";
    golden.message = "SimUPS 3000";
    golden.manufacturer = "Card Maker";  // the card's OEM code 80 has a section of its own
    // The serial keeps the card's trailing blanks and is compared byte for byte.
    golden.serial = "SN1234567       ";
    // All five version fields are filled from the card, including a trailing 0.0.
    const float versions[] = {1.1f, 2.05f, 1.0f, 3.12f, 0.0f};
    std::copy(std::begin(versions), std::end(versions), golden.versions);
    golden.outputs = 2;
    golden.readValid = 1;
    golden.readCommunity = commtest::kReadCommunity;
    golden.writeValid = 1;
    golden.writeCommunity = commtest::kWriteCommunity;
    golden.oemCode = 80;
    golden.machineCode = 350;
    EXPECT_TRUE(commtest::SameRecord(record, golden));
}

TEST_F(SnmpDetectionTest, CardsOfTheOtherMibsAreIdentified) {
    struct Case {
        const char* card;
        int32_t machineCode;
    };
    for (const Case& c : {Case{"powernet", 470}, Case{"2947", 441}}) {
        SCOPED_TRACE(c.card);
        // A new agent for each card, stopped when the iteration's scope ends.
        commtest::SnmpPeer agent;
        const DetectedUps record = detect(agent, c.card, commtest::kReadCommunity);
        EXPECT_EQ(record.UPSDetected, 1);
        EXPECT_EQ(record.ConnectionType, 1);
        EXPECT_EQ(record.Protocol, 3);
        EXPECT_EQ(record.PortNumber, agent.port());
        EXPECT_EQ(record.GetCommunityStringValid, 1);
        EXPECT_EQ(record.SetCommunityStringValid, 1);
        EXPECT_EQ(record.XCPMachineCode, c.machineCode);
        EXPECT_NE(record.UPSSerialNumber.str(), "UNKNOWN SERIAL NUMBER");
    }
}

// A wrong read community still leaves the protocol and address filled in, while detection, read
// validity and the machine code keep their defaults.
TEST_F(SnmpDetectionTest, WrongReadCommunityFindsNothing) {
    const DetectedUps record = detect("powernet", "not-the-community");
    EXPECT_EQ(record.UPSDetected, 0);
    EXPECT_EQ(record.Protocol, 3);
    EXPECT_EQ(record.Address.str(), "127.0.0.1");
    EXPECT_EQ(record.GetCommunityStringValid, 0);
    EXPECT_EQ(record.XCPMachineCode, -1);
}

}  // namespace
