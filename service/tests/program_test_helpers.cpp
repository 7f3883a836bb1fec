/*
 * Starts the real service, simulated member computers, a simulated UPS and build tools as child
 * processes, and talks to the service with 512-byte UDP requests through NidiClient.
 * RunningService copies the built program into a temporary root unless told otherwise and starts
 * it with its output piped. Its destructor or stop ends the process. MemberProgram and
 * UpsSimulator each wait for a start-up line on their piped output before reporting ready, and are
 * driven through their standard input. StartServingSimulatedUps chains these: it points the
 * settings at the simulator's pty, starts the service and waits until it answers.
 */
#include "program_test_helpers.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/little_endian.h"
#include "platform/shutdown_action.h"

namespace service_test {

NidiClient::NidiClient(uint32_t ip, uint16_t port)
    : socket_(platform::UdpSocket::open(platform::SocketAddress{ip, port}, platform::realClock())) {}

// The datagram is always 512 bytes and byte 1 stays 0. Payload bytes past 509 are cut off, so a
// 600-byte payload sends only its first 509. The result is true only when the socket exists and
// sendTo reports all 512 bytes sent.
bool NidiClient::send(uint8_t id, const std::vector<uint8_t>& payload, const platform::SocketAddress& to) {
    std::vector<uint8_t> datagram(512, 0);
    datagram[0] = 0xFE;
    datagram[2] = id;
    for (size_t i = 0; i < payload.size() && i + 3 < datagram.size(); ++i) {
        datagram[i + 3] = payload[i];
    }
    return socket_ && socket_->sendTo(to, datagram.data(), datagram.size()) == static_cast<long>(datagram.size());
}

// A timeout, a missing socket or a datagram shorter than the three header bytes gives a reply with
// received false. Otherwise the payload is bytes 3 up to the datagram's size, so a 515-byte
// datagram gives a 512-byte payload.
NidiReply NidiClient::receive(int64_t timeoutMs) {
    NidiReply reply;
    std::vector<uint8_t> buffer(9000);
    platform::Datagram datagram;
    if (!socket_ ||
        socket_->receiveFrom(buffer.data(), buffer.size(), timeoutMs, datagram) != platform::SocketResult::Ok ||
        datagram.size < 3) {
        return reply;
    }
    reply.received = true;
    reply.marker = buffer[0];
    reply.result = buffer[1];
    reply.id = buffer[2];
    reply.size = datagram.size;
    reply.payload.assign(buffer.begin() + 3, buffer.begin() + static_cast<long>(datagram.size));
    reply.from = datagram.from;
    return reply;
}

NidiReply NidiClient::request(uint8_t id, const std::vector<uint8_t>& payload, const platform::SocketAddress& to,
                              int64_t timeoutMs) {
    if (!send(id, payload, to)) {
        return NidiReply{};
    }
    // A late reply to an earlier request that timed out is not this one's
    // answer: it is passed over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The remaining time is recomputed on each pass, so skipping stale replies never stretches the
    // wait past the deadline. With a 200 ms timeout and an id-17 reply arriving after 50 ms while
    // waiting for id 14, the next receive waits only about 150 ms.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return NidiReply{};
        }
        NidiReply reply = receive(left);
        if (!reply.received || reply.id == id) {
            return reply;
        }
    }
}

// Both files come from the build tree's Bin and replace any earlier copies in root/Bin. copy_file
// throws std::filesystem::filesystem_error when a source is missing.
void InstallProgram(const TempInstallRoot& root) {
    namespace fs = std::filesystem;
    const fs::path bin = fs::path(QV_BUILD_DIR) / "Bin";
    for (const char* file : {"Voltsentinel", "libSysprobe.so"}) {
        fs::copy_file(bin / file, fs::path(root.path("Bin")) / file, fs::copy_options::overwrite_existing);
    }
    InstallShutdownStandIn(root);
}

void InstallShutdownStandIn(const TempInstallRoot& root) {
    std::string error;
    if (!platform::installShutdownStandIn(root.root(), &error)) {
        throw std::runtime_error("cannot install the shutdown stand-in: " + error);
    }
}

// A missing log gives an empty list. Text after the last newline is not returned, so "a\nb" yields
// only "a".
std::vector<std::string> ShutdownActionCalls(const TempInstallRoot& root) {
    std::vector<std::string> lines;
    if (!root.exists(platform::kStandInLog)) {
        return lines;
    }
    const auto bytes = root.readFile(platform::kStandInLog);
    std::string line;
    for (uint8_t byte : bytes) {
        if (byte == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(byte);
        }
    }
    return lines;
}

