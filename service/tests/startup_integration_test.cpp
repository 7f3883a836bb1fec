// The real program failing to start: it reports why and never ends with 0.
// None of these reach the network, so they do not hold the protocol's ports.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>

#include "program_test_helpers.h"

namespace {

using namespace service_test;

// Turns a wait status into the exit code, or -1 when the process ended without exiting normally,
// such as by a signal, so a crash never matches an expected 1 or 2.
int exitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True only for a line equal to the whole text; a line that merely contains the text does not
// count.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
}

TEST(StartupProgramTest, FatalStartUpErrorsAreReported) {
    // Each case starts from the standard configuration, spoils one thing and names the output line
    // that must appear.
    const struct {
        const char* name;
        void (*spoil)(const TempInstallRoot&);
        const char* line;
    } cases[] = {
        {"no window rules", [](const TempInstallRoot& r) { r.remove("Config/Voltsentinel.ttl"); },
         "SERVICE ERROR: Unable to read configuration file. Reinstall Quorvex and try again."},
        {"no settings", [](const TempInstallRoot& r) { r.remove("Config/Voltsentinel.cfg"); },
         "SERVICE ERROR: Unable to read configuration file. Reinstall Quorvex and try again."},
        {"no group", [](const TempInstallRoot& r) { r.remove("Config/Voltsentinel.grp"); },
         "SERVICE ERROR: Unable to read group ID file. Reinstall Quorvex and try again."},
        {"transport 4", [](const TempInstallRoot& r) { r.writeFile("Config/Voltsentinel.grp", GroupFile("G", 4)); },
         "SERVICE ERROR: Unable to initialize IPC operations."},
    };
    for (const auto& c : cases) {
        // A fresh install root for each case keeps one case's spoiled file out of the next.
        TempInstallRoot root;
        root.writeStandardConfig();
        c.spoil(root);
        RunningService service(root);
        // Stops the test when the program could not be launched, since the checks below would then
        // mean nothing.
        ASSERT_TRUE(service.started());
        // A fatal start-up error exits with 1, and the stopped status line is still printed.
        EXPECT_EQ(exitCodeOf(service.waitForExit()), 1) << c.name;
        const auto lines = service.outputLines();
        EXPECT_TRUE(contains(lines, c.line)) << c.name;
        EXPECT_TRUE(contains(lines, "Service status: stopped, checkpoint 0, wait hint 0 ms")) << c.name;
        EXPECT_TRUE(service.endedCleanly()) << c.name;
    }
}

TEST(StartupProgramTest, WrongOptionsAnswerWithTheUsage) {
    const std::string usage =
        "USAGE: QV3 [/Poll=<UPS Poll Rate>] [/B<UPS Baud Rate>] [/P<UPS Baud Rate>] [/T<units_ms>,<start>,<stop>]";
    // Each list is one command line; its last argument labels a failure, e.g. "NOPOP" for the
    // second.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"/RUN", "/T10,0,5"}, {"/RUN", "NOPOP"}, {"/RUNX"}, {"/POLL=abc"}}) {
        TempInstallRoot root;
        root.writeStandardConfig();
        RunningService service(root, arguments);
        ASSERT_TRUE(service.started());
        // Rejected options exit with 2, apart from the start-up failures' 1.
        EXPECT_EQ(exitCodeOf(service.waitForExit()), 2) << arguments.back();
        EXPECT_TRUE(contains(service.outputLines(), usage)) << arguments.back();
    }
}

}  // namespace
