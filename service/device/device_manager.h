#pragma once
// The device manager: the one place where the service talks to the UPS. It
// owns the UPS data block that the protocol drivers fill, picks the driver
// that serves the configured UPS (by UPS class, connection type and the
// legacy-protocol flag file) anew for every operation, and wraps each driver
// operation in the service's bookkeeping: retries, the load-segment control
// switch, time stamps and events.
//
// Driver operations run one at a time under the UPS lock, which also guards
// the data block. After each operation the parts other threads read (the
// reported status, the meters, the load percentages, the identity) are
// published as a snapshot, so that readers never wait for a slow UPS.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "comm/drivers/ups_driver.h"
#include "platform/clock.h"
#include "platform/install_root.h"
#include "service/base/request_router.h"
#include "service/base/service_options.h"
#include "service/base/settings_store.h"
#include "service/base/stop_event.h"

namespace comm {
class UpsCode;
class XcpUps;
}  // namespace comm

namespace service {

using comm::UpsResult;
namespace ups_result = comm::ups_result;

constexpr size_t kStatusRecordSize = comm::UpsStatusRecord::kSize;
constexpr size_t kMeterRecordSize = comm::UpsMeterRecord::kSize;
constexpr size_t kAlarmOffset = comm::UpsStatusRecord::kAlarmOffset;
constexpr uint8_t kAlarmNotConnected = 255;  // alarm 0 while no UPS is connected
constexpr uint8_t kUpsKindUnknown = 4;
constexpr uint8_t kUpsKindConnecting = 1;
constexpr uint8_t kFirstContactClass = 10;

// Communication state of the timer logic.
namespace comm_state {
inline constexpr uint16_t kLost = 0;
inline constexpr uint16_t kAnswers = 1;
inline constexpr uint16_t kUnknown = 255;
}  // namespace comm_state

// Marks of the status record: status byte n goes with status value n (the
// 32-bit time at 100 + 4n) and with the event of the same number.
namespace status_mark {
inline constexpr size_t kServiceStarted = 6;
inline constexpr size_t kServiceStopped = 7;
inline constexpr size_t kCommunicationLost = 9;
inline constexpr size_t kLastTest = 10;
inline constexpr size_t kInstalled = 13;
uint32_t timeOffset(size_t mark);
// Sets (or clears) the mark's byte and stores time as its time.
void Set(comm::UpsStatusRecord& status, size_t mark, bool on, uint32_t time);
}  // namespace status_mark

enum class DriverKind : uint8_t { None, XcpUps, LegacyXcp, UpsCode, Contact };
// The driver of a UPS: the network card always speaks XCP; classes 0-4
// UPScode II; class 5 XCP, or the legacy XCP driver when the flag file is
// there (legacyProtocolFlag 0); 10 and above contact closure; 6-9 none.
DriverKind ChooseDriver(uint8_t upsClass, uint8_t portType, uint16_t legacyProtocolFlag);

// The per-phase load: output value 36 + p when present, else the largest
// quotient of a phase value and its rating; -1 when none applies.
std::array<int32_t, 3> PhaseLoadPercent(const comm::UpsMeterRecord& output);

// What the device manager tells and asks of the rest of the service.
struct DeviceHooks {
    // The poll-result handler of the timer logic; called with the UPS lock
    // held and the data block at hand.
    std::function<void(UpsResult result, comm::UpsDataBlock& data)> pollResult;
    // Raising an event; never called with the UPS lock held.
    std::function<void(uint8_t event, int16_t parameter, uint8_t extra)> raiseEvent;
    // True while the worker or the timers are stopping.
    std::function<bool()> stopping;
    // The shutdown engine: a segment's UPS off delay in seconds, the end of
    // a segment's command, a carried-out shutdown, the channel files reset.
    std::function<uint32_t(uint16_t segment)> segmentOffDelay;
    std::function<void(uint16_t segment)> segmentCommandEnded;
    std::function<void(uint16_t segment)> shutdownCarriedOut;
    std::function<void()> resetChannelFiles;
    // Why a driver could not connect, when it can say more than its result
    // (a port without the lines a contact-closure UPS needs); never called
    // with the UPS lock held.
    std::function<void(const std::string& text)> driverError;
};

struct XcpDriverVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t revision = 0;
    uint32_t build = 0;
    std::string text;
};