RunningService::RunningService(const TempInstallRoot& root, const std::vector<std::string>& arguments,
                               ProgramSource source) {
    if (source == ProgramSource::CopiedFromBuild) {
        InstallProgram(root);
    }
    // argv[0] is the copy inside the root, so the program runs from root/Bin whichever
    // ProgramSource was chosen.
    std::vector<std::string> argv = {root.path("Bin/Voltsentinel")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::ProcessOptions options;
    options.pipeStdout = true;
    options.stderrToStdout = true;  // sanitizer reports reach endedCleanly() too
    // Whatever the settings say, the program may not power this machine off.
    options.extraEnvironment.push_back(std::string(platform::kForbidShutdownVariable) + "=1");
    process_ = platform::ChildProcess::start(argv, options);
}

RunningService::~RunningService() {
    if (process_) {
        process_->terminate(10000);
    }
}

// Each try sends request 14 to loopback port 3069 and waits at most 200 ms. A process that has
// already exited ends the wait at once with false. With no process at all, it keeps asking until
// the deadline.
bool RunningService::waitUntilServing(int64_t timeoutMs) {
    NidiClient client;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (process_ && !process_->running()) {
            return false;
        }
        if (client.request(14, {}, platform::SocketAddress::loopback(3069), 200).received) {
            return true;
        }
    }
    return false;
}

int RunningService::stop(int64_t timeoutMs) {
    if (!process_) {
        return -1;
    }
    ::kill(process_->pid(), SIGTERM);
    return waitForExit(timeoutMs);
}

int RunningService::waitForExit(int64_t timeoutMs) {
    int status = 0;
    return process_ && process_->wait(timeoutMs, &status) ? status : -1;
}

// Lines accumulate in lines_, so a second call returns the earlier lines plus any new ones.
// Reading stops at the first readLine that fails, at end of output or after timeoutMs with no new
// line.
std::vector<std::string> RunningService::outputLines(int64_t timeoutMs) {
    std::string line;
    while (process_ && process_->readLine(line, timeoutMs)) {
        lines_.push_back(line);
    }
    return lines_;
}

// Stopping first lets the output end, so the scan below sees everything the program wrote. Either
// marker text anywhere in the output makes this false.
bool RunningService::endedCleanly() {
    if (process_ && process_->running()) {
        stop();
    }
    for (const auto& line : outputLines()) {
        if (line.find("Sanitizer") != std::string::npos || line.find("runtime error") != std::string::npos) {
            return false;
        }
    }
    return true;
}

MemberProgram::MemberProgram(const std::string& address, const std::string& name, const std::string& logPath,
                             const std::vector<std::string>& options)
    : logPath_(logPath) {
    constexpr int64_t kStartMs = 5000;
    std::vector<std::string> argv{QV_BUILD_DIR "/Bin/membersim", "--address", address, "--name", name,
                                  "--log", logPath};
    argv.insert(argv.end(), options.begin(), options.end());
    platform::ProcessOptions processOptions;
    processOptions.pipeStdin = true;
    processOptions.pipeStdout = true;
    process_ = platform::ChildProcess::start(argv, processOptions);
    std::string line;
    // The process is ready only when its first stdout line, read within 5 s, is exactly "READY".
    // Otherwise ready_ stays false, though the process may run until the destructor terminates it.
    ready_ = process_ && process_->readLine(line, kStartMs) && line == "READY";
}

MemberProgram::~MemberProgram() {
    if (process_) {
        process_->terminate(5000);
    }
}

bool MemberProgram::registerAgain() {
    return process_ && process_->write("register\n");
}

