#pragma once
// The monitoring service's state and parts, and its start-up and stop: one
// object owns the settings, the request queue and router, the UPS device,
// the member tables and the network part, and runs the worker, timer and
// network threads. The worker serves queued requests as they come and reads
// a contact-closure UPS's lines every 250 ms; the poll thread runs the UPS
// polls with their retries; the timers tick when a slot falls due; the
// network thread takes datagrams as they arrive and runs its periodic step
// every 300 ms while it has periodic work.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/drivers/usb_vendor_link.h"
#include "comm/drivers/xcp_block_decode.h"
#include "platform/clock.h"
#include "platform/install_root.h"
#include "platform/shutdown_action.h"
#include "platform/syslog_log.h"
#include "service/base/access_control.h"
#include "service/monitor/alarm_monitor.h"
#include "service/alerts/alert_actions.h"
#include "service/alerts/alert_lanes.h"
#include "service/events/data_log.h"
#include "service/device/detection_requests.h"
#include "service/device/device_manager.h"
#include "service/host/dispatcher.h"
#include "service/alerts/email_settings.h"
#include "service/monitor/driver_host.h"
#include "service/events/event_dispatch.h"
#include "service/events/event_history.h"
#include "service/events/event_table.h"
#include "service/device/legacy_driver_settings.h"
#include "service/alerts/process_manager.h"
#include "service/base/loop_thread.h"
#include "service/shutdown/member_table.h"
#include "service/network/network.h"
#include "service/base/request_router.h"
#include "service/base/service_options.h"
#include "service/base/settings_store.h"
#include "service/shutdown/shutdown_countdown.h"
#include "service/events/status_lines.h"
#include "service/shutdown/status_window.h"
#include "service/base/stop_event.h"
#include "service/base/timer_table.h"
#include "service/alerts/user_command.h"
#include "service/alerts/user_list.h"
#include "service/shutdown/window_rules.h"

namespace service {

// Reports one step of the stop sequence: its checkpoint and wait hint.
using CheckpointReporter = std::function<void(uint32_t checkpoint, uint32_t waitHintMs)>;

class ServiceCore {
public:
    static constexpr int64_t kWorkerPeriodMs = 250;
    static constexpr int64_t kNetworkPeriodMs = 300;
    // The longest sleep of a thread that has no periodic work: only for a
    // bound, since arriving work wakes it.
    static constexpr int64_t kIdleWaitMs = 60 * 1000;

    // What differs between the real service and a test.
    struct Setup {
        UdpServer::Ports ports = UdpServer::LookUpPorts();
        std::function<std::vector<LocalAddress>()> listAddresses = ListLocalAddresses;
        // The operating system's name (the Sysprobe library in the service).
        std::function<std::string()> osName;
        // Restarts the SNMP agent's host after the agent was switched.
        std::function<void()> restartSnmpAgentHost;
        // Starts the local operating-system shutdown; none: the status
        // window's local shutdown.
        std::function<bool()> shutdownSystem;
        // Closes the users' applications and powers the machine off; none:
        // the local shutdown only reports that it has no action.
        std::shared_ptr<platform::ShutdownAction> shutdownAction;
        // Puts the UPS protocol drivers into the device manager; none: the
        // service runs as for a UPS class without a driver.
        std::function<void(ServiceCore&)> installDrivers;
        // The IPX and NetBIOS networks; none: a group that chooses one of
        // them leaves the service on no transport.
        std::function<TransportNetworks()> transportNetworks;
        // The mail library's send for e-mail alerts; none: the library's,
        // each whole message bounded by mailDeadlineMs.
        SendMailFunction sendMail;
        int64_t mailDeadlineMs = kAlertMailDeadlineMs;
        // The login records that name the user alert programs run as; empty:
        // the system's.
        std::string utmpPath;
        // False: alert programs and commands are never started.
        bool startAlertPrograms = true;
        // False: the process manager is neither started nor asked about
        // (a fuzz target's requests must not start processes).
        bool startProcessManager = true;
        // Where the serial ports are listed: the ports detection probes and
        // the COM names the UPS's port setting may use.
        comm::SerialPortSource serialPorts;
        // The UPS detection's probes; none: the comm library's.
        std::function<std::unique_ptr<UpsProbes>()> upsProbes;
        // False: start-up leaves the worker, timer and network threads to the
        // caller, who runs their steps by hand (tests on a virtual clock).
        bool runThreads = true;
    };

    ServiceCore(const platform::InstallPaths& paths, const ServiceOptions& options, platform::Clock& clock,
                platform::EventLog& log, Setup setup);
    // Stops whatever still runs.
    ~ServiceCore();
    ServiceCore(const ServiceCore&) = delete;
    ServiceCore& operator=(const ServiceCore&) = delete;

    // Reads the files and starts the threads, in order. False with
    // startupError() set when a step fails, or with 0 when a stop was asked
    // for meanwhile.
    bool StartMonitor();
    // Stops the threads and closes the parts in order, reporting each step.
    void StopMonitor(const CheckpointReporter& report);
    uint16_t startupError() const { return startupError_.load(); }

    // Asked to stop: ends waits of the start-up.
    void RequestStop() { stopping_.store(true); }
    bool stopRequested() const { return stopping_.load(); }
    bool monitorRunning() const { return monitorRunning_.load(); }

