/*
 * Builds every part of the monitoring service in one constructor and connects the parts through
 * lambdas that capture this, then runs the start and stop sequences and one pass of each of the
 * worker, timer and network threads. StartMonitor reads the files in a fixed order, queues the
 * first comm-port request that connects the UPS, and only then starts the alert lanes, the monitor
 * timers and the threads. StopMonitor undoes this in steps numbered 2 to 7, and works after a
 * failed start too. Each thread pass does its due work and returns how long it may sleep and which
 * descriptors end the sleep early. Start and stop are serialised by one mutex.
 */
#include "service/host/service_core.h"

#include "common/record_file.h"
#include "common/tray_values.h"
#include "platform/shared_folder.h"
#include "mail/tl_smtp_mail.h"
#include "service/network/local_addresses.h"
#include "service/alerts/email_alert.h"
#include "service/base/message_table.h"

namespace service {

namespace {

// Milliseconds between reads of the hold flag file while the installer keeps it in place.
constexpr int64_t kHoldPollMs = 100;
// Given to the battery-date timer slot when replacement dates were read, so that slot falls due
// soon after start.
constexpr int64_t kBatteryDateFirstCheck = 10;

}  // namespace

// Members are built in the header's declaration order, not this list's order. Each lambda only
// captures this and reaches its target member when it is called, so a part built earlier can hold
// a callback into one built later, as driverHost_ does with dispatch_.
ServiceCore::ServiceCore(const platform::InstallPaths& paths, const ServiceOptions& options,
                         platform::Clock& clock, platform::EventLog& log, Setup setup)
    : paths_(paths),
      options_(options),
      clock_(clock),
      log_(log),
      setup_(std::move(setup)),
      settings_(paths_, clock_),
      dispatcher_(*this),
      router_(modes_, queue_,
              [this](uint8_t id, uint8_t* data, size_t length, const RequestOrigin& origin) {
                  // The router's callback and the worker's queue step both end in DispatchRequest,
                  // so a request gets the same access checks and handler whichever path it takes.
                  return dispatcher_.DispatchRequest(id, data, length, origin);
              }),
      grants_(clock_),
      statusLines_(clock_),
      timers_(clock_),
      dataLog_(paths_, clock_),
      usbLink_(comm::SystemVendorUsbDriver(), clock_),
      legacySettings_(settings_, options_),
      device_(settings_, modes_, options_, clock_, paths_),
      driverHost_(DriverHostParts{settings_, modes_, device_, timers_, dataLog_, clock_, paths_,
                                  [this](uint8_t event, int16_t parameter, uint8_t extra) {
                                      // Driver events enter the event dispatch the same way as the
                                      // device hook's raiseEvent, with event, parameter and extra
                                      // byte passed unchanged.
                                      dispatch_.RaiseEventEx(event, parameter, extra);
                                  },
                                  [this] { return stopping(); }, &countdowns_, setup_.serialPorts}),
      events_(paths_, clock_, settings_),
      history_(paths_, clock_, log_,
               EventHistory::Texts{[this] { return static_cast<uint32_t>(events_.count()); },
                                   [this](const EventHistoryRecord& r) { return dispatch_.HistoryText(r); }}),
      dispatch_(EventDispatchParts{events_, history_, dataLog_, settings_, statusLines_, device_,
                                   [this] { return static_cast<int>(countdowns_.countdownMinutes()); },
                                   [this] { return computerName_; }}),
      monitor_(MonitorParts{device_, timers_, router_, modes_, settings_, events_, dispatch_, history_, dataLog_,
                            statusLines_, clock_, options_, statusChangeCounter_, systemShuttingDown_,
                            [this] { network_.StartMemberStatusRound(); }}),
      computers_(clock_, [this](const std::string& address) { return network_.IsOwnAddressText(address); }),
      countdowns_(CountdownParts{clock_, settings_, device_, timers_, router_, computers_, members_, modes_,
                                 statusChangeCounter_, [this](uint8_t event) { dispatch_.RaiseEvent(event); },
                                 [this] { return monitor_.upsCountdownEnd(); },
                                 [this] { monitor_.TriggerSystemShutdown(); }, timer_slot::kUpsCountdown,
                                 timer_slot::kNetworkCountdown}),
      network_(UdpServerParts{router_, members_, computers_, settings_, device_, clock_}, modes_, setup_.ports,
               setup_.listAddresses, setup_.transportNetworks, &log_),
      userCommands_(UserCommandParts{paths_.root(), [this] { return systemShuttingDown_.load(); },
                                     setup_.utmpPath.empty() ? platform::DefaultUtmpPath() : setup_.utmpPath, &log_,
                                     setup_.startAlertPrograms}),
      alerts_(AlertActionParts{events_, statusLines_, paths_, clock_, userCommands_,
                               setup_.sendMail ? setup_.sendMail : BoundedMailSender(setup_.mailDeadlineMs),
                               [this] { return dispatch_.countdownMinutes(); },
                               [this] { return dispatch_.anomalyCount(); }, [this] { return computerName_; },
                               [this] { return std::string(common::textOf(network_.group().groupName)) + "*"; },
                               [this] { return device_.snapshot().upsIdentityText; }, &log_}),
      alertLanes_(alerts_, [this] { return systemShuttingDown_.load(); }, &log_),
      userList_(paths_.join(user_list_files::kList), clock_),
      trayValues_(paths_.join(common::tray_values::kFolder), platform::kSharedFileMode),
      statusWindow_(StatusWindowParts{clock_, log_, statusLines_, loopEnd_, trayValues_, setup_.shutdownAction.get(),
                                      windowRules_, desktop_}),
      processManager_(ProcessManagerParts{paths_.bin(), clock_, &log_,
                                          [this] {
                                              // Evaluated each time it is asked, so it follows
                                              // later changes to the port type and the active
                                              // driver. It is false whenever the setup disables
                                              // the process manager, and otherwise needs a
                                              // non-zero port type or the XcpUps driver.
                                              return setup_.startProcessManager &&
                                                     (settings_.config().portType != 0 ||
                                                      device_.activeDriver() == DriverKind::XcpUps);
                                          },
                                          [this] { return emailSettings_.pop3Enabled(); },
                                          [this](uint8_t event) { dispatch_.RaiseEvent(event); }}),
      emailSettings_(EmailRequestParts{paths_.root(), paths_.p3Data(), processManager_, kDefaultSenderWord,
                                       [this] { return computerName_; }, &log_}),
      upsProbes_(setup_.upsProbes ? setup_.upsProbes() : MakeSystemUpsProbes(paths_.root(), clock_, setup_.serialPorts)),
      detections_(DetectionParts{[this] { return settings_.config(); }, *upsProbes_,
                                 [this](bool on) { device_.SetDetectionRunning(on); },
                                 [this] { device_.UpsDisconnect(); }, [this] { device_.UpsConnect(); }, &log_,
                                 setup_.serialPorts}),
      worker_(clock_, "vs-worker"),
      timer_(clock_, "vs-timer"),
      networkThread_(clock_, "vs-network") {
    // The device shares the worker thread's stop event rather than a stop event of its own.
    device_.setStopEvent(&worker_.stopEvent());
    // The hooks are filled in here, once every member exists, and are moved into the device below,
    // before the monitor and countdown handlers are installed.
    DeviceHooks hooks;
    hooks.pollResult = [this](UpsResult result, comm::UpsDataBlock& data) { monitor_.HandlePollResult(result, data); };
    hooks.raiseEvent = [this](uint8_t event, int16_t parameter, uint8_t extra) {
        dispatch_.RaiseEventEx(event, parameter, extra);
    };
    hooks.stopping = [this] { return stopping(); };
    // Per-segment shutdown timing, manual shutdowns and the end of segment commands all go to the
    // countdowns, which own the segment state.
    hooks.segmentOffDelay = [this](uint16_t segment) { return countdowns_.GetLongestShutdownTime(segment); };
    hooks.shutdownCarriedOut = [this](uint16_t segment) { countdowns_.ApplyManualShutdown(segment); };
    hooks.segmentCommandEnded = [this](uint16_t segment) { countdowns_.EndSegmentCommand(segment); };
    hooks.resetChannelFiles = [this] { countdowns_.channels().ResetChannelFiles(countdowns_.restartDelays()); };
    // A driver error is shown in red among the status lines and also goes to the event log at
    // error level.
    hooks.driverError = [this](const std::string& text) {
        statusLines_.add(text, LineColour::Red);
        log_.report(platform::EventLevel::Error, text);
    };
    device_.setHooks(std::move(hooks));
    monitor_.InstallHandlers();
    countdowns_.InstallHandlers();
    // A slow mail server must not hold up the thread that raised the event
    // (the timer counting a shutdown down), nor the other actions.
    dispatch_.SetAlertActions([this](const RaisedEvent& raised) { return alertLanes_.Raise(raised); });
    // Without a shutdown function from the setup, the local operating-system shutdown goes through
    // this core's status window.
    if (!setup_.shutdownSystem) {
        setup_.shutdownSystem = [this] { return statusWindow_.ShutdownSystem(); };
    }
    // With no osName function the name stays empty.
    osName_ = setup_.osName ? setup_.osName() : std::string();
    computerName_ = ComputerName();
    // Drivers go in last, once every part and hook exists, because the install function reaches
    // device(), driverHost(), usbLink() and the other parts through the core.
    if (setup_.installDrivers) {
        setup_.installDrivers(*this);
    }
}

// RequestStop comes first, so a start still waiting on the hold flag gives up. StopMonitor then
// takes the start/stop mutex after that start returns, and with no reporter it announces no steps.
ServiceCore::~ServiceCore() {
    RequestStop();
    StopMonitor(nullptr);
    device_.RemoveDrivers();
}

// Records the error for startupError() and returns false, so a failing step can end StartMonitor
// with a single return.
bool ServiceCore::fail(uint16_t error) {
    startupError_.store(error);
    return false;
}

// Returns false when a stop was asked for, whether during the wait or just as the flag went away.
// Otherwise it returns true once the flag can no longer be read.
bool ServiceCore::waitWhileHoldFlag() {
    // The installer holds the service back while it rewrites the settings.
    const std::string hold = paths_.join(files::kHoldFlag);
    uint8_t byte = 0;
    // The loop runs as long as one byte of the hold flag file can be read. A missing or unreadable
    // file ends the wait at once.
    while (common::ReadRecordFile(clock_, hold, &byte, 1, 0, common::SeekOrigin::Start, 1, 1) == common::kFileOk) {
        if (stopping_.load()) {
            return false;
        }
        clock_.sleepMs(kHoldPollMs);
    }
    return !stopping_.load();
}

// startupError_ is cleared first, so a false return that leaves it at 0 means the start was
// stopped while it waited.
bool ServiceCore::StartMonitor() {
    std::lock_guard<std::mutex> lock(startStopMutex_);
    startupError_.store(0);

    if (!ReadWindowRules(paths_.join(files::kWindowRules), windowRules_)) {
        return fail(kTextNoConfiguration);
    }
    // The event table's start: the hold flag, the settings, then the table.
    if (!waitWhileHoldFlag()) {
        return false;
    }
    if (!settings_.ReadServiceConfig(options_)) {
        return fail(kTextNoConfiguration);
    }
    if (!events_.LoadEventTable()) {
        return fail(kTextNoAlertFile);
    }
    alerts_.FindGenAlert();
    // A non-zero code from loading the network group becomes the start-up error as it stands.
    const uint16_t networkError = network_.LoadNetworkGroup();
    if (networkError != 0) {
        return fail(networkError);
    }

    // UPS data and request slots; the first queued request connects the UPS.
    device_.InitUpsData();
    emailSettings_.Load();
    countdowns_.InitChannelState(paths_);
    // The defaults are loaded first, so the three alert-info messages can then be set to run at
    // once, and only when the generic alert was found.
    modes_.loadDefaults();
    if (alerts_.genAlertAvailable()) {
        // Until the first connect reloads the modes, as the event table's
        // start sets them.
        for (uint8_t id : {protocol::msg::ManagementAlertInfoGet, protocol::msg::ManagementAlertInfoSet,
                           protocol::msg::ManagementAlertInfoTest}) {
            modes_.set(id, kModeAtOnce);
        }
    }
    // Whether the first connect is pending comes from the result of initialising the SMB
    // statistics.
    device_.setFirstConnectPending(settings_.InitSmbStatistics());
    if (settings_.ReadBatteryReplaceDates()) {
        timers_.SetTimerSlot(timer_slot::kBatteryDate, kBatteryDateFirstCheck);
    }
    settings_.ReadStatistics();
    settings_.ReadLogRetention();
    auto connect = settings_.GetCommSettings();
    // The class as stored stays: the consoles' class codes cannot name class
    // 1 (their 1 is class 5), so a round trip through them would change it.
    connect.upsClass = 0;
    // startupConnectPending_ is set before the request is routed, so the handler of this request
    // already sees the pending start-up connect.
    std::array<uint8_t, protocol::kNidiPayloadNormal> payload{};
    protocol::NIDIPackRecord(connect, payload.data(), payload.size());
    startupConnectPending_.store(true);
    router_.RouteRequest(protocol::msg::AdvancedCommPortSet, payload.data(), payload.size(), kPriorityOwnCommand, nullptr,
                         RequestOrigin{});

    processManager_.NoteIfMissing();
    // Without threads the alert lanes are not started, and alert actions then run on the raising
    // thread.
    if (setup_.runThreads && !alertLanes_.Start()) {
        return fail(kTextNoThreads);
    }
    // The monitor: status lines, log paths, the timer slots, event 6.
    monitor_.StartMonitorTimers();
    // This flag lets StopMonitor stop the monitor timers exactly once, even after a start that
    // failed later on.
    monitorTimersStarted_ = true;
    // With the threads left to a test, the monitor counts as running at once. The test then drives
    // WorkerStep, TimerTick and NetworkStep itself.
    if (!setup_.runThreads) {
        monitorRunning_.store(true);
        return true;
    }
    // A failure here returns with monitorRunning_ still false. Threads already started keep
    // running until the next StopMonitor, which the destructor also calls.
    if (!worker_.start([this] { return workerPass(); }) || !device_.StartPollThread()) {
        return fail(kTextNoThreads);
    }
    if (!timer_.start([this] { return timerPass(); }) ||
        !networkThread_.start([this] { return networkPass(); })) {
        return fail(kTextNoThreads);
    }
    monitorRunning_.store(true);
    return true;
}

// The worker and the poll thread stop first, so no more requests or polls arrive. The timers come
// next, then the alert lanes drain and the network closes. The event table is freed only after all
// three threads are stopped. Checkpoints 2 to 7 continue the host's checkpoint 1.
void ServiceCore::StopMonitor(const CheckpointReporter& report) {
    std::lock_guard<std::mutex> lock(startStopMutex_);
    const bool running = monitorRunning_.load();
    // Each step is announced only for a monitor that had started; threads a
    // failed start left behind are stopped all the same.
    const auto step = [&](uint32_t checkpoint, uint32_t waitHintMs) {
        if (running && report) {
            report(checkpoint, waitHintMs);
        }
    };
    step(2, 15000);
    worker_.stop();
    device_.StopPollThread();
    device_.StopDumpWriters();
    step(3, 10000);
    timer_.stop();
    if (monitorTimersStarted_) {
        monitor_.StopMonitorTimers();
        monitorTimersStarted_ = false;
    }
    // The alerts of the last events (the stop's own among them), bounded.
    alertLanes_.Stop();
    step(4, 10000);
    networkThread_.stop();
    network_.Close();
    step(5, 1000);
    events_.FreeEventTable();
    step(6, 10000);
    processManager_.Stop();
    step(7, 15000);
    // monitorRunning_ drops only after the last part is stopped, so a concurrent reader never sees
    // false while threads are still being stopped.
    detections_.StopAll();
    monitorRunning_.store(false);
}

// When ContactPollLines reports true, setting the alarm-evaluation slot to 0 makes that slot due
// on the next timer tick.
void ServiceCore::pollContactLines() {
    // A contact-closure UPS has no poll: its lines are read and judged at once.
    if (device_.ContactPollLines()) timers_.SetTimerSlot(timer_slot::kAlarmEvaluation, 0);
}

// Its result decides whether workerPass goes on for another round.
bool ServiceCore::dispatchNextQueued() {
    return queue_.workerStep([this](uint8_t id, uint8_t* data, size_t length, const RequestOrigin& origin) {
        return dispatcher_.DispatchRequest(id, data, length, origin);
    });
}

void ServiceCore::WorkerStep() {
    pollContactLines();
    dispatchNextQueued();
}

NextWake ServiceCore::workerPass() {
    // Reset before looking, so that a request queued from here on ends the wait.
    queue_.arrivals().reset();
    // The contact-line check runs before each request, so a long run of queued requests does not
    // push the 250 ms contact read far past its time.
    do {
        if (contactLines_.due()) pollContactLines();
    } while (!worker_.stopping() && dispatchNextQueued());
    // Only a contact-closure UPS gives the worker periodic work of its own.
    return {device_.contactClosure() ? contactLines_.msUntilDue() : kIdleWaitMs, {queue_.arrivals().fd()}};
}

void ServiceCore::TimerTick() { timers_.TimerTick(); }

// The timer thread sleeps until the next due slot, at most kIdleWaitMs, and wakes early when its
// wake descriptor becomes readable.
NextWake ServiceCore::timerPass() {
    TimerTick();
    return {timers_.msUntilNextDue(kIdleWaitMs), {timers_.wakeFd()}};
}

void ServiceCore::NetworkStep() {
    network_.Step();
}

// Each pass does either the periodic step, when its 300 ms cadence is due, or a receive, never
// both. The pass sleeps at most until the next step while steps are needed, otherwise up to the
// idle bound, and network descriptors end the sleep early.
NextWake ServiceCore::networkPass() {
    // Reset before looking, so that a round started from here on ends the wait.
    network_.statusRoundStarted().reset();
    if (networkSteps_.due()) {
        NetworkStep();
    } else {
        network_.Receive();
    }
    return {network_.needsSteps() ? networkSteps_.msUntilDue() : kIdleWaitMs, network_.wakeFds()};
}

}  // namespace service
