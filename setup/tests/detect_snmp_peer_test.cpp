// The SNMP detection export against a real agent (net-snmp's snmpd on
// loopback serving a simulated network card).

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/install_root.h"
#include "platform/temp_dir.h"
#include "setup/detect.h"
#include "snmp_peer.h"

namespace {

// Needs a real snmpd; the test fails instead of skipping when it is absent.
TEST(DetectSnmpExportTest, CardIsFoundAndKeptForTheGetters) {
    ASSERT_TRUE(commtest::snmpdInstalled()) << "snmpd is not installed";
    platform::TempDir root;
    ASSERT_TRUE(platform::createInstallTree(root.path()));
    // Detection is given this virtual clock instead of the real one.
    platform::VirtualClock clock{1700000000, 200};
    commtest::SnmpPeer agent;
    std::string error;
    // The agent serves the upsmib card; on failure, error holds the reason and is printed with the
    // assertion.
    ASSERT_TRUE(agent.start("upsmib", "", &error)) << error;
    setup::ResetDetect();
    setup::Detect().installRoot = root.path();
    setup::Detect().clock = &clock;
    // snmpd listens on the agent's own port, so detection is pointed at it through the hook.
    setup::Detect().hooks.networkPort = agent.port();

    ASSERT_EQ(SimpleDetectSNMPUPS_DLL("127.0.0.1", commtest::kReadCommunity, commtest::kWriteCommunity), 1);
    EXPECT_EQ(GetConnectionType_DLL(), 1);
    // Connection 1 and protocol 3 are Network and SNMP in the detect name table.
    EXPECT_EQ(GetProtocol_DLL(), 3);
    EXPECT_STREQ(GetAddress_DLL(), "127.0.0.1");
    EXPECT_EQ(GetPortNumber_DLL(), agent.port());
    // The description, machine code and output count are values that the simulated card serves.
    EXPECT_STREQ(GetUPSDescriptiveMessage_DLL(), "SimUPS 3000");
    EXPECT_EQ(GetReadCommunityStringValid_DLL(), 1);
    EXPECT_STREQ(GetReadCommunityString_DLL(), commtest::kReadCommunity);
    EXPECT_EQ(GetWriteCommunityStringValid_DLL(), 1);
    EXPECT_STREQ(GetWriteCommunityString_DLL(), commtest::kWriteCommunity);
    EXPECT_EQ(GetXCPMachineCode_DLL(), 350);
    EXPECT_EQ(GetNumberOutputs_DLL(), 2);

    // A wrong read community finds nothing.
    EXPECT_EQ(SimpleDetectSNMPUPS_DLL("127.0.0.1", "wrong-community", commtest::kWriteCommunity), 0);
    // Resets last so the detected record does not outlive the test.
    setup::ResetDetect();
}

}  // namespace
