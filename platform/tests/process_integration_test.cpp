/*
 * Runs real programs through ChildProcess and runProgram to check how children are started, talked
 * to and ended. startReading always pipes the child's standard output. outputLines collects lines
 * until readLine reports the end or waits 5 seconds without a line. Several tests inspect /proc to
 * see what a child or its own children became: ended treats a vanished or zombie process as
 * finished, and statusField extracts one field of the status file. The cases cover exact
 * arguments, pipes, environment, inherited descriptors and signal state, termination with
 * escalation, grandchildren, dying starters and failed starts.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "file_text.h"
#include "platform/temp_dir.h"

namespace {

using platform::ChildProcess;
using platform::ProcessOptions;

// readLine returns false both at the end of output and when its millisecond timeout passes without
// a full line; either one stops the collection.
std::vector<std::string> outputLines(ChildProcess& child) {
    std::vector<std::string> lines;
    std::string line;
    while (child.readLine(line, 5000)) {
        lines.push_back(line);
    }
    return lines;
}

// Forces pipeStdout on whatever options are given. A failed start is recorded as a test failure,
// but the null pointer is still returned so callers can ASSERT on it.
std::unique_ptr<ChildProcess> startReading(const std::vector<std::string>& argv,
                                           ProcessOptions options = {}) {
    options.pipeStdout = true;
    std::string error;
    auto child = ChildProcess::start(argv, options, &error);
    EXPECT_TRUE(child) << error;
    return child;
}

TEST(ChildProcess, ArgumentsArriveExactlyWithoutAShell) {
    platform::TempDir dir;
    const std::vector<std::string> arguments = {
        "a b",        "$(touch " + dir.file("x") + ")",
        "*",          ";",
        "'",          "\"",
        "`id`",       "|",
        "",           "  two  spaces  ",
        "new\\nline", "> " + dir.file("y"),
    };
    // printf reuses the format for each extra argument, printing one bracketed line per argument.
    // Any shell interpretation would change these lines or create the x or y files.
    std::vector<std::string> argv = {"/usr/bin/printf", "[%s]\\n"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto child = startReading(argv);
    ASSERT_TRUE(child);
    std::vector<std::string> expected;
    for (const std::string& argument : arguments) {
        expected.push_back("[" + argument + "]");
    }
    EXPECT_EQ(outputLines(*child), expected);
    int status = -1;
    ASSERT_TRUE(child->wait(5000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The substitution and the redirect name files inside dir, so their absence shows no shell
    // acted on the arguments.
    EXPECT_EQ(platform_test::readText(dir.file("x")), "<missing>") << "nothing was run";
    EXPECT_EQ(platform_test::readText(dir.file("y")), "<missing>") << "nothing was redirected";
}

TEST(ChildProcess, TalksThroughItsStandardInputAndOutput) {
    ProcessOptions options;
    options.pipeStdin = true;
    auto child = startReading({"cat"}, options);  // found on the PATH
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->write("first line\nsecond"));
    std::string line;
    ASSERT_TRUE(child->readLine(line, 5000));
    EXPECT_EQ(line, "first line");
    // "second" has no newline yet, so no line completes within 50 ms.
    EXPECT_FALSE(child->readLine(line, 50)) << "no newline yet";
    // Closing stdin lets cat reach end of input and exit, which ends its output and releases the
    // partial line.
    child->closeStdin();
    ASSERT_TRUE(child->readLine(line, 5000));
    EXPECT_EQ(line, "second") << "the last line without a newline still counts";
    EXPECT_FALSE(child->readLine(line, 5000));
    EXPECT_TRUE(child->wait(5000));
    // Writing after the child has exited must return false rather than let the broken pipe end the
    // test process.
    EXPECT_FALSE(child->write("too late")) << "a closed pipe is an error, not a crash";
}

TEST(ChildProcess, StandardErrorJoinsTheOutputOnlyWhenAsked) {
    const std::vector<std::string> argv = {
        "/bin/sh", "-c", "echo out; if [ /proc/$$/fd/1 -ef /proc/$$/fd/2 ]; then echo joined >&2; else echo apart; fi"};
    for (const bool merge : {true, false}) {
        ProcessOptions options;
        options.stderrToStdout = merge;
        auto child = startReading(argv, options);
        ASSERT_TRUE(child);
        EXPECT_EQ(outputLines(*child), (std::vector<std::string>{"out", merge ? "joined" : "apart"}));
    }
}

TEST(ChildProcess, WritingToAChildThatEndedIsAFailureNotASignal) {
    ProcessOptions options;
    options.pipeStdin = true;
    std::string error;
    auto child = ChildProcess::start({"/bin/true"}, options, &error);
    ASSERT_TRUE(child) << error;
    ASSERT_TRUE(child->wait(5000));
    EXPECT_FALSE(child->write("nobody reads this\n"));
}

TEST(ChildProcess, WorkingDirectoryAndEnvironment) {
    platform::TempDir dir;
    ProcessOptions options;
    options.workingDirectory = dir.path();
    // The value must keep its blank and semicolon, and HOME must override the inherited one.
    options.extraEnvironment = {"QV_TEST_VALUE=a b;c", "HOME=/nowhere"};
    auto child =
        startReading({"/bin/sh", "-c", "pwd; echo \"$QV_TEST_VALUE\"; echo \"$HOME\""}, options);
    ASSERT_TRUE(child);
    // pwd prints the resolved folder, so the temporary path is canonicalised in case it passes
    // through a symbolic link.
    const std::string realDir = std::filesystem::canonical(dir.path()).string();
    EXPECT_EQ(outputLines(*child), (std::vector<std::string>{realDir, "a b;c", "/nowhere"}));
}

TEST(ChildProcess, OurOtherDescriptorsDoNotLeakIntoTheChild) {
    // Without close-on-exec this descriptor survives exec unless the start code closes it in the
    // child.
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    const int status = platform::runProgram(
        {"/usr/bin/test", "-e", "/proc/self/fd/" + std::to_string(leaked)}, 5000);
    ::close(leaked);
    ASSERT_TRUE(WIFEXITED(status));
    // test -e exits 1 when the /proc entry is absent, meaning that descriptor number was not open
    // in the child.
    EXPECT_EQ(WEXITSTATUS(status), 1) << "fd " << leaked << " was open in the child";
}

TEST(ChildProcess, TerminateEndsAChildAndEscalatesWhenItIgnoresTheRequest) {
    auto polite = ChildProcess::start({"/bin/sleep", "100"});
    ASSERT_TRUE(polite);
    EXPECT_TRUE(polite->running());
    // sleep keeps the default SIGTERM action, so the first, polite signal ends it.
    int status = polite->terminate(5000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_FALSE(polite->running());

    auto stubborn = startReading({"/bin/sh", "-c", "trap '' TERM; echo ready; sleep 100"});
    ASSERT_TRUE(stubborn);
    std::string line;
    // Waiting for "ready" ensures the trap is installed before terminate sends anything.
    ASSERT_TRUE(stubborn->readLine(line, 5000));  // the trap is in place
    const auto start = std::chrono::steady_clock::now();
    // With TERM ignored, terminate must give up after 200 ms and send SIGKILL; the 3-second bound
    // shows it does not wait much longer.
    status = stubborn->terminate(200);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Gone, or a zombie waiting for whoever adopted it.
bool ended(pid_t pid) {
    const std::string stat = platform_test::readText("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the last ')', since the command name in parentheses may itself
    // contain ')' or spaces.
    const size_t close = stat.rfind(')');
    return stat == "<missing>" ||
           (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0);
}

TEST(ChildProcess, TerminateAlsoEndsTheProgramsTheChildStarted) {
    // The shell prints the pid of its background sleep and then waits, so that sleep is a
    // grandchild of the test.
    auto child = startReading({"/bin/sh", "-c", "/bin/sleep 100 & echo $!; wait"});
    ASSERT_TRUE(child);
    std::string line;
    ASSERT_TRUE(child->readLine(line, 5000));
    const pid_t grandchild = static_cast<pid_t>(std::stol(line));
    EXPECT_FALSE(ended(grandchild));
    // Only the shell is the direct child; the grandchild ending as well shows terminate also
    // reaches programs the child started.
    child->terminate(2000);
    bool gone = false;
    // Polls up to 200 times, 10 ms apart (about 2 seconds), for the grandchild to vanish or turn
    // into a zombie.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = ended(grandchild);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST(ChildProcess, TheDestructorStopsAChildThatStillRuns) {
    pid_t pid = -1;
    {
        auto child = ChildProcess::start({"/bin/sleep", "100"});
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    EXPECT_NE(::kill(pid, 0), 0) << "the child was stopped and reaped";
}

// A value of /proc/<pid>/status ("SigBlk", "SigIgn", ...), "" when missing.
std::string statusField(pid_t pid, const std::string& name) {
    const std::string status = platform_test::readText("/proc/" + std::to_string(pid) + "/status");
    // Prefixing the newline matches only whole field names at the start of a line, which rules out
    // partial name matches.
    const size_t at = status.find("\n" + name + ":");
    if (at == std::string::npos) {
        return "";
    }
    // Skips the newline, the name and the colon (name.size() + 2 characters), then any blanks
    // before the value.
    const size_t begin = status.find_first_not_of(" \t", at + name.size() + 2);
    return status.substr(begin, status.find('\n', begin) - begin);
}

TEST(ChildProcess, StartsWithNoBlockedOrIgnoredSignalsWhateverItsStarterHad) {
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    // The starter blocks SIGTERM and SIGUSR1 and ignores SIGINT only around the start. Both are
    // restored right afterwards so the rest of the test process is unaffected.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
    struct sigaction ignore {};
    struct sigaction previousInt {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &previousInt), 0);
    auto child = startReading({"/bin/sh", "-c", "echo ready; exec /bin/sleep 100"});
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
    ASSERT_TRUE(child);
    std::string line;
    ASSERT_TRUE(child->readLine(line, 5000));
    // The shell may be replaced by sleep at any moment: wait for the exec.
    for (int i = 0; i < 500 && platform_test::readText("/proc/" + std::to_string(child->pid()) + "/comm") != "sleep\n";
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The masks are read only once the shell has exec'd into sleep; exec keeps blocked and ignored
    // signals, so all zeros shows the child started with none.
    EXPECT_EQ(statusField(child->pid(), "SigBlk"), "0000000000000000");
    EXPECT_EQ(statusField(child->pid(), "SigIgn"), "0000000000000000");
    const int status = child->terminate(5000);
    // SIGTERM ending the child confirms it was not blocked there.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(ChildProcess, DiesWithTheProcessThatStartedIt) {
    // A parent of our own that starts a child and then dies without any
    // clean-up, as a crashing test would.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The forked parent sends its child's pid through the pipe and leaves with _exit, so no
    // ChildProcess destructor ever runs to stop the sleep.
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::close(fds[0]);
        auto child = ChildProcess::start({"/bin/sleep", "100"});
        const pid_t pid = child ? child->pid() : -1;
        const bool sent = ::write(fds[1], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid);
        ::_exit(sent ? 0 : 1);  // no destructor runs
    }
    ::close(fds[1]);
    pid_t grandchild = -1;
    // If the forked parent exits without writing, the last write end closes and this read returns
    // 0, which the byte-count check then catches.
    const ssize_t got = ::read(fds[0], &grandchild, sizeof grandchild);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof grandchild));
    ASSERT_GT(grandchild, 0);
    bool gone = false;
    // Allows up to 5 seconds for the sleep to end once its starter is gone.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ended(grandchild);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "pid " << grandchild << " outlived the process that started it";
    // A survivor is killed here so a stray sleep does not outlast the test run.
    if (!gone) {
        ::kill(grandchild, SIGKILL);
    }
}

TEST(ChildProcess, AFailedStartLeavesNoChildAndSaysWhy) {
    platform::TempDir dir;
    struct Case {
        std::vector<std::string> argv;
        std::string workingDirectory;
        std::string reason;
    };
    // Each case names text the error must contain: the system error for a missing or non-runnable
    // program, or the path of a missing working folder.
    const Case cases[] = {
        {{"/nonexistent/program"}, "", "No such file or directory"},
        {{"no-such-program-on-the-path"}, "", "No such file or directory"},
        {{dir.path()}, "", "Permission denied"},  // a folder is no program
        {{"/bin/true"}, dir.file("missing"), dir.file("missing")},
    };
    for (const auto& c : cases) {
        ProcessOptions options;
        options.workingDirectory = c.workingDirectory;
        options.pipeStdout = true;
        std::string error;
        EXPECT_FALSE(ChildProcess::start(c.argv, options, &error)) << c.argv[0];
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // With every failed start reaped, waitpid finds no children at all and fails with ECHILD. This
    // also needs every earlier test in this process to have reaped its children.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a failed start was left unreaped";
    EXPECT_EQ(errno, ECHILD);
}

TEST(RunProgram, GivesTheExitStatusOrMinusOne) {
    // runProgram returns the raw wait status, so exit 3 is read with WEXITSTATUS. -1 stands for a
    // timeout, a failed start or an empty argument list.
    int status = platform::runProgram({"/bin/sh", "-c", "exit 3"}, 5000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(platform::runProgram({"/bin/true"}, 5000), 0);

    const auto start = std::chrono::steady_clock::now();
    // A 100 ms limit on a 100-second sleep must give -1 quickly, well inside 3 seconds.
    EXPECT_EQ(platform::runProgram({"/bin/sleep", "100"}, 100), -1) << "outlived its time";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    EXPECT_EQ(platform::runProgram({"/nonexistent/program"}, 1000), -1);
    EXPECT_EQ(platform::runProgram({}, 1000), -1);
    std::string error;
    EXPECT_FALSE(ChildProcess::start({"no-such-program-on-the-path"}, {}, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
