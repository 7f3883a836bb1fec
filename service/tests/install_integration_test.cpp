// "cmake --install" lays out an install root, and the service runs from it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "program_test_helpers.h"

namespace {

using namespace service_test;
namespace fs = std::filesystem;

// Runs "cmake --install" of this build tree into prefix; its output on failure.
std::string installInto(const std::string& prefix) {
    platform::ProcessOptions options;
    options.pipeStdout = true;
    options.stderrToStdout = true;
    auto process = platform::ChildProcess::start({QV_CMAKE_COMMAND, "--install", QV_BUILD_DIR, "--prefix", prefix},
                                                 options);
    if (!process) {
        return "cmake did not start";
    }
    std::string output;
    std::string line;
    while (process->readLine(line, 60000)) {
        output += line + "\n";
    }
    int status = -1;
    if (!process->wait(60000, &status)) {
        return "cmake --install did not end within 60 s:\n" + output;
    }
    return status == 0 ? std::string() : "cmake --install failed (status " + std::to_string(status) + "):\n" + output;
}

TEST(InstallProgramTest, InstallRootHoldsEveryDeliverableAndTheServiceRunsFromIt) {
    TempInstallRoot root;
    // An empty folder: whatever the root holds afterwards, the install made.
    fs::remove_all(root.root());
    const std::string failure = installInto(root.root());
    ASSERT_TRUE(failure.empty()) << failure;

    for (const char* folder : {"Bin", "Config", "Log", "Flag", "Flags", "P3Data", "Help"}) {
        EXPECT_TRUE(fs::is_directory(root.path(folder))) << folder;
    }
    for (const char* folder : {"Config", "Log", "Flag", "Flags", "P3Data", "Help"}) {
        EXPECT_TRUE(fs::is_empty(root.path(folder))) << folder;
    }
    for (const char* file : {"Voltsentinel", "libcore.so", "libSysprobe.so", "libTLSMTPMail.so"}) {
        EXPECT_TRUE(fs::is_regular_file(root.path(std::string("Bin/") + file))) << file;
    }
    // Simulators and test programs stay in the build tree.
    EXPECT_FALSE(fs::exists(root.path("Bin/upssim")));

    // The installed program with an installation's settings, and a shutdown
    // stand-in in case anything asked for one.
    root.writeStandardConfig();
    InstallShutdownStandIn(root);
    RunningService service(root, {"/RUN"}, ProgramSource::AlreadyThere);
    ASSERT_TRUE(service.started());
    EXPECT_TRUE(service.waitUntilServing());
    EXPECT_EQ(service.stop(), 0);
    EXPECT_TRUE(service.endedCleanly());
}

}  // namespace
