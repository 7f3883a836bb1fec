/*
 * Runs the simulator program as a child process for tests and wraps its stdin/stdout protocol and
 * its command log. The constructor makes a temporary directory and starts the program with a --log
 * path inside it. It then reads a "kind where" line and requires a "READY" line after it.
 * control() writes one command per line and expects "OK", while log(), countLog() and waitForLog()
 * read the log file back. The destructor sends "quit", falls back to terminate, then removes the
 * log and the directory. Free helpers read a block afresh over an XCP connection, read 16-bit
 * little-endian values, and pace a virtual clock against real time.
 */
#include "upssim_process.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_frame.h"

namespace commtest {

namespace {

constexpr int64_t kStartMs = 5000;
constexpr int64_t kReplyMs = 5000;
constexpr int64_t kStopMs = 2000;
constexpr int64_t kLogPollMs = 20;

}  // namespace

bool UpssimProcess::built() { return access(program().c_str(), X_OK) == 0; }

const std::string& UpssimProcess::program() {
    static const std::string path = QV_BUILD_DIR "/Bin/upssim";
    return path;
}

UpssimProcess::UpssimProcess(const std::vector<std::string>& options) {
    // mkdtemp fills the six X's in place; if it fails, every path stays empty, ready_ stays false
    // and the destructor removes nothing.
    char dir[] = "/tmp/qv_comm_cardXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return;
    }
    directory_ = dir;
    logPath_ = directory_ + "/commands.log";
    std::vector<std::string> argv{program(), "--log", logPath_};
    argv.insert(argv.end(), options.begin(), options.end());
    platform::ProcessOptions processOptions;
    processOptions.pipeStdin = true;
    processOptions.pipeStdout = true;
    process_ = platform::ChildProcess::start(argv, processOptions);
    std::string line;
    if (!process_ || !process_->readLine(line, kStartMs)) {
        return;
    }
    // The first line splits at its first blank, e.g. "sim host:5020" gives kind_ "sim" and where_
    // "host:5020"; a line without a blank leaves the object not ready.
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) {
        return;
    }
    kind_ = line.substr(0, blank);
    where_ = line.substr(blank + 1);
    ready_ = process_->readLine(line, kStartMs) && line == "READY";
}

UpssimProcess::~UpssimProcess() {
    if (process_) {
        process_->write("quit\n");
        if (!process_->wait(kStopMs)) {
            process_->terminate(kStopMs);
        }
    }
    // The log goes before the directory because rmdir only removes an empty directory.
    if (!logPath_.empty()) {
        unlink(logPath_.c_str());
    }
    if (!directory_.empty()) {
        rmdir(directory_.c_str());
    }
}

uint16_t UpssimProcess::port() const {
    const size_t colon = where_.rfind(':');
    // Takes the digits after the last colon: "host:5020" gives 5020; without a colon the port is 0
    // and host() returns the whole text.
    return colon == std::string::npos ? 0 : static_cast<uint16_t>(std::stoul(where_.substr(colon + 1)));
}

std::string UpssimProcess::host() const { return where_.substr(0, where_.rfind(':')); }

bool UpssimProcess::control(const std::string& command) {
    std::string line;
    return process_ && process_->write(command + "\n") && process_->readLine(line, kReplyMs) && line == "OK";
}

std::vector<std::string> UpssimProcess::log() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

size_t UpssimProcess::countLog(const std::string& prefix) const {
    size_t count = 0;
    for (const std::string& line : log()) {
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

bool UpssimProcess::waitForLog(const std::string& prefix, int64_t timeoutMs) const {
    // Rereads the whole log every kLogPollMs: a timeout of 100 checks at 0, 20, ... 100, six
    // times; a timeout of 0 checks once.
    for (int64_t waited = 0; waited <= timeoutMs; waited += kLogPollMs) {
        if (countLog(prefix) > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLogPollMs));
    }
    return false;
}

std::vector<uint8_t> FreshBlock(comm::XcpConnection& connection, uint8_t command, int32_t expectedCode) {
    int32_t code = -1;
    // The code starts at -1, so a read that never sets it fails the expectation unless -1 is what
    // the caller expects.
    comm::XcpReleaseBlock(command, 0, nullptr, &connection);
    comm::XcpResponseBlock* block = comm::XcpReadBlock(command, &code, &connection);
    EXPECT_EQ(code, expectedCode) << "block " << command;
    std::vector<uint8_t> data;
    // Bytes are copied only for a block read without error; otherwise the vector comes back empty.
    if (block != nullptr && code == comm::XCPERR_NOERROR) {
        comm::XcpBlockBytes(block, data);
    }
    return data;
}

uint16_t U16At(const std::vector<uint8_t>& data, size_t offset) {
    // Little-endian: bytes 0x34, 0x12 give 0x1234; at() throws if offset + 1 is past the end.
    return static_cast<uint16_t>(data.at(offset) | (data.at(offset + 1) << 8));
}

void PacedClock::sleepMs(int64_t ms) {
    VirtualClock::sleepMs(ms);
    // Virtual time advances by the full amount; only sleeps of at least kPaceFromMs also sleep in
    // real time, capped at kRealPaceMs.
    if (ms >= kPaceFromMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kRealPaceMs)));
    }
}

}  // namespace commtest
