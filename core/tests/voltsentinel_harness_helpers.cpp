#include "voltsentinel_harness.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/settings_records.h"
#include "core/nidi_communication.h"
#include "core/nidi_records.h"
#include "platform/install_root.h"
#include "service/install_defaults.h"

namespace core_test {

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Settings as configure writes them for an XCP UPS on a serial port,
// without an access code.
std::vector<uint8_t> Settings(const std::string& upsDevice) {
    common::ServiceConfigRecord r;
    r.version = common::ServiceConfigRecord::kCurrentVersion;
    r.length = common::ServiceConfigRecord::kSize;
    r.upsClass = 5;
    r.portType = 0;
    r.firstStandardDeviceNum = 100;
    common::setText(r.standardDevicesPrintf, "/dev/ttyS%d");
    // Without a simulator, a device that does not exist: never a real port.
    common::setText(r.deviceName, upsDevice.empty() ? "/nonexistent/ups" : upsDevice);
    r.ipPort = 3069;
    r.winkTime = 5;
    r.countdownTime = 2;
    r.downSystemTime = 120;
    r.dataLogDays = 30;
    r.dataLogInterval = 1800;
    r.baudRate = 9600;
    r.serialParameters = {140, 8, 8, 12};
    r.pollUnitsMs = 100;
    r.pollStart = 20;
    r.pollStop = 10;
    r.pollingInterval = 2;
    r.timeout = 25;
    r.retries = 1;
    r.segmentControlEnabled = 0xFF;
    const auto bytes = common::packRecord(r);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> GroupFile() {
    std::vector<uint8_t> bytes(common::GroupRecord::kFileSize, 0);
    const std::string name = "Core Test";
    std::copy(name.begin(), name.end(), bytes.begin());
    bytes[69] = 1;  // UDP
    return bytes;
}

}  // namespace

std::string BuiltProgram(const std::string& name) {
    const fs::path path = fs::path(QV_BUILD_DIR) / "Bin" / name;
    return fs::exists(path) ? path.string() : std::string();
}

RunningVoltsentinel::RunningVoltsentinel(const std::string& upsDevice) {
    const std::string program = BuiltProgram("Voltsentinel");
    const fs::path root = dir_.path();
    if (program.empty() || !platform::createInstallTree(root.string())) return;
    // A copy, not a link: the program finds its install root from its own path.
    for (const char* file : {"Voltsentinel", "libSysprobe.so"}) {
        const fs::path built = fs::path(QV_BUILD_DIR) / "Bin" / file;
        if (fs::exists(built)) fs::copy_file(built, root / "Bin" / file, fs::copy_options::overwrite_existing);
    }
    std::ofstream(root / "Config" / "Voltsentinel.ttl") << "; windows left open at shutdown\nT+Program Manager\n";
    WriteFile(root / "Config" / "Voltsentinel.cfg", Settings(upsDevice));
    WriteFile(root / "Config" / "Voltsentinel.grp", GroupFile());
    const auto events = service::EventFileBytes(service::DefaultEventRecords());
    WriteFile(root / "Config" / "VoltsentinelEvents.def", events);
    WriteFile(root / "Config" / "VoltsentinelEvents.cfg", events);
    process_ = platform::ChildProcess::start({(root / "Bin" / "Voltsentinel").string(), "/RUN"});
}

RunningVoltsentinel::~RunningVoltsentinel() {
    if (process_) process_->terminate(10000);
}

bool RunningVoltsentinel::WaitUntilServing(int64_t timeoutMs) {
    if (!process_) return false;
    core::NIDICommunication engine;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline && process_->running()) {
        core::NIDINodeInfo node;
        node.ConstructGetMsg();
        if (engine.SendAndGetMessage("127.0.0.1", node, 1, 1, {}) == core::request_status::Answered) return true;
    }
    return false;
}

void RunningVoltsentinel::Kill() {
    if (!process_) return;
    ::kill(process_->pid(), SIGKILL);
    process_->wait(5000);
}

RunningUpsSimulator::RunningUpsSimulator() {
    const std::string program = BuiltProgram("upssim");
    if (program.empty()) return;
    platform::ProcessOptions options;
    options.pipeStdin = true;
    options.pipeStdout = true;
    process_ = platform::ChildProcess::start({program}, options);
    std::string line;
    if (!process_ || !process_->readLine(line, 5000) || line.rfind("PTY ", 0) != 0) return;
    const std::string path = line.substr(4);
    if (process_->readLine(line, 5000) && line == "READY") ptyPath_ = path;
}

bool RunningUpsSimulator::Command(const std::string& command) {
    std::string line;
    return process_ && process_->write(command + "\n") && process_->readLine(line, 5000) && line == "OK";
}

}  // namespace core_test