// What other threads read of the UPS.
struct UpsSnapshot {
    comm::UpsStatusRecord reportedStatus;
    comm::UpsMeterRecord output;
    comm::UpsMeterRecord input;
    comm::UpsMeterRecord battery;
    std::array<int32_t, 3> phaseLoadPercent{-1, -1, -1};
    std::string upsIdentityText;
    std::array<uint8_t, 2> loadSegmentControl{0, 0xFF};
    // The identity record of the last request 1 that reached the driver.
    comm::UpsInfoRecord info;
    bool infoKnown = false;
    // The XCP communication driver's version as the XCP UPS driver's last
    // connect found it (request 153); empty before one.
    XcpDriverVersion xcpDriverVersion;
};

class DeviceManager {
public:
    static constexpr int64_t kRetryWaitMs = 10000;
    static constexpr int64_t kDumpWaitMs = 60000;
    // How long a request waits for the first attempt of a poll it started
    // or found under way; a UPS that takes longer is answered from memory.
    static constexpr int64_t kPollAnswerWaitMs = 1000;
    // After a poll, the next one waits for the alarm evaluation of its
    // result, this long at most.
    static constexpr int64_t kEvaluationWaitMs = 2000;
    static constexpr int64_t kBriefLockWaitMs = 50;
    static constexpr int64_t kBriefLockStepMs = 2;
    // How long request 1 waits for an operation under way when no identity
    // was read yet.
    static constexpr int64_t kIdentityWaitMs = 1000;

    DeviceManager(SettingsStore& settings, RequestModeTable& modes, const ServiceOptions& options,
                  platform::Clock& clock, const platform::InstallPaths& paths);
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    void setHooks(DeviceHooks hooks);
    // Installs the driver of a kind; a kind without one serves like a UPS
    // class without a driver.
    void setDriver(DriverKind kind, std::unique_ptr<comm::UpsDriver> driver);
    // The block the drivers are built on; touch it only inside WithData.
    comm::UpsDataBlock& dataForDrivers() { return data_; }
    // A poll that finds the UPS silent waits between attempts on this event.
    void setStopEvent(const StopEvent* stop) { stop_ = stop; }

    // Start-up: clears the data; for classes below 10 alarm 0 says that no
    // UPS is connected.
    void InitUpsData();

