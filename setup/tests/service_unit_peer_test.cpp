// The unit AddThisService writes where systemd runs, checked by systemd's own
// "systemd-analyze verify". systemctl is recorded, never run: the machine's
// systemd is not touched.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/install_root.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "setup/configure.h"
#include "setup/configure_state.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kAnalyze = "/usr/bin/systemd-analyze";

TEST(ServiceUnitPeerTest, SystemdAcceptsTheUnit) {
    ASSERT_TRUE(fs::exists(kAnalyze)) << kAnalyze << " is missing (package systemd)";
    platform::TempDir dir;
    // A folder name with a space and a percent sign: both must survive.
    const std::string root = dir.path() + "/Quorvex 100%";
    ASSERT_TRUE(platform::createInstallTree(root));
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const std::string program = root + "/Bin/Voltsentinel";
    std::ofstream(program) << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const std::string units = dir.path() + "/units";
    ASSERT_EQ(::mkdir(units.c_str(), 0755), 0);

    std::vector<std::string> commands;
    setup::ResetConfigure();
    setup::Configure().services = std::make_shared<platform::SystemdServiceControl>(
        units, [&](const std::vector<std::string>& argv) {
            std::string line;
            for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
            commands.push_back(line);
            return argv.size() > 1 && (argv[1] == "is-active" || argv[1] == "cat") ? 4 : 0;
        });
    SetPath(root.c_str());
    ASSERT_EQ(AddThisService(0, 0), 0);
    const std::string unit = units + "/quorvex-vn.service";
    ASSERT_TRUE(fs::exists(unit));
    EXPECT_EQ(commands, (std::vector<std::string>{"systemctl daemon-reload", "systemctl enable quorvex-vn.service"}));

    platform::ProcessOptions options;
    options.pipeStdout = true;
    options.stderrToStdout = true;
    auto analyze = platform::ChildProcess::start({kAnalyze, "verify", unit}, options);
    ASSERT_TRUE(analyze);
    std::string output, line;
    while (analyze->readLine(line, 30000)) output += line + "\n";
    int status = -1;
    ASSERT_TRUE(analyze->wait(30000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    // A unit whose program is gone is what verify refuses: the check is real.
    fs::remove(program);
    auto refused = platform::ChildProcess::start({kAnalyze, "verify", unit}, options);
    ASSERT_TRUE(refused);
    while (refused->readLine(line, 30000)) {
    }
    ASSERT_TRUE(refused->wait(30000, &status));
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    setup::ResetConfigure();
}

}  // namespace
