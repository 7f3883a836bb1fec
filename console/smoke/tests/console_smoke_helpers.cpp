/*
 * Starts and watches the processes the console's tests need. A member simulator counts as started
 * only after it prints READY, and registration is awaited by polling the controller's power-fail
 * timings for a member count. VirtualDisplay finds a free X display number and runs Xvfb on it.
 * ConsoleOnDisplay uses that display and a temporary home to launch the console, read its output
 * line by line and derive its single-instance socket path.
 */
#include "console_smoke_helpers.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "console/app/string_table.h"
#include "core/objects/controller.h"
#include "core/objects/power_fail_timing.h"
#include "voltsentinel_harness.h"

namespace console_smoke {

std::unique_ptr<platform::ChildProcess> StartMember(const std::string& address, const std::string& service,
                                                    const std::string& name, std::string& error) {
    const std::string program = core_test::BuiltProgram("membersim");
    // An empty path means the simulator is not built, which is reported as an error rather than
    // attempted.
    if (program.empty()) {
        error = "Bin/membersim is not built";
        return nullptr;
    }
    platform::ProcessOptions options;
    options.pipeStdin = true;
    options.pipeStdout = true;
    auto member = platform::ChildProcess::start(
        {program, "--address", address, "--service", service, "--name", name}, options);
    std::string line;
    // Only a first line of exactly READY within 5000 ms counts; on a timeout the reported line is
    // whatever readLine left, possibly empty.
    if (!member || !member->readLine(line, 5000) || line != "READY") {
        error = "membersim did not start on " + address + ": " + line;
        return nullptr;
    }
    return member;
}

bool AwaitTimingComputers(core::QVController& controller, int count) {
    return core_test::WaitUntil([&controller, count] {
        core::QVPowerFailTiming& timing = *controller.GetPFRT();
        // Each poll reads the count inside its own transaction and rolls it back rather than
        // committing, so the check writes nothing.
        timing.beginTransaction();
        const int computers = timing.getNumMembers();
        timing.rollback();
        return computers == count;
    });
}

void InstallConsoleStrings() {
    std::string error;
    // ASSERT only leaves this helper; a caller keeps running unless it checks HasFatalFailure
    // itself.
    ASSERT_TRUE(console::InstallStringTableFile(std::string(QV_SOURCE_DIR) + "/console/resources/strings.txt", &error))
        << error;
}

VirtualDisplay::VirtualDisplay() {
    for (int attempt = 0; attempt < 20 && !ready(); ++attempt) {
        // Numbers fall in 200..899: for pid 1234, attempt 0 gives 200 + 1234 % 700 = 734 and
        // attempt 1 gives 200 + 1271 % 700 = 771.
        const int number = 200 + static_cast<int>((::getpid() + attempt * 37) % 700);
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        // A socket or lock file for the number means another X server holds it, so that number is
        // skipped.
        if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            continue;
        }
        process_ = platform::ChildProcess::start(
            {"/usr/bin/Xvfb", ":" + std::to_string(number), "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        // If Xvfb cannot be started at all, no further numbers are tried and the display stays not
        // ready.
        if (!process_) return;
        // Waits up to 100 × 50 ms = 5 s for the socket, and stops early if Xvfb exits.
        for (int i = 0; i < 100 && process_->running(); ++i) {
            if (std::filesystem::exists(socket)) {
                display_ = ":" + std::to_string(number);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        process_.reset();
    }
}

std::string ConsoleOnDisplay::Missing() const {
    // The first missing piece found is reported; an empty string means all three are present.
    if (core_test::BuiltProgram("Quorvex").empty()) return "Bin/Quorvex was not built";
    if (!std::filesystem::exists("/usr/bin/Xvfb")) return "Xvfb is missing (the bootstrap installs xvfb)";
    if (!display_.ready()) return "Xvfb did not start";
    return {};
}

std::unique_ptr<platform::ChildProcess> ConsoleOnDisplay::Start(const std::vector<std::string>& arguments,
                                                                const std::vector<std::string>& environment) {
    platform::ProcessOptions options;
    options.pipeStdout = true;
    options.stderrToStdout = true;
    // The system's D-Bus and fontconfig libraries keep memory to the end on
    // purpose; leaks of our own still fail.
    const std::string suppressions = home_.file("lsan.supp");
    std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libfontconfig.so\n";
    // Pointing HOME and the XDG folders at the temporary home keeps the console's files out of the
    // real user's folders.
    options.extraEnvironment = {"DISPLAY=" + display_.display(), "QT_QPA_PLATFORM=xcb", "HOME=" + home_.path(),
                                "XDG_CONFIG_HOME=" + home_.path(), "XDG_RUNTIME_DIR=" + home_.path(),
                                "LSAN_OPTIONS=suppressions=" + suppressions};
    // The caller's entries are appended after the defaults.
    for (const auto& e : environment) options.extraEnvironment.push_back(e);
    std::vector<std::string> argv{core_test::BuiltProgram("Quorvex")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return platform::ChildProcess::start(argv, options);
}

bool ConsoleOnDisplay::AwaitLine(platform::ChildProcess& console, const std::string& start, int64_t timeoutMs,
                                 std::string* seen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (std::chrono::steady_clock::now() < end) {
        // Reads in 200 ms slices so the deadline is rechecked between them; an exited console with
        // nothing left to read ends the wait early.
        if (!console.readLine(line, 200)) {
            if (!console.running()) return false;
            continue;
        }
        if (seen) *seen += line + "\n";
        // rfind from position 0 matches only at the start of the line, so an empty start matches
        // the first line read.
        if (line.rfind(start, 0) == 0) return true;
    }
    return false;
}

std::string ConsoleOnDisplay::InstanceSocket() const {
    // The console's key: the user and the display, other characters as '_'.
    std::string display = display_.display();
    for (char& c : display) {
        // For example ":734" becomes "_734".
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    // The path joins the fixed text, the user id and the cleaned display, so each user and display
    // pair gets its own socket.
    return folder + "/Quorvex-F327DE41-7395-47c5-BD47-A80A2AC42CEE-" + std::to_string(::getuid()) + "-" + display;
}

}  // namespace console_smoke
