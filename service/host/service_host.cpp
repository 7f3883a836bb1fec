/*
 * Runs the program either in the foreground (a command line starting with /RUN) or as a service,
 * and owns the control flow around one ServiceCore. The main thread blocks SIGTERM and SIGINT and
 * reads them through a signalfd. It builds the core with the production drivers and shutdown
 * action, starts a run thread that starts the monitor and runs the status window's loop, and then
 * waits on the signal, the stop event and the run thread's end. A stop travels HandleStopControl,
 * then StopService, then CloseService, then StopMonitor, and entry flags let each of these run
 * only once. Status changes are only written to the log.
 */
#include "service/host/service_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "comm/drivers/contact_ups.h"
#include "comm/drivers/legacy_xcp.h"
#include "comm/drivers/upscode_driver.h"
#include "comm/drivers/xcp_ups.h"
#include "platform/file_descriptor.h"
#include "common/tray_values.h"
#include "platform/file_store.h"
#include "platform/install_root.h"
#include "platform/os_name.h"
#include "platform/shared_folder.h"
#include "platform/shutdown_action.h"
#include "platform/syslog_log.h"
#include "service/base/message_table.h"
#include "service/base/process_control.h"
#include "service/device/driver_credentials.h"
#include "service/network/node_info.h"
#include "service/host/service_core.h"

namespace service {

namespace {

// Compared with the first four characters of the joined command line, case-sensitively; the rest
// of the line holds the foreground options.
constexpr const char* kRunSwitch = "/RUN";
constexpr const char* kRegistryFolder = "Config/Registry";
// Signals, the stop and the run thread's end all wake the control loop:
// the bound only keeps the wait finite.
constexpr int64_t kControlWaitMs = 60 * 1000;

// Used only to name the state in the status lines of the log.
enum class ServiceState { StartPending, Running, StopPending, Stopped };

const char* stateName(ServiceState state) {
    switch (state) {
        case ServiceState::StartPending: return "start pending";
        case ServiceState::Running: return "running";
        case ServiceState::StopPending: return "stop pending";
        case ServiceState::Stopped: return "stopped";
    }
    return "";
}

// Syslog always; in the foreground also the terminal, errors on stderr.
class ServiceLog : public platform::EventLog {
public:
    explicit ServiceLog(bool console) : syslog_("Voltsentinel"), console_(console) {}
    void report(platform::EventLevel level, const std::string& text) override {
        syslog_.report(level, text);
        if (console_) {
            // The lock keeps lines written by different threads from interleaving on the terminal.
            std::lock_guard<std::mutex> lock(mutex_);
            FILE* out = level == platform::EventLevel::Information ? stdout : stderr;
            std::fprintf(out, "%s\n", text.c_str());
            std::fflush(out);
        }
    }

private:
    platform::SyslogEventLog syslog_;
    bool console_;
    std::mutex mutex_;
};

// "SERVICE ERROR: " and the text; the text is put in, never used as a format.
std::string fatalText(const std::string& text) {
    std::string pattern = GetMessageText(kTextServiceError);
    const size_t slot = pattern.find("%s");
    return slot == std::string::npos ? pattern + text : pattern.replace(slot, 2, text);
}

class ServiceHost {
public:
    ServiceHost(bool foreground, ServiceLog& log) : foreground_(foreground), log_(log) {}

    int run(const platform::InstallPaths& paths, const ServiceOptions& options, int signalFd);

private:
    void ReportServiceStatus(ServiceState state, uint32_t checkpoint, uint32_t waitHintMs);
    void HandleStopControl();
    void StopService();
    void CloseService();
    void FatalServiceError(const std::string& text);
    void RunService();

