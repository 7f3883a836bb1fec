// Registering, starting and stopping the system's services for an installer.
// Services are registered through the ServiceControl layer (a systemd unit
// where systemd runs, our own back end elsewhere); programs are started with
// an argument vector, and only from an install folder that nobody else can
// write to.

#include <errno.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_store.h"
#include "platform/process.h"
#include "platform/shared_folder.h"
#include "service/alerts/process_manager.h"
#include "setup/configure.h"
#include "setup/configure_state.h"
#include "setup/service_install.h"

namespace setup {

namespace {

constexpr const char* kMonitorProgram = "Bin/Voltsentinel";
constexpr const char* kExecuteProgram = "Bin/VoltsentinelExecute";
constexpr const char* kAgentHostProgram = "Bin/VoltsentinelAgentHost";
constexpr const char* kManagerProgram = "Bin/qeldservice";
constexpr const char* kManagerIni = "Bin/qeldservice.ini";
constexpr const char* kServiceDescription = "Manages Tessaline UPS (computer's Uninterruptible Power Supply)";
// The older products' services, removed at installation.
constexpr const char* kOlderServices[] = {"quorvex-iii-sd", "brimstar-iii-sd"};
constexpr int kStartTries = 30;
constexpr int64_t kStartRetryMs = 500;
constexpr int64_t kStopTimeoutMs = 30000;
constexpr int64_t kSnmpStopTimeoutMs = 1200;  // four queries 300 ms apart
// A process-manager service starts on demand (the registry's start type 3).
constexpr uint32_t kDemandStart = 3;

std::string registryFolder(const ConfigureState& s) {
    return s.registryFolder.empty() ? s.path("Config/Registry") : s.registryFolder;
}

// The install folder without its trailing '/'.
std::string rootFolder(const ConfigureState& s) {
    std::string root = s.installDirectory;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

void note(const std::string& text) { std::fprintf(stderr, "configure: %s\n", text.c_str()); }

// The tray group, made when missing, and the folder of the tray values that
// root shares with it. The icon is an extra: a failure here is noted and
// the installation goes on.
void shareTrayValues(const ConfigureState& s) {
    if (s.trayGroup.empty()) return;
    if (::getgrnam(s.trayGroup.c_str()) == nullptr &&
        RunProgramHidden({"/usr/sbin/groupadd", "--system", s.trayGroup}, true) != 0) {
        note("cannot make the group " + s.trayGroup + ": the tray icon is shown to nobody");
    }
    std::string error;
    if (platform::PrepareSharedFolder(s.path(common::tray_values::kFolder), s.trayGroup, &error) !=
        platform::SharedFolderResult::Shared) {
        note(error);
    }
}

// The UPS-MIB agent's host starts with the system, after snmpd, where the
// installation asks for the agent and snmpd is there to serve it. A host that
// cannot be registered is noted; the monitoring service goes on without it.
void RegisterAgentHost(ConfigureState& s, platform::ServiceControl& services, const std::string& root, bool start) {
    const std::string program = s.path(kAgentHostProgram);
    if (!s.snmpFlag || ::access(program.c_str(), X_OK) != 0 ||
        services.state(kSnmpServiceName) == platform::ServiceState::NotInstalled) {
        return;
    }
    platform::ServiceDefinition d;
    d.name = kAgentHostServiceName;
    d.description = "Quorvex UPS-MIB agent";
    d.argv = {program};
    d.workingDirectory = root;
    d.dependencies = {kSnmpServiceName};
    d.autoStart = true;
    d.restartOnFailure = true;
    std::string error;
    if (!services.install(d, &error) || (start && !services.start(kAgentHostServiceName, &error))) {
        note("the UPS-MIB agent's host: " + error);
    }
}

}  // namespace

int32_t RunFromInstallFolder(const std::string& relativeProgram, const std::vector<std::string>& arguments, bool wait) {
    auto& s = Configure();
    const std::string program = s.path(relativeProgram);
    struct stat there {};
    if (::lstat(program.c_str(), &there) != 0 && errno == ENOENT) {
        note(program + " is not installed: not run");
        return kProgramMissing;
    }
    std::string error;
    if (!platform::folderIsTrusted(rootFolder(s), program, &error)) {
        note("refusing to run " + program + ": " + error);
        return kRefusedFolder;
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgramHidden(argv, wait);
}

int32_t RunProgramHidden(const std::vector<std::string>& argv, bool wait) {
    const platform::LaunchResult r = platform::launchProgram(argv, wait ? kWaitMs : 0, kWaitPollMs);
    switch (r.outcome) {
        case platform::LaunchResult::NotStarted: return r.error != 0 ? r.error : ENOENT;
        case platform::LaunchResult::StillRunning: return kStillActive;
        case platform::LaunchResult::Ended:
            // A program that failed is not reported as done.
            if (WIFEXITED(r.exitStatus)) return WEXITSTATUS(r.exitStatus);
            return WIFSIGNALED(r.exitStatus) ? 128 + WTERMSIG(r.exitStatus) : 0;
        case platform::LaunchResult::Started: break;
    }
    return 0;
}

// One try at starting the monitoring service: 10 started, 11 not.
int32_t StartMonitorOnce() {
    auto& s = Configure();
    std::string error;
    if (!s.serviceControl().start(kMonitorServiceName, &error)) {
        note("cannot start " + std::string(kMonitorServiceName) + ": " + error);
        return kStartFailed;
    }
    // An installer may supply a program to run beside the started service.
    if (::access(s.path(kExecuteProgram).c_str(), X_OK) == 0) {
        RunFromInstallFolder(kExecuteProgram, {}, false);
    }
    return kStarted;
}

}  // namespace setup

using setup::Configure;

extern "C" {

int32_t RunHidden(const char* const* argv, int32_t wait, int32_t) {
    if (!argv || !argv[0]) return EINVAL;
    std::vector<std::string> arguments;
    for (const char* const* a = argv; *a; ++a) arguments.emplace_back(*a);
    return setup::RunProgramHidden(arguments, wait != 0);
}

int32_t AddThisService(int32_t uninstall, int32_t start) {
    auto& s = Configure();
    auto& services = s.serviceControl();
    std::string error;
    for (const char* older : setup::kOlderServices) services.remove(older, nullptr);
    services.remove(setup::kAgentHostServiceName, nullptr);
    if (!services.remove(setup::kMonitorServiceName, &error)) {
        setup::note("cannot remove the old service: " + error);
        return setup::kDeleteFailed;
    }
    if (uninstall) {
        // Without the outside process manager there is nothing of it to
        // remove: the service's removal is the answer.
        const int32_t manager = UnInstallPOP3();
        return manager == setup::kProgramMissing ? 0 : manager;
    }
    const std::string root = setup::rootFolder(s);
    const std::string program = s.path(setup::kMonitorProgram);
    if (root.empty() || root[0] != '/' || !platform::folderIsTrusted(root, program, &error)) {
        setup::note("refusing the install folder " + root + ": " + (error.empty() ? "not an absolute path" : error));
        return setup::kCreateFailed;
    }
    platform::ServiceDefinition d;
    d.name = setup::kMonitorServiceName;
    d.description = setup::kMonitorDisplayName;
    d.argv = {program};
    d.workingDirectory = root;
    d.autoStart = true;
    if (!services.install(d, &error)) {
        setup::note("cannot register the service: " + error);
        return setup::kCreateFailed;
    }
    setup::shareTrayValues(s);
    setup::RegisterAgentHost(s, services, root, start != 0);
    platform::FileStore registry(setup::registryFolder(s));
    registry.setString(setup::kServiceRegistryKey, "Description", setup::kServiceDescription);
    uint32_t persist = 0;
    if (!registry.getUint32(setup::kServiceRegistryKey, "Persist", persist)) {
        registry.setUint32(setup::kServiceRegistryKey, "Persist", 0);
    }
    if (start) {
        int32_t result = setup::kStartFailed;
        for (int attempt = 0; attempt < setup::kStartTries && result == setup::kStartFailed; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(setup::kStartRetryMs));
            result = setup::StartMonitorOnce();
        }
        if (result != setup::kStarted) return result;
        // The service is registered and runs; a missing process manager is
        // noted (by InstallPOP3) and leaves that result standing.
        const int32_t manager = InstallPOP3();
        if (manager > 0 && manager != setup::kProgramMissing) return setup::kProcessManagerErrorBase + manager;
    }
    return 0;
}

int32_t InstallPOP3() {
    auto& s = Configure();
    if (!s.installDirectoryValid || s.installDirectory.empty()) return EINVAL;
    // No settings are written for a process manager that is not installed.
    if (::access(s.path(setup::kManagerProgram).c_str(), F_OK) != 0 && errno == ENOENT) {
        setup::note(s.path(setup::kManagerProgram) + " is not installed: the service runs without a process manager");
        return setup::kProgramMissing;
    }
    const std::string iniPath = s.path(setup::kManagerIni);
    std::vector<uint8_t> bytes;
    const auto read = platform::readWholeFile(iniPath, bytes, 1 << 20);
    if (read != platform::FileReadResult::Ok && read != platform::FileReadResult::Missing) return EIO;
    auto ini = service::IniDocument::Parse(std::string(bytes.begin(), bytes.end()));
    ini.Set("Settings", "LogFile", s.path("Log/QeldService.log"));
    ini.Set("Settings", "ServiceName", setup::kProcessManagerName);
    const long count = ini.GetInt("Settings", "ProcCount", 0);
    for (long i = 0; i < count; ++i) {
        const std::string section = "Process" + std::to_string(i);
        if (ini.HasSection(section)) ini.Set(section, "Directory", s.path("Bin/"));
    }
    // The old mail-command reader's entries go; later entries move down so
    // that the manager still finds every one of them.
    service::RemoveMailReaderSections(ini);
    const std::string text = ini.Text();
    if (!platform::writeFileAtomically(iniPath, std::vector<uint8_t>(text.begin(), text.end()), 0640)) return EIO;
    const int32_t installed = setup::RunFromInstallFolder(setup::kManagerProgram, {"-i"}, true);
    if (installed != 0) return installed;
    // On demand, after the monitoring service: the registry's service entry.
    platform::FileStore registry(setup::registryFolder(s));
    const std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + setup::kProcessManagerName;
    if (!registry.setUint32(key, "Start", setup::kDemandStart) ||
        !registry.setString(key, "DependOnService", "Quorvex VN")) {
        return EIO;
    }
    return 0;
}

int32_t UnInstallPOP3() {
    setup::RunFromInstallFolder(setup::kManagerProgram, {"-k", setup::kProcessManagerName}, true);
    return setup::RunFromInstallFolder(setup::kManagerProgram, {"-u"}, true);
}

int32_t StopAllQVServices() {
    auto& s = Configure();
    auto& services = s.serviceControl();
    platform::ServiceDefinition installed;
    if (services.definition(setup::kMonitorServiceName, installed) && !installed.argv.empty()) {
        // The folder above the program's Bin folder.
        const std::string& program = installed.argv[0];
        const size_t bin = program.rfind("/Bin/");
        if (bin != std::string::npos && program.find('/', bin + 5) == std::string::npos) {
            SetPath(program.substr(0, bin).c_str());
        }
    }
    int32_t result = 0;
    bool snmpRunning = false;
    if (s.snmpFlag) {
        const auto snmp = services.state(setup::kSnmpServiceName);
        if (snmp == platform::ServiceState::NotInstalled) {
            s.snmpFlag = false;
        } else if (snmp == platform::ServiceState::Running) {
            result = 1;
            services.stop(setup::kSnmpServiceName, setup::kSnmpStopTimeoutMs, nullptr);
            snmpRunning = services.state(setup::kSnmpServiceName) == platform::ServiceState::Running;
        }
    }
    const bool monitorRunning = services.state(setup::kMonitorServiceName) == platform::ServiceState::Running;
    if (!monitorRunning && !snmpRunning) return result;
    if (!s.installDirectory.empty()) UnInstallPOP3();
    if (monitorRunning) services.stop(setup::kMonitorServiceName, setup::kStopTimeoutMs, nullptr);
    if (snmpRunning) services.stop(setup::kSnmpServiceName, setup::kStopTimeoutMs, nullptr);
    return result;
}

int32_t StartSNMPIfNecessary(int32_t start) {
    if (start == 0) return 0;
    std::string error;
    if (!Configure().serviceControl().start(setup::kSnmpServiceName, &error)) {
        setup::note("StartSNMP: " + error);
        return 1;
    }
    return 0;
}
}