    UpsResult UpsConnect();
    void UpsDisconnect();
    // A poll: within the poll rate, or while the alarm evaluation holds the
    // data, 0 at once. With the poll thread running, the poll's attempts and
    // the pauses between them run there: the caller waits only for a first
    // attempt that is quick, and a poll asked while the UPS is being retried
    // joins that cycle and answers 0 from memory; the cycle's end goes to the
    // poll-result hook. Without the thread (the worker stepped by hand) the
    // whole cycle runs here and its result is returned.
    UpsResult UpsPoll();
    bool StartPollThread();
    void StopPollThread();
    // The alarm evaluation has taken the last poll's result.
    void AlarmsEvaluated() { alarmsEvaluated_.store(true); }
    // Request 1: Done with the identity, or Busy when nothing is known yet
    // and an operation holds the UPS beyond kIdentityWaitMs or the UPS has
    // not answered since the start.
    UpsResult UpsGetInfo(comm::UpsInfoRecord& info);
    // Requests 29, 30 and 31: segment and the request's second value. With
    // load-segment control off or undecided the UPS is left alone and only
    // the computers are shut down.
    UpsResult UpsShutdown(uint8_t id, uint16_t segment, uint16_t value);
    UpsResult UpsCancelShutdown(uint16_t segment);
    UpsResult UpsShutdownLoad(uint16_t segment, uint16_t seconds);
    UpsResult UpsSwitchSegment(const comm::UpsSegmentSwitch& request);
    UpsResult UpsRestoreSegments();
    UpsResult UpsGetRestartDelay(uint16_t segment, uint16_t& delay);
    UpsResult UpsSetRestartDelay(uint16_t segment, uint16_t delay);
    // The same for a driver that calls back into the service while it holds
    // the UPS lock (its connect).
    UpsResult GetRestartDelayLocked(uint16_t segment, uint16_t& delay);
    UpsResult SetRestartDelayLocked(uint16_t segment, uint16_t delay);
    DriverKind activeDriverLocked() const;
    // Timer slot 7: the contact-closure UPS's shutdown signal.
    void ContactSendShutdownSignal();
    // The request worker's step: the contact-closure UPS's lines into its
    // alarms; false when no contact-closure UPS is configured.
    bool ContactPollLines();
    UpsResult UpsStartSystemTest();
    UpsResult UpsStartBatteryTest();
    UpsResult UpsGetSystemTestResult(comm::UpsTestResultRecord& result);
    UpsResult UpsGetBatteryTestResult(comm::UpsTestResultRecord& result);
    void UpsClearData();
    // The driver's link check; false too while an operation holds the UPS,
    // so that the timer thread never waits for one.
    bool UpsCheckLink();
    // The next poll goes to the UPS whatever the poll rate says.
    void ForceNextPoll() { forcePoll_.store(true); }
    // Request 157: the horn of an XCP UPS.
    UpsResult UpsHornStatus(uint8_t (&data)[2]);
    // Requests 68, 70, 71, 98 and 99, which only the UPScode II driver
    // serves: call runs with it; with another driver 1, and 68 with none 0.
    UpsResult UpsCodeRequest(uint8_t id, const std::function<UpsResult(comm::UpsCode&)>& call);
    // Whether the serving driver holds the port it opens itself; for the
    // alarm evaluation, which runs with the UPS lock held.
    comm::OwnPort PortStateLocked();
    // Request 146: a mail command; path receives the dump file's path.
    UpsResult UpsMailCommand(uint8_t subcommand, std::string& path);
    // Request 133 and 132: the load-segment control switch {valid, enabled}.
    UpsResult SetSegmentControl(uint8_t valid, uint8_t enabled);
    std::array<uint8_t, 2> segmentControl() const;
    // After event 20: the XCP driver opens its link again.
    void ReconnectXcpDriver();

    bool IsUpsConnecting() const { return data_.connecting.load() != 0; }
    // A driver serves the UPS and was asked to connect, with no disconnect
    // since (whether or not the UPS answered): its alarms are then watched.
    bool DriverAttachedLocked();
    void SetDetectionRunning(bool on) { data_.detectionRunning.store(on ? 1 : 0); }
    bool IsDetectionRunning() const { return data_.IsDetectionRunning(); }
    bool detectionRunning() const { return IsDetectionRunning(); }
    DriverKind activeDriver() const;

    // Stops the mail-command dump writers (the worker's stop).
    void StopDumpWriters();
    // Takes the drivers out (the service's end), closing their links.
    void RemoveDrivers();

    // Readers, from the published snapshot.
    UpsSnapshot snapshot() const;
    std::array<uint8_t, kStatusRecordSize> reportedStatus() const;
    // Meter record of request 4, 5 or 6.
    std::array<uint8_t, kMeterRecordSize> meters(uint8_t requestId) const;
    std::array<int32_t, 3> phaseLoadPercent() const;

    uint8_t upsKind() const { return upsKind_.load(); }
    void setUpsKind(uint8_t kind) { upsKind_.store(kind); }
    uint16_t commState() const { return commState_.load(); }
    void setCommState(uint16_t state) { commState_.store(state); }
    void setFirstConnectPending(bool pending) { data_.firstConnectPending.store(pending ? 1 : 0); }
    // Time of the last UPS shutdown command carried out (0 = none).
    int64_t lastShutdownCommandTime() const { return lastShutdownCommand_.load(); }