    bool foreground_;
    ServiceLog& log_;
    // Created in run and destroyed there only after the run thread has been joined.
    std::unique_ptr<ServiceCore> core_;
    // stopEvent_ ends the control loop; the run thread sets runThreadDone_ on each way out of
    // RunService.
    StopEvent stopEvent_;
    StopEvent runThreadDone_;
    // stopping_ marks that a stop was taken up. The two entered flags make StopService and
    // CloseService run once, whether a signal, a fatal error or the end of the foreground loop
    // gets there first.
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopServiceEntered_{false};
    std::atomic<bool> closeServiceEntered_{false};
    // Stays at kExitStopped unless FatalServiceError sets kExitFatal.
    std::atomic<int> exitCode_{kExitStopped};
    uint32_t persistValue_ = 0;
};

void ServiceHost::ReportServiceStatus(ServiceState state, uint32_t checkpoint, uint32_t waitHintMs) {
    log_.report(platform::EventLevel::Information, std::string("Service status: ") + stateName(state) +
                                                       ", checkpoint " + std::to_string(checkpoint) +
                                                       ", wait hint " + std::to_string(waitHintMs) + " ms");
}

// exchange returns the earlier value, so only the first caller goes on. Its StopMonitor steps are
// reported as stop pending with checkpoints 2 to 7.
void ServiceHost::CloseService() {
    if (closeServiceEntered_.exchange(true)) {
        return;
    }
    core_->RequestStop();
    core_->StopMonitor([this](uint32_t checkpoint, uint32_t waitHintMs) {
        ReportServiceStatus(ServiceState::StopPending, checkpoint, waitHintMs);
    });
    // Destroying the status window ends the run thread's loop.
    core_->statusWindow().Destroy();
}

void ServiceHost::StopService() {
    if (stopServiceEntered_.exchange(true)) {
        return;
    }
    // Checkpoint 1 comes before the monitor's own steps 2 to 7.
    ReportServiceStatus(ServiceState::StopPending, 1, 1000);
    CloseService();
    stopEvent_.set();
}

void ServiceHost::HandleStopControl() {
    // A second stop signal only gets a running report; the first stop carries on.
    if (stopping_.exchange(true)) {
        ReportServiceStatus(ServiceState::Running, 0, 0);  // a stop that comes again
        return;
    }
    core_->RequestStop();
    StopService();
    ReportServiceStatus(ServiceState::Stopped, 0, 0);
}

// Called on the run thread when a start fails. It sets stopping_ so later signals take the
// repeated-stop branch, and goes to CloseService directly, ending the control loop through
// stopEvent_.
void ServiceHost::FatalServiceError(const std::string& text) {
    const std::string line = fatalText(text);
    core_->statusLines().add(line, LineColour::Red);
    log_.report(platform::EventLevel::Error, line);
    exitCode_.store(kExitFatal);
    stopping_.store(true);
    CloseService();
    stopEvent_.set();
    ReportServiceStatus(ServiceState::Stopped, 0, 0);
}

void ServiceHost::RunService() {
    core_->statusWindow().Create();
    if (!core_->StartMonitor()) {
        // When a stop was asked for during the start, the failed start is no fatal error and the
        // exit code stays kExitStopped.
        if (!core_->stopRequested()) {
            FatalServiceError(GetMessageText(core_->startupError()));
        }
        runThreadDone_.set();
        return;
    }
    // The message loop: until request 34 or the stop sequence ends it.
    core_->statusWindow().Run();
    runThreadDone_.set();
}

int ServiceHost::run(const platform::InstallPaths& paths, const ServiceOptions& options, int signalFd) {
    // The tray values go to the members of the tray group alone.
    std::string trayError;
    const platform::SharedFolderResult tray =
        platform::PrepareSharedFolder(paths.join(common::tray_values::kFolder), common::tray_values::kGroup, &trayError);
    // A missing tray group is only information; any other failure to share the folder is a
    // warning. The service starts either way.
    if (tray != platform::SharedFolderResult::Shared) {
        log_.report(tray == platform::SharedFolderResult::NoGroup ? platform::EventLevel::Information
                                                                    : platform::EventLevel::Warning,
                    "The tray icon is shown to nobody: " + trayError);
    }
    platform::FileStore registry(paths.join(kRegistryFolder));
    // A missing Persist value is taken as 0 and written back, so later runs find it.
    if (!registry.getUint32(kServiceKey, "Persist", persistValue_)) {
        persistValue_ = 0;
        registry.setUint32(kServiceKey, "Persist", 0);
    }
    ServiceCore::Setup setup;
    setup.osName = [] { return NodeOsName(platform::CurrentOsName().c_str()); };
    // Every UPS protocol driver, with the codes of the settings store; the
    // device manager picks the one that serves the configured UPS for each
    // operation.
    const DriverCredentials credentials = ReadDriverCredentials(registry, &log_);
    // The credentials are captured by value, because the lambda runs later, at the end of the
    // ServiceCore constructor.
    setup.installDrivers = [credentials](ServiceCore& core) {
        DeviceManager& device = core.device();
        comm::UpsDataBlock& data = device.dataForDrivers();
        comm::XcpUps::Options xcpOptions;
        xcpOptions.credentials = credentials.xcp;
        auto xcp = std::make_unique<comm::XcpUps>(core.driverHost(), data, core.xcpValues(), core.clock(),
                                                  std::move(xcpOptions));
        comm::LegacyXcpOptions legacyOptions;
        legacyOptions.authorizationCode = credentials.legacyXcpCode;
        // The legacy XCP driver decodes into, and clears, the XCP driver's data.
        device.setDriver(DriverKind::LegacyXcp, std::make_unique<comm::LegacyXcp>(
                                                    core.driverHost(), core.legacySettings(), data, core.xcpValues(),
                                                    *xcp, core.usbLink(), core.clock(), std::move(legacyOptions)));
        device.setDriver(DriverKind::XcpUps, std::move(xcp));
        comm::UpsCodeOptions upsCodeOptions;
        upsCodeOptions.powerCycleCode = credentials.upsCodePowerCycleCode;
        upsCodeOptions.powerDownCode = credentials.upsCodePowerDownCode;
        device.setDriver(DriverKind::UpsCode,
                         std::make_unique<comm::UpsCode>(core.driverHost(), core.legacySettings(), data, core.usbLink(),
                                                         core.clock(), std::move(upsCodeOptions)));
        comm::ContactOptions contactOptions;
        contactOptions.fixedModelText = credentials.contactFixedModel;
        device.setDriver(DriverKind::Contact,
                         std::make_unique<comm::Contact>(core.driverHost(), core.legacySettings(), data, core.clock(),
                                                         std::move(contactOptions)));
    };
    setup.transportNetworks = SystemTransportNetworks;
    setup.serialPorts = comm::SerialPortSourceFromEnvironment();
    // The agent's host of this installation loads the switched agent again.
    setup.restartSnmpAgentHost = [bin = paths.bin()] { RestartSnmpAgentHost(bin); };
    // The local shutdown runs the commands configured in the store.
    setup.shutdownAction = std::make_shared<platform::CommandShutdownAction>(registry, log_);
    core_ = std::make_unique<ServiceCore>(paths, options, platform::realClock(), log_, setup);

    // Running is reported as soon as the run thread exists, before StartMonitor has finished.
    ReportServiceStatus(ServiceState::StartPending, 1, 3000);
    ReportServiceStatus(ServiceState::StartPending, 2, 3000);
    std::thread runThread([this] { RunService(); });
    ReportServiceStatus(ServiceState::Running, 0, 0);

    bool runThreadEnded = false;
    while (!stopEvent_.isSet()) {
        pollfd waits[3] = {{signalFd, POLLIN, 0}, {stopEvent_.fd(), POLLIN, 0}, {runThreadDone_.fd(), POLLIN, 0}};
        // Once the run thread's end has been handled, its descriptor is left out of the wait.
        const nfds_t count = runThreadEnded ? 2 : 3;
        // A timeout or a failed poll just loops; the loop ends only when stopEvent_ is set.
        if (::poll(waits, count, static_cast<int>(kControlWaitMs)) <= 0) {
            continue;
        }
        if ((waits[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            // Only a full siginfo record counts, and any blocked signal it reports is taken as a
            // stop.
            if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                HandleStopControl();
            }
        }
        // As a service, the end of the run thread alone does not stop anything; only a signal
        // does.
        if (!runThreadEnded && (waits[2].revents & POLLIN) != 0) {
            runThreadEnded = true;
            // In the foreground the program ends with its loop, and stops
            // its monitor first; as a service the monitor serves on until
            // the service is stopped.
            if (foreground_ && !stopping_.exchange(true)) {
                StopService();
                ReportServiceStatus(ServiceState::Stopped, 0, 0);
            }
        }
    }
    // By now CloseService has destroyed the status window, which ends the run thread's loop, so
    // the join returns.
    runThread.join();
    core_.reset();
    return exitCode_.load();
}

}  // namespace

// Joins the arguments with single spaces and no quoting; no arguments give an empty line.
std::string JoinCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& a : arguments) {
        line += (line.empty() ? "" : " ") + a;
    }
    return line;
}

