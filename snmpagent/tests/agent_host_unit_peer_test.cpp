// "cmake --install" of the agent's component lays out the host's systemd unit
// for the chosen install root, and systemd's own "systemd-analyze verify"
// accepts it. Nothing is enabled or started: the machine's systemd is not
// touched.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/temp_dir.h"
#include "snmp_peer_helpers.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAnalyze = "/usr/bin/systemd-analyze";

// The exit code of a program run to its end (bounded), -1 when it did not end.
int ExitCode(const agent_test::ToolResult& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AgentHostUnitPeerTest, TheInstalledUnitStartsTheHostAfterSnmpdAndSystemdAcceptsIt) {
    ASSERT_TRUE(fs::exists(kAnalyze)) << kAnalyze << " is missing (package systemd)";
    platform::TempDir dir;
    // A folder name with a space and a percent sign: both must reach systemd intact.
    const std::string root = dir.path() + "/Quorvex 100%";
    const auto install =
        agent_test::RunTool({QV_CMAKE_COMMAND, "--install", QV_BUILD_DIR, "--prefix", root, "--component", "snmpagent"},
                            60000);
    ASSERT_EQ(ExitCode(install), 0) << install.text();
    const std::string unit = root + "/Bin/quorvex-snmp-agent.service";
    ASSERT_TRUE(fs::exists(unit)) << install.text();
    EXPECT_TRUE(fs::exists(root + "/Bin/snmpd-quorvex-agent.conf"));
    EXPECT_TRUE(fs::exists(root + "/Bin/libVoltsentinelAgent.so"));

    const std::string text = ReadText(unit);
    for (const char* line : {"After=snmpd.service", "Restart=on-failure", "WantedBy=multi-user.target",
                             "ExecStart=\"", "/Quorvex 100%%/Bin/VoltsentinelAgentHost\""}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    const auto verified = agent_test::RunTool({kAnalyze, "verify", unit}, 60000);
    EXPECT_EQ(ExitCode(verified), 0) << verified.text();

    // Without the program verify refuses the unit: the check is real.
    fs::remove(root + "/Bin/VoltsentinelAgentHost");
    const auto refused = agent_test::RunTool({kAnalyze, "verify", unit}, 60000);
    EXPECT_NE(ExitCode(refused), 0) << refused.text();
}

}  // namespace
