#pragma once
// The monitor: what the timer slots do (status polls, link checks, the
// periodic poll and data log, the battery-replacement date), the handler
// that turns every poll result into the communication state, and the alarm
// evaluation that compares the 80 alarm bytes of a poll with the ones last
// reported, applies each alarm's notification delay, raises the matching
// events and steers the UPS shutdown countdown by the highest severity.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "comm/drivers/ups_driver.h"
#include "platform/clock.h"
#include "service/events/data_log.h"
#include "service/device/device_manager.h"
#include "service/events/event_dispatch.h"
#include "service/events/event_history.h"
#include "service/events/event_table.h"
#include "service/base/request_router.h"
#include "service/base/service_options.h"
#include "service/base/settings_store.h"
#include "service/events/status_lines.h"
#include "service/base/timer_table.h"

namespace service {

// The slots of the timer table.
namespace timer_slot {
inline constexpr size_t kAlarmEvaluation = 0;
inline constexpr size_t kStatusPoll = 1;
inline constexpr size_t kUpsCountdown = 2;
inline constexpr size_t kLinkCheck = 3;
inline constexpr size_t kPeriodicPoll = 4;
inline constexpr size_t kServiceFlag = 5;
inline constexpr size_t kMonitorStarted = 6;
inline constexpr size_t kContactShutdown = 7;
inline constexpr size_t kNetworkCountdown = 9;
inline constexpr size_t kBatteryDate = 12;
}  // namespace timer_slot

struct MonitorParts {
    DeviceManager& device;
    TimerTable& timers;
    RequestRouter& router;
    RequestModeTable& modes;
    SettingsStore& settings;
    EventTable& events;
    EventDispatch& dispatch;
    EventHistory& history;
    DataLog& dataLog;
    StatusLines& lines;
    platform::Clock& clock;
    const ServiceOptions& options;
    std::atomic<uint16_t>& statusChangeCounter;
    std::atomic<bool>& systemShuttingDown;
    // Sends the status notice round to the member computers again.
    std::function<void()> startMemberStatusRound;
};

class AlarmMonitor {
public:
    static constexpr size_t kAlarms = comm::kUpsAlarmCount;

    explicit AlarmMonitor(MonitorParts parts);

    // Puts the slot handlers into the timer table.
    void InstallHandlers();
    // Monitor start (start-up step 6) and stop (after the timer thread).
    void StartMonitorTimers();
    void StopMonitorTimers();

    // Every poll's result (also a load-off command's and a connect's):
    // runs with the UPS lock held.
    void HandlePollResult(UpsResult result, comm::UpsDataBlock& data);
    // Slot 0.
    void EvaluateAlarms();
    // The local shutdown starts (the shutdown countdowns call it).
    void TriggerSystemShutdown();

    // The UPS shutdown countdown's end (seconds since 1970), 0 when none
    // runs; the countdown of slot 2 reads it.
    int64_t upsCountdownEnd() const { return countdownEnd_.load(); }
    bool alarmNotified(size_t alarm) const { return alarm < kAlarms && notified_[alarm].load() != 0; }
    uint8_t overallSeverity() const { return lastSeverity_.load(); }

private:
    // What an evaluation decided, carried out once the UPS lock is free.
    struct Action {
        enum Kind { Raise, HistoryOnly, PowerAnomaly, BatteryState, MeterLine, WrongProductLine };
        Action(Kind k, uint8_t e) : kind(k), event(e) {}
        Kind kind;
        uint8_t event = 0;
        int8_t state = 0;
        MeterSet meters;
    };

    bool queuePoll(const std::function<void(UpsResult)>& done);
    void statusPoll(bool fromTimer, UpsResult result);
    void linkCheck(bool fromTimer);
    void periodicPoll(bool fromTimer);
    void batteryDateCheck();
    void evaluateLocked(comm::UpsDataBlock& data, std::vector<Action>& actions, bool& rearm);
    // A poll's data with no alarm, nothing changed since the last evaluation
    // and no countdown: an evaluation would do nothing.
    bool nothingToJudgeLocked(const comm::UpsDataBlock& data) const;
    // Alarm 0 while the driver's own port is not open: true when that
    // decided what the change means.
    bool judgeClosedPort(comm::UpsDataBlock& data, int64_t now, std::vector<Action>& actions);
    void steerCountdown(uint8_t severity, const comm::UpsDataBlock& data, int64_t now);
    bool dataLogOn() const;
    void runActions(const std::vector<Action>& actions);

    MonitorParts parts_;
    std::array<std::atomic<uint8_t>, kAlarms> notified_{};
    std::atomic<uint8_t> lastSeverity_{0};
    int lastBatteryState_ = -1;  // under the UPS data lock
    std::atomic<int64_t> graceUntil_{0};
    std::atomic<int64_t> countdownEnd_{0};
    std::atomic<bool> stopped_{false};
};

}  // namespace service