// The signals are blocked before any thread exists, so no thread takes them in place of the
// signalfd.
int RunVoltsentinel(const std::vector<std::string>& arguments) {
    // The stop signals are taken by the main thread alone, through a
    // descriptor; every thread started from here inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    platform::UniqueFd signalFd(::signalfd(-1, &stopSignals, SFD_CLOEXEC));

    const std::string commandLine = JoinCommandLine(arguments);
    const bool foreground = commandLine.compare(0, 4, kRunSwitch) == 0;
    ServiceLog log(foreground);

    std::string error;
    const std::string root = platform::installRoot(&error);
    // A missing install root or signalfd ends the program at once with the fatal exit code.
    if (root.empty() || !signalFd.valid()) {
        log.report(platform::EventLevel::Error, fatalText(GetMessageText(kTextNoProgramPath)));
        return kExitFatal;
    }
    const platform::InstallPaths paths(root);
    ServiceOptions options;
    const int64_t now = platform::realClock().wallSeconds();
    if (foreground) {
        if (!ParseCommandLineOptions(commandLine.substr(4), options, now)) {
            std::fprintf(stderr, "%s\n", GetMessageText(kTextUsage).c_str());
            return kExitUsage;
        }
    } else {
        platform::FileStore registry(paths.join(kRegistryFolder));
        uint32_t poll = 0;
        // Only the low 16 bits of Poll are used: for example 0x00010005 gives a poll rate of 5.
        if (registry.getUint32(kServiceKey, "Poll", poll)) {
            options.pollRate = static_cast<int16_t>(poll & 0xFFFF);
        }
        // The start parameters are parsed after Poll was applied, with the same wall-clock time as
        // the foreground options.
        if (!ParseStartParameters(arguments, options, now)) {
            log.report(platform::EventLevel::Error, fatalText(GetMessageText(kTextUsage)));
            std::fprintf(stderr, "%s\n", GetMessageText(kTextUsage).c_str());
            return kExitUsage;
        }
    }
    ServiceHost host(foreground, log);
    return host.run(paths, options, signalFd.get());
}

}  // namespace service
