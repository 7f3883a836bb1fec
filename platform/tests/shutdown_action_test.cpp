/*
 * Runs shutdown steps through CommandShutdownAction, which reads each step's command from a
 * FileStore. While the guard variable is set it refuses commands that power off or end a session,
 * and it hands every other command to a runner. The fixture sets the guard before each test.
 * recorder() supplies a runner that only records arguments, while the default runner really
 * executes programs such as the script built by standIn. Other tests cover how setShutdownCommand,
 * encodeShutdownCommand and decodeShutdownCommand store a command as text, and the last test runs
 * the commands installShutdownStandIn places in a fresh install tree.
 */
#include "platform/shutdown_action.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/install_root.h"
#include "platform/temp_dir.h"

namespace {

using platform::CommandShutdownAction;
using platform::ShutdownStep;

// Every test here runs with the guard on, as the test runner does; a test
// that needs it off swaps in a runner that only records.
class ShutdownCommands : public ::testing::Test {
protected:
    void SetUp() override { ::setenv(platform::kForbidShutdownVariable, "1", 1); }

    CommandShutdownAction::Runner recorder() {
        // Ignores its second argument and always answers with exit code 0, so any failure must
        // come from the action's own checks.
        return [this](const std::vector<std::string>& arguments, int64_t) {
            ran_.push_back(arguments);
            return 0;
        };
    }

