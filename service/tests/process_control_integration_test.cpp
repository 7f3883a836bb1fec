/*
 * Runs real processes to check that programs start detached with their arguments passed as given,
 * with no shell between, and that they can be ended by exact name, optionally only within one
 * folder. The SNMP test checks renaming of the agent library and that the restart callback runs.
 */
#include "service/base/process_control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "service_test_helpers.h"

namespace {

namespace fs = std::filesystem;

// Polls up to 100 times, 50 ms apart (about five seconds), and returns true as soon as done holds.
bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 100; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A program with a name no other process has, so that ending it by name
// touches nothing else on the machine.
class ProcessControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id makes the name unique to this test run.
        name_ = "qvsleeper" + std::to_string(::getpid());
        program_ = root_.path("Bin/" + name_);
        fs::copy_file("/bin/sleep", program_);
    }
    // Ends any sleeper left over, so that a failed test does not leave it running for its 30
    // seconds.
    void TearDown() override { service::KillProcessByName(name_); }

    service_test::TempInstallRoot root_;
    std::string name_;
    std::string program_;
};

TEST_F(ProcessControlTest, StartsDetachedAndEndsByExactName) {
    EXPECT_FALSE(service::KillProcessByName(name_));
    ASSERT_TRUE(service::RunProgram(program_, {"30"}));
    // The case of the name matters.
    std::string upper = name_;
    upper[0] = 'Q';
    EXPECT_FALSE(service::KillProcessByName(upper));
    // First wait until a kill finds the process, which may not be visible yet; then until a kill
    // finds nothing, meaning it has ended.
    EXPECT_TRUE(waitFor([&] { return service::KillProcessByName(name_); }));
    EXPECT_TRUE(waitFor([&] { return !service::KillProcessByName(name_); }));
}

TEST_F(ProcessControlTest, AFolderLeavesAnotherInstallationsProgramAlone) {
    service_test::TempInstallRoot other;
    ASSERT_TRUE(service::RunProgram(program_, {"30"}));
    // With a folder, only a program started from that folder matches, so a missing folder or
    // another root's Bin ends nothing.
    EXPECT_FALSE(service::KillProcessByName(name_, "/nonexistent"));
    EXPECT_FALSE(service::KillProcessByName(name_, other.path("Bin")));
    EXPECT_TRUE(waitFor([&] { return service::KillProcessByName(name_, root_.path("Bin")); }));
}

TEST_F(ProcessControlTest, ArgumentsReachTheProgramUnchanged) {
    const std::string spaced = root_.path("a b");
    // If this name went through a shell, "$(echo nope)" would create a file named "nope", which
    // the check below rules out.
    const std::string shellish = root_.path("$(echo nope);*");
    ASSERT_TRUE(service::RunProgram("/usr/bin/touch", {spaced, shellish}));
    EXPECT_TRUE(waitFor([&] { return fs::exists(spaced) && fs::exists(shellish); }));
    EXPECT_FALSE(fs::exists(root_.path("nope")));
    EXPECT_FALSE(service::RunProgram(root_.path("Bin/missing"), {}));
}

TEST(SnmpAgentSwitchTest, RenamesAsAskedAndAlwaysRestarts) {
    service_test::TempInstallRoot root;
    int restarts = 0;
    const auto restart = [&restarts] { ++restarts; };
    const std::string bin = root.path("Bin");
    root.writeText(std::string("Bin/") + service::kSnmpAgentLibrary + ".dlx", "agent");
    // Enabling renames the ".dlx" file to the plain library name. The restart runs on every call,
    // even when nothing was renamed, which makes two restarts here.
    service::EnableSnmpAgent(bin, true, restart);
    EXPECT_TRUE(root.exists(std::string("Bin/") + service::kSnmpAgentLibrary));
    service::EnableSnmpAgent(bin, true, restart);  // already enabled: renames nothing
    EXPECT_EQ(restarts, 2);
    service::EnableSnmpAgent(bin, false, restart);
    EXPECT_TRUE(root.exists(std::string("Bin/") + service::kSnmpAgentLibrary + ".dlx"));
    EXPECT_FALSE(root.exists(std::string("Bin/") + service::kSnmpAgentLibrary));
}

}  // namespace