std::vector<std::string> MemberProgram::lines() const {
    std::ifstream in(logPath_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

size_t MemberProgram::count(const std::string& start) const {
    const auto all = lines();
    // rfind at position 0 matches only at the start of a line, so this counts prefix matches. An
    // empty start counts every line.
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
}

bool MemberProgram::waitForLine(const std::string& start, int64_t timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The log is checked before the deadline, so a line already there gives true even with a zero
    // timeout. Otherwise the file is re-read every 50 ms.
    while (count(start) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int MemberProgram::endInput(int64_t timeoutMs) {
    if (!process_) {
        return -1;
    }
    // The result is -1 both when there is no process and when it outlives timeoutMs, so the value
    // cannot tell these cases apart.
    process_->closeStdin();
    int status = -1;
    return process_->wait(timeoutMs, &status) ? status : -1;
}

UpsSimulator::UpsSimulator(const std::vector<std::string>& options) {
    constexpr int64_t kStartMs = 5000;
    std::vector<std::string> argv{QV_BUILD_DIR "/Bin/upssim"};
    argv.insert(argv.end(), options.begin(), options.end());
    platform::ProcessOptions processOptions;
    processOptions.pipeStdin = true;
    processOptions.pipeStdout = true;
    process_ = platform::ChildProcess::start(argv, processOptions);
    std::string line;
    std::string pty;
    // The handshake is two lines, each read within 5 s: "PTY <path>" then "READY". pty_ is set
    // only when both arrive in that order. If the first line is not a PTY line, pty_ stays empty
    // and ready() is false even when READY follows.
    if (process_ && process_->readLine(line, kStartMs) && line.rfind("PTY ", 0) == 0) {
        pty = line.substr(4);
    }
    if (process_ && process_->readLine(line, kStartMs) && line == "READY") {
        pty_ = pty;
    }
}

UpsSimulator::~UpsSimulator() {
    if (process_) {
        process_->write("quit\n");
        if (!process_->wait(2000)) {
            process_->terminate(2000);
        }
    }
}

// One reply line is read per command within 5 s. Anything but "OK", a timeout included, gives
// false.
bool UpsSimulator::control(const std::string& command) {
    std::string line;
    return process_ && process_->write(command + "\n") && process_->readLine(line, 5000) && line == "OK";
}

// Request 17 returns the line count in its first four payload bytes. Request 122 is then sent once
// per 100 lines, its payload holding the first index and the page size 100; for 250 lines the
// pages start at 0, 100 and 200. A failed count gives an empty list, and a failed page returns the
// lines gathered so far.
std::vector<std::string> HistoryLines(NidiClient& client) {
    constexpr size_t kLineSize = 76;
    const NidiReply count = client.request(17, {});
    if (!count.received || count.result != 0 || count.payload.size() < 4) return {};
    const uint32_t n = common::getU32(count.payload.data());
    std::vector<std::string> lines;
    for (uint32_t first = 0; first < n; first += 100) {
        std::vector<uint8_t> request(5, 0);
        common::putU32(request.data(), first);
        request[4] = 100;
        const NidiReply page = client.request(122, request);
        if (!page.received || page.result != 0 || page.payload.size() < 5) return lines;
        // Byte 4 of a page holds its line count, and lines follow from offset 5 at 76 bytes each,
        // so line i starts at 5 + 76*i. A line is taken only when it fits wholly: a 233-byte
        // payload yields at most 3 lines even if byte 4 says more. Each string keeps all 76 bytes,
        // untrimmed.
        for (size_t i = 0; i < page.payload[4] && 5 + kLineSize * (i + 1) <= page.payload.size(); ++i) {
            lines.emplace_back(reinterpret_cast<const char*>(page.payload.data() + 5 + kLineSize * i), kLineSize);
        }
    }
    return lines;
}

// The whole history is fetched again every 250 ms. Lines before index from are skipped, so a
// caller can pass a count taken earlier to look only at newer entries.
bool HistoryHas(NidiClient& client, const std::string& text, size_t from, int64_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto lines = HistoryLines(client);
        for (size_t i = from; i < lines.size(); ++i) {
            if (lines[i].find(text) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

namespace {

// Runs a tool to its end within boundMs: "" when it exited 0, else what
// went wrong with its output.
std::string RunTool(const std::vector<std::string>& argv, int64_t boundMs) {
    platform::ProcessOptions options;
    options.pipeStdout = true;
    options.stderrToStdout = true;
    auto process = platform::ChildProcess::start(argv, options);
    if (!process) {
        return argv.front() + " did not start";
    }
    std::string output;
    std::string line;
    // Each readLine may wait up to boundMs and wait may add another boundMs, so a tool that keeps
    // printing can run longer than boundMs in all.
    while (process->readLine(line, boundMs)) {
        output += line + "\n";
    }
    int status = -1;
    if (!process->wait(boundMs, &status)) {
        process->terminate(5000);
        return argv.front() + " did not end within " + std::to_string(boundMs / 1000) + " s:\n" + output;
    }
    // A tool that exits non-zero or is killed by a signal is reported with the raw waitpid status,
    // not its exit code.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    return argv.front() + " failed (status " + std::to_string(status) + "):\n" + output;
}

}  // namespace

std::string InstallBuildTree(const std::string& prefix) {
    return RunTool({QV_CMAKE_COMMAND, "--install", QV_BUILD_DIR, "--prefix", prefix}, 60000);
}

std::string ConfigureThroughLibrary(const std::string& root, const std::string& device) {
    return RunTool({QV_BUILD_DIR "/tools/qv_setup_install", "--root", root, "--device", device}, 30000);
}

std::unique_ptr<RunningService> StartServingSimulatedUps(const UpsSimulator& sim, const TempInstallRoot& root,
                                                         common::ServiceConfigRecord settings) {
    // settings is taken by value, so writing the pty into deviceName leaves the caller's record
    // unchanged.
    common::setText(settings.deviceName, sim.pty());
    root.writeStandardConfig(settings);
    auto service = std::make_unique<RunningService>(root);
    // Null when the process did not start or did not answer within waitUntilServing's default 10
    // s. The unique_ptr going out of scope then runs the destructor, which ends the process.
    if (!service->started() || !service->waitUntilServing()) return nullptr;
    return service;
}

}  // namespace service_test
