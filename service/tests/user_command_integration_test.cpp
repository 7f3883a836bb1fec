// The launcher of alert programs with real programs: stand-in scripts that
// record how they were started.

#include "service/alerts/user_command.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstdlib>
#include <cstring>

#include "alert_rig.h"

namespace {

using namespace service;
using service_test::StandInRuns;
using service_test::WaitForStandInRuns;
using service_test::WriteStandIn;

class UserCommandTest : public ::testing::Test {
protected:
    // The constructor writes an empty utmp file, so every runner finds a login list that exists
    // but names nobody until a test rewrites it.
    UserCommandTest() { writeUtmp({}); }

    // Builds the utmp file from (type, user) pairs by appending each zero-filled utmpx record's
    // raw bytes in the given order; the runner reads this path, so a test decides who appears
    // logged in.
    void writeUtmp(const std::vector<std::pair<short, std::string>>& entries) {
        std::vector<uint8_t> bytes;
        for (const auto& [type, user] : entries) {
            utmpx record {};
            record.ut_type = type;
            std::strncpy(record.ut_user, user.c_str(), sizeof record.ut_user);
            const auto* raw = reinterpret_cast<const uint8_t*>(&record);
            bytes.insert(bytes.end(), raw, raw + sizeof record);
        }
        root_.writeFile("utmp", bytes);
    }

    // A new runner is built on each call from the root, the utmp path, the shared log and a lambda
    // that reads shuttingDown_ when called; the lambda holds this, so a runner must not outlive
    // the fixture.
    UserCommandRunner runner() {
        return UserCommandRunner(
            UserCommandParts{root_.root(), [this] { return shuttingDown_; }, root_.path("utmp"), &log_});
    }

