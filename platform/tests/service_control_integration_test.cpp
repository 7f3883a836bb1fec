// Our own service back end with real processes: a daemon started in its own
// session, found again through its pid file, stopped with its process group.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/service_control.h"
#include "platform/temp_dir.h"

namespace {

// Polls /proc/<pid>/stat every 50 ms until the deadline passes, and returns true as soon as the
// file cannot be read. For example, a 5000 ms timeout allows about 100 looks before it gives up
// with false.
bool processGone(pid_t pid, int64_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!stat || !std::getline(stat, text)) return true;
        // The state letter comes one space after the last ')', because the command name in
        // parentheses may itself hold spaces or ')'. In "42 (sleep) Z ..." it sits at close + 2. A
        // zombie has exited even though nobody has reaped it, so it counts as gone.
        const size_t close = text.rfind(')');
        if (close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class OwnBackEndTest : public ::testing::Test {
protected:
    // Ignores every result and passes no error text, so a name that was never installed in this
    // test does not fail the teardown.
    void TearDown() override {
        // Nothing this test started outlives it.
        for (const char* name : {"sleeper", "stubborn", "first", "second"}) control.stop(name, 2000, nullptr);
    }
    // The working folder is the fixture's temporary folder, so no test's daemon runs in a folder
    // shared with another test.
    platform::ServiceDefinition definition(const std::string& name, std::vector<std::string> argv) {
        platform::ServiceDefinition d;
        d.name = name;
        d.description = "test " + name;
        d.argv = std::move(argv);
        d.workingDirectory = folder.path();
        return d;
    }
    // folder must stay declared before control, because members are built in declaration order and
    // control's folder is derived from folder.path().
    platform::TempDir folder;
    // Folders that do not exist yet are made.
    platform::OwnServiceControl control{folder.path() + "/var/lib/services"};
};

// Walks the whole life cycle. The service is NotInstalled, then Stopped after install, Running
// after start, Stopped after stop, and NotInstalled again after remove.
TEST_F(OwnBackEndTest, StartsQueriesAndStopsADaemon) {
    EXPECT_EQ(control.state("sleeper"), platform::ServiceState::NotInstalled);
    std::string error;
    ASSERT_TRUE(control.install(definition("sleeper", {"/bin/sleep", "60"}), &error)) << error;
    EXPECT_EQ(control.state("sleeper"), platform::ServiceState::Stopped);
    ASSERT_TRUE(control.start("sleeper", &error)) << error;
    EXPECT_EQ(control.state("sleeper"), platform::ServiceState::Running);
    const pid_t pid = control.runningPid("sleeper");
    ASSERT_GT(pid, 0);
    // A daemon in a session of its own, not our child.
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_NE(::getppid(), pid);
    // Started twice, it runs once.
    ASSERT_TRUE(control.start("sleeper", &error));
    EXPECT_EQ(control.runningPid("sleeper"), pid);

    ASSERT_TRUE(control.stop("sleeper", 5000, &error)) << error;
    // A successful stop is not taken as proof on its own; the pid is watched in /proc until it has
    // exited.
    EXPECT_TRUE(processGone(pid, 5000));
    EXPECT_EQ(control.state("sleeper"), platform::ServiceState::Stopped);
    ASSERT_TRUE(control.remove("sleeper", &error));
    EXPECT_EQ(control.state("sleeper"), platform::ServiceState::NotInstalled);
}

// The shell ignores SIGTERM, so the 500 ms wait runs out. stop still returns true and reports the
// escalation through the error text.
TEST_F(OwnBackEndTest, ADaemonThatIgnoresTheStopIsKilledInTime) {
    std::string error;
    ASSERT_TRUE(control.install(definition("stubborn", {"/bin/sh", "-c", "trap '' TERM; while :; do sleep 1; done"}),
                                &error));
    ASSERT_TRUE(control.start("stubborn", &error)) << error;
    const pid_t pid = control.runningPid("stubborn");
    ASSERT_GT(pid, 0);
    // Stopped all the same, and the error says how.
    EXPECT_TRUE(control.stop("stubborn", 500, &error));
    EXPECT_NE(error.find("killed"), std::string::npos);
    EXPECT_TRUE(processGone(pid, 5000));
    EXPECT_EQ(control.state("stubborn"), platform::ServiceState::Stopped);
}

TEST_F(OwnBackEndTest, DependenciesStartFirstAndMissingProgramsFail) {
    std::string error;
    auto second = definition("second", {"/bin/sleep", "60"});
    second.dependencies = {"first"};
    ASSERT_TRUE(control.install(second, &error));
    // A start fails while a service it depends on is not installed.
    EXPECT_FALSE(control.start("second", &error));  // "first" is not there
    ASSERT_TRUE(control.install(definition("first", {"/bin/sleep", "60"}), &error));
    // Once "first" is installed, starting "second" brings "first" up as well.
    ASSERT_TRUE(control.start("second", &error)) << error;
    EXPECT_EQ(control.state("first"), platform::ServiceState::Running);
    EXPECT_EQ(control.state("second"), platform::ServiceState::Running);

    // install accepts a program path that does not exist. Only start fails, naming that path, and
    // it leaves the service Stopped.
    ASSERT_TRUE(control.install(definition("missing", {folder.path() + "/no-such-program"}), &error));
    EXPECT_FALSE(control.start("missing", &error));
    EXPECT_NE(error.find("no-such-program"), std::string::npos) << error;
    EXPECT_EQ(control.state("missing"), platform::ServiceState::Stopped);
}

TEST_F(OwnBackEndTest, AStalePidFileDoesNotCountAsRunning) {
    std::string error;
    ASSERT_TRUE(control.install(definition("sleeper", {"/bin/sleep", "60"}), &error));
    // Our own pid with a start time that is not ours: a reused number.
    std::ofstream(folder.path() + "/var/lib/services/sleeper.pid") << ::getpid() << " 1\n";
    // The pid belongs to a live process, yet state still answers Stopped. A live pid alone is
    // therefore not enough to count as Running.
    EXPECT_EQ(control.state("sleeper"), platform::ServiceState::Stopped);
}

}  // namespace
