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

#include "platform/process.h"
#include "platform/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAnalyze = "/usr/bin/systemd-analyze";

// Runs a program to its end (bounded); its exit status and output.
int Run(const std::vector<std::string>& argv, std::string& output) {
    platform::ProcessOptions options;
    options.pipeStdout = true;
    options.stderrToStdout = true;
    auto process = platform::ChildProcess::start(argv, options);
    if (!process) return -1;
    std::string line;
    while (process->readLine(line, 60000)) output += line + "\n";
    int status = -1;
    if (!process->wait(60000, &status)) {
        process->terminate(3000);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AgentHostUnitPeerTest, TheInstalledUnitStartsTheHostAfterSnmpdAndSystemdAcceptsIt) {
    ASSERT_TRUE(fs::exists(kAnalyze)) << kAnalyze << " is missing (package systemd)";
    platform::TempDir dir;
    // A folder name with a space and a percent sign: both must reach systemd intact.
    const std::string root = dir.path() + "/Quorvex 100%";
    std::string output;
    ASSERT_EQ(Run({QV_CMAKE_COMMAND, "--install", QV_BUILD_DIR, "--prefix", root, "--component", "snmpagent"}, output),
              0)
        << output;
    const std::string unit = root + "/Bin/quorvex-snmp-agent.service";
    ASSERT_TRUE(fs::exists(unit)) << output;
    EXPECT_TRUE(fs::exists(root + "/Bin/snmpd-quorvex-agent.conf"));
    EXPECT_TRUE(fs::exists(root + "/Bin/libVoltsentinelAgent.so"));

    const std::string text = ReadText(unit);
    for (const char* line : {"After=snmpd.service", "Restart=on-failure", "WantedBy=multi-user.target",
                             "ExecStart=\"", "/Quorvex 100%%/Bin/VoltsentinelAgentHost\""}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    output.clear();
    EXPECT_EQ(Run({kAnalyze, "verify", unit}, output), 0) << output;

    // Without the program verify refuses the unit: the check is real.
    fs::remove(root + "/Bin/VoltsentinelAgentHost");
    output.clear();
    EXPECT_NE(Run({kAnalyze, "verify", unit}, output), 0) << output;
}

}  // namespace