    service_test::TempInstallRoot root_;
    platform::MemoryEventLog log_;
    bool shuttingDown_ = false;
};

// Spaces, shell metacharacters, quotes, a glob and an empty string must each arrive as one
// argument, with arguments[0] naming the program, and the program must run under the current
// effective user; the missing Bin/pwned shows the substitution text never reached a shell.
TEST_F(UserCommandTest, ArgumentsArriveExactlyAsGivenWithoutAShell) {
    WriteStandIn(root_, "Bin/recorder");
    const std::vector<std::string> arguments = {"recorder", "two words", "a;b", "$(touch pwned)", "`id`",
                                                "'quoted'", "*", ""};
    EXPECT_EQ(runner().RunUserCommand(arguments), 0);
    const auto runs = WaitForStandInRuns(root_, "Bin/recorder", 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].arguments, std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    EXPECT_EQ(runs[0].uid, std::to_string(::geteuid()));
    EXPECT_FALSE(root_.exists("Bin/pwned"));
}

// One program is named by absolute path and one relative to the root outside Bin; both must run. A
// name that is not in Bin must resolve to a path that begins with '/', as rfind('/', 0) == 0
// checks.
TEST_F(UserCommandTest, ProgramsAreFoundByPathInTheRootOrInBin) {
    WriteStandIn(root_, "Bin/recorder");
    WriteStandIn(root_, "Flag/other");
    EXPECT_EQ(runner().RunUserCommand({root_.path("Bin/recorder"), "absolute"}), 0);
    EXPECT_EQ(runner().RunUserCommand({"Flag/other", "relative"}), 0);
    EXPECT_EQ(WaitForStandInRuns(root_, "Bin/recorder", 1).size(), 1u);
    EXPECT_EQ(WaitForStandInRuns(root_, "Flag/other", 1).size(), 1u);
    // Not in Bin: the search path, absolute entries only.
    EXPECT_EQ(runner().ResolveProgram("sh").rfind('/', 0), 0u);
}

// Five refusals: an unknown name, a file without its execute bit, an empty list, a path that
// climbs out of the root through "..", and a real program while shutting down. Only four log
// entries are required, and the recorder must never have run.
TEST_F(UserCommandTest, MissingProgramsAndShutdownAreRefusedAndLogged) {
    root_.writeText("Bin/not-executable", "#!/bin/sh\n");
    struct Case {
        std::vector<std::string> arguments;
        bool shuttingDown;
    };
    WriteStandIn(root_, "Bin/recorder");
    const Case cases[] = {
        {{"no-such-program"}, false},
        {{"not-executable"}, false},
        {{}, false},
        {{"Bin/../../../bin/sh"}, false},
        {{"recorder"}, true},
    };
    for (const auto& c : cases) {
        shuttingDown_ = c.shuttingDown;
        EXPECT_EQ(runner().RunUserCommand(c.arguments), UserCommandRunner::kRefused);
    }
    EXPECT_GE(log_.entries().size(), 4u);
    EXPECT_TRUE(StandInRuns(root_, "Bin/recorder").empty());
}

TEST_F(UserCommandTest, PowerCommandsAreRefusedWhereForbiddenAndHarnessesStartNothing) {
    // Stand-ins by the names that matter, so a miss runs nothing harmful.
    WriteStandIn(root_, "Bin/shutdown");
    WriteStandIn(root_, "Bin/recorder");
    // The variable is saved and restored by hand; EXPECT rather than ASSERT keeps the restore
    // reachable.
    const char* before = std::getenv("QV_FORBID_SYSTEM_SHUTDOWN");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("QV_FORBID_SYSTEM_SHUTDOWN", "1", 1);
    EXPECT_EQ(runner().RunUserCommand({"shutdown", "-h", "now"}), UserCommandRunner::kRefused);
    EXPECT_EQ(runner().RunUserCommand({root_.path("Bin/shutdown"), "-r"}), UserCommandRunner::kRefused);
    if (before != nullptr) {
        ::setenv("QV_FORBID_SYSTEM_SHUTDOWN", saved.c_str(), 1);
    } else {
        ::unsetenv("QV_FORBID_SYSTEM_SHUTDOWN");
    }
    // This runner has a null shutdown check and false as its last field, and it must refuse a
    // program that exists; the pause gives any process that did start time to record its run
    // before the checks.
    UserCommandRunner idle(UserCommandParts{root_.root(), nullptr, root_.path("utmp"), &log_, false});
    EXPECT_EQ(idle.RunUserCommand({"recorder"}), UserCommandRunner::kRefused);
    ::usleep(300 * 1000);
    EXPECT_TRUE(StandInRuns(root_, "Bin/shutdown").empty());
    EXPECT_TRUE(StandInRuns(root_, "Bin/recorder").empty());
}

TEST_F(UserCommandTest, RunsAsTheLoggedInUserWhenWeAreRoot) {
    passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr) FAIL() << "needs root and the user nobody";
    // The stand-in and its log must be reachable by that user.
    ::chmod(root_.root().c_str(), 0755);
    ::chmod(root_.path("Bin").c_str(), 0777);
    WriteStandIn(root_, "Bin/recorder");
    // The records are a login record for root, a user the system does not know, and nobody, and
    // the command must run as nobody.
    writeUtmp({{LOGIN_PROCESS, "root"}, {USER_PROCESS, "no-such-user-here"}, {USER_PROCESS, "nobody"}});
    EXPECT_EQ(runner().RunUserCommand({"recorder", "as user"}), 0);
    const auto runs = WaitForStandInRuns(root_, "Bin/recorder", 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].uid, std::to_string(nobody->pw_uid));
}

// Even with nobody logged in, RunServiceProgram must keep the service's own effective uid.
TEST_F(UserCommandTest, AServiceProgramRunsAsTheServiceEvenWithAUserLoggedIn) {
    passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr) FAIL() << "needs root and the user nobody";
    WriteStandIn(root_, "Bin/recorder");
    writeUtmp({{USER_PROCESS, "nobody"}});
    EXPECT_EQ(runner().RunServiceProgram({"recorder", "as service"}), 0);
    const auto runs = WaitForStandInRuns(root_, "Bin/recorder", 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].uid, std::to_string(::geteuid()));
}

}  // namespace