    // Set by request 34 and by the stop sequence: the run thread's loop ends.
    StopEvent& loopEnd() { return loopEnd_; }
    std::atomic<bool>& systemShuttingDown() { return systemShuttingDown_; }

    // One step of each thread, for the threads and for tests.
    void WorkerStep();
    void TimerTick();
    void NetworkStep();

    platform::Clock& clock() { return clock_; }
    platform::EventLog& log() { return log_; }
    const platform::InstallPaths& paths() const { return paths_; }
    const ServiceOptions& options() const { return options_; }
    const Setup& setup() const { return setup_; }
    SettingsStore& settings() { return settings_; }
    RequestModeTable& modes() { return modes_; }
    RequestQueue& queue() { return queue_; }
    RequestRouter& router() { return router_; }
    AccessGrants& grants() { return grants_; }
    StatusLines& statusLines() { return statusLines_; }
    DeviceManager& device() { return device_; }
    TimerTable& timers() { return timers_; }
    EventTable& events() { return events_; }
    EventHistory& history() { return history_; }
    DataLog& dataLog() { return dataLog_; }
    EventDispatch& dispatch() { return dispatch_; }
    AlarmMonitor& monitor() { return monitor_; }
    ServiceDriverHost& driverHost() { return driverHost_; }
    comm::XcpBlockValues& xcpValues() { return xcpValues_; }
    // What the legacy XCP, UPScode II and contact-closure drivers share.
    comm::VendorUsbLink& usbLink() { return usbLink_; }
    LegacyDriverSettingsAdapter& legacySettings() { return legacySettings_; }
    MemberTable& members() { return members_; }
    ChannelComputers& computers() { return computers_; }
    ShutdownCountdowns& countdowns() { return countdowns_; }
    NetworkPart& network() { return network_; }
    Dispatcher& dispatcher() { return dispatcher_; }
    StatusWindow& statusWindow() { return statusWindow_; }
    const std::vector<WindowRule>& windowRules() const { return windowRules_; }
    const UserCommandRunner& userCommands() const { return userCommands_; }
    AlertActions& alerts() { return alerts_; }
    AlertLanes& alertLanes() { return alertLanes_; }
    const UserList& userList() const { return userList_; }
    ProcessManager& processManager() { return processManager_; }
    EmailSettingsRequests& emailSettings() { return emailSettings_; }
    DetectionRequests& detections() { return detections_; }

    const std::string& osName() const { return osName_; }
    const std::string& computerName() const { return computerName_; }
    uint16_t statusChangeCounter() const { return statusChangeCounter_.load(); }
    // True while the worker or the timers are being stopped, or the service.
    bool stopping() const { return stopping_.load() || worker_.stopping() || timer_.stopping(); }
    // The connection type the last reconnect applied; -1 before the first.
    std::atomic<int>& appliedPortType() { return appliedPortType_; }
    std::atomic<bool>& startupConnectPending() { return startupConnectPending_; }

private:
    bool waitWhileHoldFlag();
    bool fail(uint16_t error);
    void pollContactLines();
    bool dispatchNextQueued();
    NextWake workerPass();
    NextWake timerPass();
    NextWake networkPass();

    platform::InstallPaths paths_;
    ServiceOptions options_;
    platform::Clock& clock_;
    platform::EventLog& log_;
    Setup setup_;

    std::mutex startStopMutex_;
    std::atomic<uint16_t> startupError_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> monitorRunning_{false};
    std::atomic<bool> systemShuttingDown_{false};
    std::atomic<uint16_t> statusChangeCounter_{0};
    std::atomic<int> appliedPortType_{-1};
    std::atomic<bool> startupConnectPending_{false};
    StopEvent loopEnd_;
    std::string osName_;
    std::string computerName_;
    std::vector<WindowRule> windowRules_;

    SettingsStore settings_;
    RequestModeTable modes_;
    RequestQueue queue_;
    Dispatcher dispatcher_;
    RequestRouter router_;
    AccessGrants grants_;
    StatusLines statusLines_;
    TimerTable timers_;
    DataLog dataLog_;
    comm::XcpBlockValues xcpValues_;
    comm::VendorUsbLink usbLink_;
    LegacyDriverSettingsAdapter legacySettings_;
    DeviceManager device_;
    ServiceDriverHost driverHost_;
    EventTable events_;
    EventHistory history_;
    EventDispatch dispatch_;
    AlarmMonitor monitor_;
    bool monitorTimersStarted_ = false;
    MemberTable members_;
    ChannelComputers computers_;
    ShutdownCountdowns countdowns_;
    NetworkPart network_;
    UserCommandRunner userCommands_;
    AlertActions alerts_;
    // The alert actions of raises while the threads run; before and after,
    // and with the threads left to a test, they run on the raising thread.
    AlertLanes alertLanes_;
    UserList userList_;
    platform::FileStore trayValues_;  // shared with the desktop users' tray agents
    NoDesktopWindows desktop_;
    StatusWindow statusWindow_;
    ProcessManager processManager_;
    EmailSettingsRequests emailSettings_;
    std::unique_ptr<UpsProbes> upsProbes_;
    DetectionRequests detections_;

    LoopThread worker_;
    LoopThread timer_;
    LoopThread networkThread_;
    Cadence contactLines_{clock_, kWorkerPeriodMs};
    Cadence networkSteps_{clock_, kNetworkPeriodMs};
};

}  // namespace service
