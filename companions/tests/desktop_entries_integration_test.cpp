// The desktop entries "cmake --install" writes: the tray agent's autostart
// entry and the console's menu entry, accepted by desktop-file-validate and
// naming the programs under the prefix actually used (one with a space).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"
#include "platform/temp_dir.h"

namespace {

// Runs a program to its end: its exit status (-1 when it did not end) and output.
int RunProgram(const std::vector<std::string>& argv, std::string& output) {
    platform::ProcessOptions options;
    options.pipeStdout = true;
    options.stderrToStdout = true;
    auto process = platform::ChildProcess::start(argv, options);
    if (!process) return -1;
    std::string line;
    while (process->readLine(line, 30000)) output += line + "\n";
    int status = -1;
    if (!process->wait(30000, &status)) {
        process->terminate(5000);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DesktopEntriesTest, TheInstallWritesValidEntriesForItsPrefix) {
    platform::TempDir dir;
    const std::string prefix = dir.path() + "/Quorvex UPS";
    std::string output;
    ASSERT_EQ(RunProgram({QV_CMAKE_COMMAND, "--install", QV_BUILD_DIR, "--prefix", prefix, "--component", "desktop"},
                         output),
              0)
        << output;
    const struct {
        std::string entry;
        std::string program;
    } entries[] = {
        {prefix + "/etc/xdg/autostart/quorvex-tray-agent.desktop", prefix + "/Bin/QVTrayAgent"},
        {prefix + "/share/applications/quorvex.desktop", prefix + "/Bin/Quorvex"},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.entry);
        std::string said;
        EXPECT_EQ(RunProgram({"/usr/bin/desktop-file-validate", e.entry}, said), 0) << said;
        EXPECT_EQ(said, "");
        const std::string text = ReadText(e.entry);
        EXPECT_NE(text.find("\nExec=\"" + e.program + "\"\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nTryExec=" + e.program + "\n"), std::string::npos) << text;
    }
}

}  // namespace
