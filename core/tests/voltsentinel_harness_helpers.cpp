#include "voltsentinel_harness.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/settings_records.h"
#include "core/client/console_access_code.h"
#include "core/client/nidi_communication.h"
#include "core/client/nidi_records.h"
#include "platform/install_root.h"
#include "service/events/install_defaults.h"

namespace core_test {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Binary and truncating, so writing into the same root again replaces a file rather than appending
// to it.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The installed settings for the UPS on device, without retries and with a
// short poll interval, so that one failed poll (and the pause after it)
// tells the service the UPS went silent.
std::vector<uint8_t> Settings(const std::string& device, const std::string& accessCode = {}) {
    common::ServiceConfigRecord r = service::InstalledSettings(device);
    const core::AccessCodeBytes code = core::AccessCodeField(accessCode);
    // The fixed-size bytes from AccessCodeField overwrite the record's access code field from its
    // start.
    std::copy(code.begin(), code.end(), r.accessCode.begin());
    r.retries = 0;
    r.pollingInterval = 2;
    const auto bytes = common::packRecord(r);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The group file: its name and the UDP transport.
std::vector<uint8_t> GroupFile(const std::string& name) {
    // The zero fill ends the name and clears every field not set below.
    std::vector<uint8_t> bytes(common::GroupRecord::kFileSize, 0);
    std::copy(name.begin(), name.end(), bytes.begin());
    bytes[69] = 1;
    return bytes;
}

// Deadlines use the steady clock, so changes to the wall clock neither shorten nor stretch a wait.
Clock::time_point DeadlineIn(int64_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

}  // namespace

std::string BuiltProgram(const std::string& name) {
    // Only existence is checked, under the build directory given at compile time.
    const fs::path path = fs::path(QV_BUILD_DIR) / "Bin" / name;
    return fs::exists(path) ? path.string() : std::string();
}

// ---- RunningUpsSimulator ------------------------------------------------------

RunningUpsSimulator::RunningUpsSimulator(const std::vector<std::string>& extraArguments) {
    const std::string program = BuiltProgram("upssim");
    if (program.empty()) return;
    platform::ProcessOptions options;
    options.pipeStdin = true;
    options.pipeStdout = true;
    std::vector<std::string> argv = {program, "--protocol", "xcp"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    process_ = platform::ChildProcess::start(argv, options);
    std::string line;
    // upssim first prints "PTY <path>" (rfind at 0 is a prefix test) and then "READY"; each line
    // gets 5 s.
    if (!process_ || !process_->readLine(line, 5000) || line.rfind("PTY ", 0) != 0) return;
    const std::string path = line.substr(4);
    // ptyPath_ is set only after both lines came, so started() stays false on any other output or
    // a timeout.
    if (process_->readLine(line, 5000) && line == "READY") ptyPath_ = path;
}

RunningUpsSimulator::~RunningUpsSimulator() {
    if (!process_) return;
    // A polite quit first, with 2 s to exit, then terminate, also bounded at 2 s.
    process_->write("quit\n");
    if (!process_->wait(2000)) process_->terminate(2000);
}

bool RunningUpsSimulator::Command(const std::string& command) {
    std::string line;
    // One reply line is read per command and must be exactly "OK"; any other line is consumed and
    // gives false, as does a simulator that never started.
    return process_ && process_->write(command + "\n") && process_->readLine(line, 5000) && line == "OK";
}

// ---- RunningVoltsentinel ------------------------------------------------------

RunningVoltsentinel::RunningVoltsentinel(const std::string& upsDevice) : RunningVoltsentinel(upsDevice, {}) {}

RunningVoltsentinel::RunningVoltsentinel(const std::string& upsDevice, const std::string& accessCode,
                                         const std::vector<std::string>& environment)
    : groupName_("Core Test " + std::to_string(::getpid())) {
    const std::string program = BuiltProgram("Voltsentinel");
    const fs::path root = dir_.path();
    // Any early return leaves process_ null, so started() is false.
    if (program.empty() || !platform::createInstallTree(root.string())) return;
    // A copy, not a link: the program finds its install root from its own path.
    for (const char* file : {"Voltsentinel", "libSysprobe.so"}) {
        const fs::path built = fs::path(QV_BUILD_DIR) / "Bin" / file;
        // A library missing from the build is skipped, not reported.
        if (fs::exists(built)) fs::copy_file(built, root / "Bin" / file, fs::copy_options::overwrite_existing);
    }
    std::ofstream(root / "Config" / "Voltsentinel.ttl") << "; windows left open at shutdown\nT+Program Manager\n";
    WriteFile(root / "Config" / "Voltsentinel.cfg", Settings(upsDevice, accessCode));
    WriteFile(root / "Config" / "Voltsentinel.grp", GroupFile(groupName_));
    // The same default event bytes serve as both the defaults file and the live configuration.
    const auto events = service::EventFileBytes(service::DefaultEventRecords());
    WriteFile(root / "Config" / "VoltsentinelEvents.def", events);
    WriteFile(root / "Config" / "VoltsentinelEvents.cfg", events);
    platform::ProcessOptions options;
    options.extraEnvironment = environment;
    process_ = platform::ChildProcess::start({(root / "Bin" / "Voltsentinel").string(), "/RUN"}, options);
}

void RunningVoltsentinel::InstallStandIn(const std::string& name) const {
    const std::filesystem::path program = std::filesystem::path(root()) / "Bin" / name;
    {
        // The inner block closes the script before its permissions change, so it is complete when
        // made executable.
        std::ofstream script(program);
        // Each run appends its arguments as one line to <root>/<name>.runs.
        script << "#!/bin/sh\necho \"$@\" >> '" << root() << "/" << name << ".runs'\n";
    }
    // owner_all replaces the mode, leaving read, write and execute for the owner only.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

std::string RunningVoltsentinel::AwaitStandInRun(const std::string& name, int64_t timeoutMs) const {
    const std::filesystem::path runs = std::filesystem::path(root()) / (name + ".runs");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::error_code error;
    // A missing file (error set) and an empty one both keep the wait going, at 100 ms steps; after
    // several runs only the first line is returned.
    while (std::filesystem::file_size(runs, error) == 0 || error) {
        if (std::chrono::steady_clock::now() >= until) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ifstream in(runs);
    std::string line;
    std::getline(in, line);
    return line;
}

RunningVoltsentinel::~RunningVoltsentinel() {
    // Stopping is bounded at 10 s.
    if (process_) process_->terminate(10000);
}

bool RunningVoltsentinel::WaitUntilServing(int64_t timeoutMs) {
    // A 1 s request timeout suffices, since node information does not wait on the UPS.
    return AskUntil<core::NIDINodeInfo>(
        1, timeoutMs, [this](const core::NIDINodeInfo& node) { return node.GetData().groupName.str() == groupName_; });
}

bool RunningVoltsentinel::WaitUntilTalkingToUps(int64_t timeoutMs) {
    // Each request gets 5 s because the service may be busy with the UPS; alarm 0 clear means it
    // has not called communication lost.
    return AskUntil<core::NIDIUPSStatus>(5, timeoutMs, [](const core::NIDIUPSStatus& status) {
        return status.GetResultCode() == 0 && status.GetData().alarms[0] == 0;
    });
}

template <class Record, class Accept>
bool RunningVoltsentinel::AskUntil(int requestTimeoutSeconds, int64_t timeoutMs, Accept accept) {
    if (!process_) return false;
    // A fresh engine for each wait, with its default ports.
    core::NIDICommunication engine;
    const auto deadline = DeadlineIn(timeoutMs);
    // The loop ends early once the service has exited, since no later answer can come.
    while (Clock::now() < deadline && process_->running()) {
        Record record;
        record.ConstructGetMsg();
        // A request that was not answered and an answer that accept rejects both lead to another
        // try after 200 ms.
        if (engine.SendAndGetMessage("127.0.0.1", record, requestTimeoutSeconds, 1, {}) ==
                core::request_status::Answered &&
            accept(record)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

void RunningVoltsentinel::Kill() {
    if (!process_) return;
    ::kill(process_->pid(), SIGKILL);
    // The wait reaps the process, bounded at 5 s.
    process_->wait(5000);
}

bool WaitUntil(const std::function<bool()>& done, int64_t timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // One last check after the deadline, so a condition met during the final sleep still counts; a
    // zero timeout gives exactly one check.
    return done();
}

// ---- Network namespaces --------------------------------------------------------

namespace {

// Must come right after the failing call, before anything else can change errno.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

platform::UniqueFd CurrentNetwork() {
    // thread-self, because setns and unshare move only the calling thread; O_CLOEXEC keeps
    // children such as ip from inheriting the descriptor.
    return platform::UniqueFd(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
}

std::string RunIpSteps(const std::vector<std::vector<std::string>>& steps) {
    const std::string ip = fs::exists("/usr/sbin/ip") ? "/usr/sbin/ip" : "/sbin/ip";
    for (const auto& arguments : steps) {
        std::vector<std::string> argv = {ip};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const int status = platform::runProgram(argv, 5000);
        // The first failing step ends the run; steps already done are left in place.
        if (status == 0) continue;
        std::string command = "ip";
        for (const std::string& argument : arguments) command += " " + argument;
        return command + " failed (status " + std::to_string(status) + ")";
    }
    return {};
}

void ReturnHome(const platform::UniqueFd& home) {
    if (::setns(home.get(), CLONE_NEWNET) == 0) return;
    std::fprintf(stderr, "%s\n", Errno("setns (back to the test's own network)").c_str());
    // Aborts rather than returning, since sockets opened afterwards would land in the wrong
    // namespace.
    std::abort();
}

LinkedNetwork::LinkedNetwork(const std::string& prefix, const std::string& link, const platform::UniqueFd& home)
    : prefix_(prefix), home_(home) {
    if (!home_.valid()) {
        error_ = "no network to come back to";
        return;
    }
    // unshare moves this thread into a new, empty namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
        error_ = Errno("unshare(CLONE_NEWNET)");
        return;
    }
    network_ = CurrentNetwork();
    // Home again before the descriptor is checked, so even a failed open never leaves the thread
    // outside.
    ReturnHome(home_);
    if (!network_.valid()) {
        error_ = Errno("open /proc/thread-self/ns/net");
        return;
    }
    // The namespace is named by a path to this process's open descriptor, which the separate ip
    // process can open.
    const std::string peer = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(network_.get());
    // In home: a veth pair whose peer end, qvpeer, goes into the new namespace, and home's end
    // gets <prefix>.1/24 and is brought up.
    error_ = RunIpSteps({
        {"link", "add", link, "type", "veth", "peer", "name", "qvpeer", "netns", peer},
        {"addr", "add", homeSide() + "/24", "dev", link},
        {"link", "set", link, "up"},
    });
    if (!error_.empty()) return;
    // Inside the namespace: loopback up, then <prefix>.2/24 on qvpeer, brought up.
    error_ = Run([this] {
        return RunIpSteps({
            {"link", "set", "lo", "up"},
            {"addr", "add", address() + "/24", "dev", "qvpeer"},
            {"link", "set", "qvpeer", "up"},
        });
    });
}

std::string LinkedNetwork::Run(const std::function<std::string()>& step) const {
    if (!network_.valid()) return "no network namespace";
    // When the move in fails, step is not run.
    if (::setns(network_.get(), CLONE_NEWNET) != 0) return Errno("setns (into a linked network)");
    std::string error = step();
    // Home again whatever step returned.
    ReturnHome(home_);
    return error;
}

}  // namespace core_test
