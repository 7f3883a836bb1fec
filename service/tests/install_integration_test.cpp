// "cmake --install" lays out an install root, and the service runs from it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_test_helpers.h"

namespace {

using namespace service_test;
namespace fs = std::filesystem;

TEST(InstallProgramTest, InstallRootHoldsEveryDeliverableAndTheServiceRunsFromIt) {
    TempInstallRoot root;
    // An empty folder: whatever the root holds afterwards, the install made.
    fs::remove_all(root.root());
    const std::string failure = InstallBuildTree(root.root());
    ASSERT_TRUE(failure.empty()) << failure;

    for (const char* folder : {"Bin", "Config", "Log", "Flag", "Flags", "P3Data", "Help"}) {
        EXPECT_TRUE(fs::is_directory(root.path(folder))) << folder;
    }
    for (const char* folder : {"Log", "Flag", "Flags", "P3Data", "Help"}) {
        EXPECT_TRUE(fs::is_empty(root.path(folder))) << folder;
    }
    // No settings: an installer writes those. Only the console's model
    // catalogue, which is data, comes with the programs.
    std::vector<std::string> config;
    for (const auto& entry : fs::directory_iterator(root.path("Config"))) config.push_back(entry.path().filename());
    EXPECT_EQ(config, std::vector<std::string>{"upslist.ups"});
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
