// upssim as a program: its pty, its line speed, its control input, its log,
// its script and its ways of ending. Every wait is bounded.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/serial_line.h"
#include "sim_test_helpers.h"

namespace simtest {
namespace {

// The built simulator; QV_BUILD_DIR comes from the build.
const std::string kProgram = QV_BUILD_DIR "/Bin/upssim";
// Bound on every wait for a line, a reply or an exit.
constexpr int64_t kLineWaitMs = 5000;

class TempDir {
public:
    TempDir() {
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array. On
        // failure the path stays empty and nothing is removed later.
        char pattern[] = "/tmp/upssim_test_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) {
            platform::runProgram({"/bin/rm", "-rf", path_}, 5000);
        }
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Returns the lines without their newlines; a missing file gives an empty list.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// One running upssim and the serial line a driver would hold.
class Upssim {
public:
    // Starts the program with piped stdin and stdout. It must print PTY and the slave path, then
    // READY; without the PTY line a failure is recorded and ready() stays false.
    explicit Upssim(std::vector<std::string> args) {
        args.insert(args.begin(), kProgram);
        platform::ProcessOptions options;
        options.pipeStdin = true;
        options.pipeStdout = true;
        std::string error;
        child_ = platform::ChildProcess::start(args, options, &error);
        if (!child_) {
            ADD_FAILURE() << error;
            return;
        }
        std::string line;
        if (!child_->readLine(line, kLineWaitMs) || line.compare(0, 4, "PTY ") != 0) {
            ADD_FAILURE() << "no PTY line: " << line;
            return;
        }
        slavePath_ = line.substr(4);
        EXPECT_TRUE(child_->readLine(line, kLineWaitMs));
        EXPECT_EQ(line, "READY");
    }

    bool ready() const { return child_ && !slavePath_.empty(); }

    // Opens the slave side as a driver would, with read timeouts that let an unanswered request
    // come back empty.
    std::unique_ptr<platform::SerialLine> openLine(uint32_t baud) {
        std::string error;
        auto line = platform::openSerialPort(slavePath_, baud, platform::realClock(), &error);
        EXPECT_TRUE(line) << error;
        if (line) {
            line->setReadTimeouts(300, 100);
        }
        return line;
    }

    // Sends one command line on stdin and returns the one reply line from stdout.
    std::string control(const std::string& command) {
        std::string reply;
        EXPECT_TRUE(child_->write(command + "\n"));
        EXPECT_TRUE(child_->readLine(reply, kLineWaitMs)) << command;
        return reply;
    }

    platform::ChildProcess& child() { return *child_; }

private:
    std::unique_ptr<platform::ChildProcess> child_;
    std::string slavePath_;
};

// Does one write and one read into a buffer 16 bytes longer than expected, so a somewhat longer
// reply still shows in the comparison. A failed or empty read gives an empty result.
Bytes exchange(platform::SerialLine& line, const Bytes& frame, size_t expected) {
    EXPECT_EQ(line.write(frame.data(), frame.size()), static_cast<long>(frame.size()));
    Bytes reply(expected + 16);
    const long n = line.read(reply.data(), reply.size());
    reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return reply;
}

// True for a normal exit with this code; a death by signal fails.
bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST(Upssim, SpeaksXcpAtItsSpeedTakesControlAndLogs) {
    TempDir dir;
    Upssim ups({"--baud", "19200", "--segments", "2", "--log", dir.file("ups.log")});
    ASSERT_TRUE(ups.ready());
    auto line = ups.openLine(9600);
    ASSERT_TRUE(line);

    // upssim runs at 19200, so a request sent at 9600 gets no answer.
    EXPECT_TRUE(exchange(*line, request('1'), 0).empty()) << "not at 9600 baud";
    ASSERT_TRUE(line->setBaud(19200));
    EXPECT_EQ(hex(exchange(*line, request('3'), 24)),
              "AB 03 13 81 50 82 00 00 00 FF FF 00 00 00 00 FF FF 00 00 00 00 FF FF F2");

    EXPECT_EQ(ups.control("mains off"), "OK");
    // Byte 4, the first data byte, is the status: 0x50 online, 0xF0 after mains off.
    EXPECT_EQ(exchange(*line, request('3'), 24).at(4), 0xF0);
    EXPECT_EQ(hex(exchange(*line, request(0x8B, {1}), 8)), "AB 09 03 81 31 8B 01 0B");
    EXPECT_EQ(ups.control("refuse 89"), "OK");
    // After refuse 89 the result byte is 0x32 instead of 0x31.
    EXPECT_EQ(hex(exchange(*line, request(0x89, {1}), 8)), "AB 09 03 81 32 89 01 0C");
    EXPECT_EQ(ups.control("alarm 999 on").compare(0, 4, "ERR "), 0);

    EXPECT_EQ(ups.control("quit"), "OK");
    int status = -1;
    ASSERT_TRUE(ups.child().wait(kLineWaitMs, &status));
    EXPECT_TRUE(exitedWith(status, 0));
    // The request at the wrong speed is logged as NOISE and the answered ones as RX. Control
    // commands add no lines.
    EXPECT_EQ(readLines(dir.file("ups.log")),
              (std::vector<std::string>{"NOISE AB 01 31 23", "RX AB 01 33 21", "RX AB 01 33 21",
                                        "RX AB 02 8B 01 C7", "RX AB 02 89 01 C9"}));
}

TEST(Upssim, RunsItsScriptOnScaledTimeAndEndsOnSigterm) {
    TempDir dir;
    {
        std::ofstream script(dir.file("drill.txt"));
        // Each line gives a simulated time in seconds and a command.
        script << "# mains fails one simulated minute in\n60 mains off\n";
    }
    // 100 simulated seconds per real second: the minute passes in 0.6 s.
    Upssim ups({"--script", dir.file("drill.txt"), "--time-scale", "100"});
    ASSERT_TRUE(ups.ready());
    auto line = ups.openLine(9600);
    ASSERT_TRUE(line);
    EXPECT_EQ(exchange(*line, request('3'), 24).at(4), 0x50);
    // Polls for up to five real seconds, far beyond the 0.6 s expected.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint8_t status = 0;
    while (status != 0xF0 && std::chrono::steady_clock::now() < deadline) {
        const Bytes reply = exchange(*line, request('3'), 24);
        status = reply.size() > 4 ? reply[4] : 0;
    }
    EXPECT_EQ(status, 0xF0);

    // The SIGTERM must end upssim with a normal exit 0, not a death by signal.
    const int exit = ups.child().terminate(kLineWaitMs);
    EXPECT_TRUE(exitedWith(exit, 0)) << exit;
}

TEST(Upssim, RefusesBadOptionsAndScripts) {
    TempDir dir;
    {
        std::ofstream script(dir.file("bad.txt"));
        script << "5 mains sideways\n";
    }
    // Each case is refused with exit status 2: four phases, an unsupported speed, an unknown
    // protocol, an option without its value, a script with a bad command, and a missing script.
    const std::vector<std::vector<std::string>> cases = {
        {"--phases", "4"},
        {"--baud", "14400"},
        {"--protocol", "smoke"},
        {"--segments"},
        {"--script", dir.file("bad.txt")},
        {"--script", dir.file("missing.txt")},
    };
    for (std::vector<std::string> args : cases) {
        args.insert(args.begin(), kProgram);
        EXPECT_TRUE(exitedWith(platform::runProgram(args, kLineWaitMs), 2)) << args[1];
    }
}

}  // namespace
}  // namespace simtest