    // A script that appends its first argument to a file: the harmless
    // stand-in for a real shutdown command.
    std::string standIn(int exitCode = 0) {
        // The script appends its first argument as one line to calls.txt and exits with exitCode.
        // Each run leaves a single line, and a test can ask for a failing exit code.
        const std::string script = dir_.file("stand_in.sh");
        std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> \"" << dir_.file("calls.txt") << "\"\nexit "
                              << exitCode << "\n";
        ::chmod(script.c_str(), 0700);
        return script;
    }
    std::string calls() const {
        std::ifstream in(dir_.file("calls.txt"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // dir_ must stay first, because store_ is built from a path inside it and members are built in
    // declaration order.
    platform::TempDir dir_;
    platform::FileStore store_{dir_.file("registry")};
    platform::MemoryEventLog log_;
    std::vector<std::vector<std::string>> ran_;
};

TEST_F(ShutdownCommands, GuardRefusesEveryCommandThatPowersOffTheMachine) {
    const std::vector<std::vector<std::string>> refused = {
        {},  // not configured: the default "systemctl poweroff"
        {"systemctl", "poweroff"},
        {"/usr/bin/systemctl", "reboot"},
        {"/sbin/shutdown", "-h", "now"},
        {"poweroff"},
        {"/usr/sbin/halt"},
        {"loginctl", "terminate-user", "someone"},
        {"/sbin/init", "0"},
    };
    for (const auto& command : refused) {
        // Commands replace one another in the store. The empty first entry sets nothing, so the
        // default power-off command is what gets tried.
        if (!command.empty()) {
            ASSERT_TRUE(platform::setShutdownCommand(store_, ShutdownStep::PowerOff, command));
        }
        CommandShutdownAction action(store_, log_, recorder());
        EXPECT_FALSE(action.run(ShutdownStep::PowerOff)) << platform::encodeShutdownCommand(command);
        // LogOff has no command configured and no default, so it fails as well. Eight commands
        // must still give exactly eight log lines containing "refused".
        EXPECT_FALSE(action.run(ShutdownStep::LogOff));
    }
    // The recorder stayed empty, so refusal happens before any runner is called.
    EXPECT_TRUE(ran_.empty()) << "a forbidden command reached the runner";
    size_t refusals = 0;
    for (const auto& entry : log_.entries()) {
        refusals += entry.text.find("refused") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(refusals, refused.size()) << "each refusal is logged";
}

TEST_F(ShutdownCommands, WithoutTheGuardTheDefaultPowerOffIsSystemctl) {
    ::unsetenv(platform::kForbidShutdownVariable);
    CommandShutdownAction action(store_, log_, recorder());
    EXPECT_TRUE(action.run(ShutdownStep::PowerOff));
    EXPECT_FALSE(action.run(ShutdownStep::CloseApplications)) << "no default for closing applications";
    EXPECT_FALSE(action.run(ShutdownStep::LogOff)) << "no default for logging off";
    ::setenv(platform::kForbidShutdownVariable, "1", 1);
    ASSERT_EQ(ran_.size(), 1u);
    EXPECT_EQ(ran_[0], (std::vector<std::string>{"systemctl", "poweroff"}));
}

TEST_F(ShutdownCommands, RunsTheConfiguredStandInWithoutAShell) {
    const std::string script = standIn();
    // The argument would do harm in a shell; here it is one plain argument.
    const std::string argument = "power off; touch " + dir_.file("injected");
    ASSERT_TRUE(platform::setShutdownCommand(store_, ShutdownStep::PowerOff, {script, argument}));
    ASSERT_TRUE(platform::setShutdownCommand(store_, ShutdownStep::CloseApplications, {script, "close"}));

    // No runner is passed, so the default runner executes the script. The guard is still on, yet
    // these commands are not refused.
    CommandShutdownAction action(store_, log_);
    EXPECT_TRUE(action.run(ShutdownStep::CloseApplications));
    EXPECT_TRUE(action.run(ShutdownStep::PowerOff));
    EXPECT_EQ(calls(), "close\n" + argument + "\n");
    struct stat info {};
    // The touch never ran, so the whole string reached the script as a single argument.
    EXPECT_NE(::stat(dir_.file("injected").c_str(), &info), 0);
}

TEST_F(ShutdownCommands, ACommandThatFailsOrCannotStartIsReportedAsFailure) {
    ASSERT_TRUE(platform::setShutdownCommand(store_, ShutdownStep::PowerOff, {standIn(3), "x"}));
    CommandShutdownAction failing(store_, log_);
    EXPECT_FALSE(failing.run(ShutdownStep::PowerOff));
    // An exit code of 3 counts as failure, and there is no second attempt.
    EXPECT_EQ(calls(), "x\n") << "it ran once";

    ASSERT_TRUE(platform::setShutdownCommand(store_, ShutdownStep::PowerOff, {dir_.file("missing-program")}));
    CommandShutdownAction missing(store_, log_);
    // A program that cannot be started counts as failure too.
    EXPECT_FALSE(missing.run(ShutdownStep::PowerOff));
}

TEST(ShutdownCommandText, ArgumentsRoundTripAndLineBreaksAreRefused) {
    const std::vector<std::vector<std::string>> commands = {
        {"/opt/x/bin/stand in.sh"}, {"/bin/echo", "", "two words", "tab\there"}, {"a", "b", "c"}};
    for (const auto& command : commands) {
        EXPECT_EQ(platform::decodeShutdownCommand(platform::encodeShutdownCommand(command)), command);
    }
    platform::TempDir dir;
    platform::FileStore store(dir.file("registry"));
    // A line break inside an argument, an empty command and an empty program name are all refused.
    // Nothing is stored for any of them, as the getString check below confirms.
    EXPECT_FALSE(platform::setShutdownCommand(store, ShutdownStep::PowerOff, {"/bin/echo", "a\nsystemctl"}));
    EXPECT_FALSE(platform::setShutdownCommand(store, ShutdownStep::PowerOff, {}));
    EXPECT_FALSE(platform::setShutdownCommand(store, ShutdownStep::PowerOff, {"", "x"}));
    std::string stored;
    EXPECT_FALSE(store.getString(platform::kShutdownKey, "PowerOffCommand", stored));
}

}  // namespace

namespace {

TEST(ShutdownStandIn, EveryStepOnlyNotesItsName) {
    ::setenv(platform::kForbidShutdownVariable, "1", 1);
    platform::TempDir dir;
    // The install tree must exist before installShutdownStandIn can place its commands and store.
    ASSERT_TRUE(platform::createInstallTree(dir.path()));
    ASSERT_TRUE(platform::installShutdownStandIn(dir.path()));
    platform::FileStore store(dir.file(platform::kShutdownStoreFolder));
    platform::MemoryEventLog log;
    platform::CommandShutdownAction action(store, log);
    for (ShutdownStep step : {ShutdownStep::CloseApplications, ShutdownStep::LogOff, ShutdownStep::PowerOff}) {
        // With the guard on, every step configured by installShutdownStandIn still succeeds and
        // writes only its step name to the log, in order.
        EXPECT_TRUE(action.run(step)) << platform::shutdownStepName(step);
    }
    std::ifstream in(dir.file(platform::kStandInLog));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "close applications\nlog off\npower off\n");
}

}  // namespace