    // Runs f(data) with the UPS lock held (no driver operation under way),
    // then publishes. TryWithData returns false when an operation holds the
    // lock beyond a brief wait (one that is just ending, such as a poll
    // whose result armed the caller, is waited for).
    template <class F>
    void WithData(F&& f) {
        std::lock_guard<std::mutex> lock(upsMutex_);
        f(data_);
        publishLocked();
    }
    template <class F>
    bool TryWithData(F&& f) {
        // Tried in short steps rather than with a timed lock, which the
        // thread checker cannot follow.
        std::unique_lock<std::mutex> lock(upsMutex_, std::try_to_lock);
        for (int64_t waited = 0; !lock.owns_lock(); waited += kBriefLockStepMs) {
            if (waited >= kBriefLockWaitMs) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kBriefLockStepMs));
            lock.try_lock();
        }
        f(data_);
        publishLocked();
        return true;
    }
    // For the poll-result handler, which runs with the lock held.
    void ClearDataLocked();
    // A contact-closure UPS: its lines are read, not polled.
    bool contactClosure() const;

private:
    comm::UpsDriver* driverLocked(DriverKind& kind);
    comm::UpsDriver* driverOf(DriverKind kind) const;
    void publishLocked();
    void raise(uint8_t event, int16_t parameter = -1, uint8_t extra = 0);
    void disconnectLocked();
    void initSegmentControlLocked();
    void restoreSegmentsLocked();
    void updatePhaseLoadLocked();
    void appendLogManager(uint8_t enabled);
    // The shutdown command of requests 29-31 to the UPS.
    UpsResult shutdownUpsLocked(uint8_t id, uint16_t segment, uint16_t value);
    UpsResult startTest(bool system);
    bool segmentControlEnabled() const;
    void startDumpWriter(int kind);
    void WriteTestResultDump(int kind);
    bool waitRetry();
    // Whether a poll asked now goes to the UPS (not within the poll rate,
    // polling not suspended); mayWait false: an operation holding the UPS
    // counts as due rather than being waited for.
    bool pollDue(bool mayWait);
    // The attempts with their pauses, then the steps after a poll.
    UpsResult runPollCycle();
    UpsResult pollThroughThread();
    void pollLoop();

    SettingsStore& settings_;
    RequestModeTable& modes_;
    const ServiceOptions& options_;
    platform::Clock& clock_;
    platform::InstallPaths paths_;
    const StopEvent* stop_ = nullptr;
    DeviceHooks hooks_;

    mutable std::mutex upsMutex_;
    comm::UpsDataBlock data_;
    std::array<std::unique_ptr<comm::UpsDriver>, 5> drivers_;
    comm::XcpUps* xcpUps_ = nullptr;  // the XCP UPS driver among them, if installed

    mutable std::mutex snapshotMutex_;
    UpsSnapshot snapshot_;

    std::atomic<uint8_t> upsKind_{kUpsKindUnknown};
    std::atomic<uint16_t> commState_{comm_state::kUnknown};
    std::atomic<int64_t> lastShutdownCommand_{0};
    std::atomic<bool> forcePoll_{false};
    bool connectMade_ = false;  // under the UPS lock

    // The poll cycle of the poll thread, under pollMutex_; never taken with
    // the UPS lock held.
    struct PollCycle {
        bool running = false;  // asked and not yet ended
        bool wanted = false;   // asked, not yet taken by the thread
        int failedAttempts = 0;
        uint64_t ended = 0;    // cycles ended so far
        int64_t answerByMs = 0;
        int64_t endedAtMs = 0;
        UpsResult result = ups_result::Done;
    };
    std::mutex pollMutex_;
    std::condition_variable pollChanged_;
    PollCycle cycle_;
    StopEvent pollWanted_;
    StopEvent pollStop_;
    std::thread pollThread_;
    std::atomic<bool> pollThreadRunning_{false};
    std::atomic<bool> alarmsEvaluated_{false};

    // The two mail-command dump writers (system and battery test).
    std::mutex dumpMutex_;
    StopEvent dumpStop_;
    std::array<std::thread, 2> dumpWriters_;
    std::array<std::atomic<bool>, 2> dumpRunning_{};
};

}  // namespace service
