/*
 * Watches a UPS through its status polls, turns changes in its alarm bytes into events, log lines
 * and a shutdown countdown, and keeps the data log and battery date checks going. Timer slots
 * drive the work: a fired slot queues a status request through the router, and the request's
 * completion callback re-enters the same method with fromTimer false. HandlePollResult settles the
 * communication state on each result and wakes the evaluation slot only when something may have
 * changed. EvaluateAlarms judges the alarms while holding the device data and collects Actions,
 * then runs them after the data is released. StartMonitorTimers resets the per-run state and arms
 * the first slots; StopMonitorTimers sets stopped_, which every poll method checks before queueing
 * again.
 */
#include "service/monitor/alarm_monitor.h"

#include <algorithm>
#include <limits>

#include "comm/drivers/xcp_block_decode.h"
#include "common/little_endian.h"
#include "protocol/nidi.h"
#include "service/base/message_table.h"

namespace service {

namespace {

namespace msg = protocol::msg;

// Values of type size_t index the alarm bytes and notified_; the uint8_t event numbers go to
// RaiseEvent; the two slot constants index the battery meters.
constexpr uint8_t kRequestAfterConnect = 254;
constexpr size_t kAlarmOnBattery = 2;
constexpr size_t kAlarmOnBatteryOther = 3;
constexpr size_t kAlarmLowBattery = 4;
constexpr size_t kAlarmUpsOff = 5;
constexpr size_t kAlarmBatteryEnd = 10;
constexpr size_t kAlarmShutdownImminent = 14;
constexpr uint8_t kEventOutOfTable = 22;
constexpr uint8_t kEventCommunicationBack = 21;
constexpr uint8_t kEventPortUnusable = 9;
constexpr uint8_t kEventPowerAnomaly = 18;
constexpr uint8_t kEventShuttingDown = 3;
constexpr uint8_t kEventServiceStarted = 6;
constexpr uint8_t kEventServiceStopped = 7;
constexpr uint8_t kEventBatteryDue = 11;
constexpr size_t kBatteryStateSlot = 9;
constexpr size_t kBatteryRuntimeSlot = 6;
// A runtime that reads as this value after scaling down by 100 is counted as
// kRuntimeUnknownMinutes.
constexpr uint32_t kRuntimeUnknown = 9999;
constexpr uint32_t kRuntimeUnknownMinutes = 30;
// Seconds, like every countdown end, which is kept as wall-clock seconds.
constexpr int64_t kShortenedCountdown = 60;
constexpr int64_t kLinkCheckSeconds = 1;
constexpr int64_t kFirstPeriodicPoll = 2;
constexpr int32_t kDischarging = 1;

}  // namespace

AlarmMonitor::AlarmMonitor(MonitorParts parts) : parts_(std::move(parts)) {}

// Each handler captures this, so the monitor must outlive any firing of these slots. The status
// poll slot passes Done so that a timer-started poll is never counted as a retry.
void AlarmMonitor::InstallHandlers() {
    auto& t = parts_.timers;
    t.SetHandler(timer_slot::kAlarmEvaluation, [this] { EvaluateAlarms(); });
    t.SetHandler(timer_slot::kStatusPoll, [this] { statusPoll(true, ups_result::Done); });
    t.SetHandler(timer_slot::kLinkCheck, [this] { linkCheck(true); });
    t.SetHandler(timer_slot::kPeriodicPoll, [this] { periodicPoll(true); });
    t.SetHandler(timer_slot::kBatteryDate, [this] { batteryDateCheck(); });
    t.SetHandler(timer_slot::kContactShutdown, [this] { parts_.device.ContactSendShutdownSignal(); });
    // The clock set back moves the data-log times with the slots.
    t.SetClockBackHandler([this](int64_t delta) { parts_.dataLog.ShiftTimes(delta); });
}

// A UPS of a contact class never has a data log, even with an interval set.
bool AlarmMonitor::dataLogOn() const {
    const auto config = parts_.settings.config();
    return config.dataLogInterval != 0 && config.upsClass < kFirstContactClass;
}

// Zero-filled payload of the normal size. The completion keeps only the result byte, and done is
// copied into it. The return is true only when the router gave back a nonzero value, that is, when
// the request was queued; callers re-arm their own slot otherwise.
bool AlarmMonitor::queuePoll(const std::function<void(UpsResult)>& done) {
    parts_.device.ForceNextPoll();
    std::vector<uint8_t> payload(protocol::kNidiPayloadNormal, 0);
    return parts_.router.RouteRequest(
               msg::UPSStatus, payload.data(), payload.size(), kPriorityStatusPoll,
               [done](const uint8_t*, size_t, uint8_t result) { done(result); }, RequestOrigin{}) != 0;
}

// A contact-class UPS is never polled: its alarms are judged at once instead.
void AlarmMonitor::statusPoll(bool fromTimer, UpsResult result) {
    if (parts_.settings.config().upsClass >= kFirstContactClass) {
        parts_.timers.SetTimerSlot(timer_slot::kAlarmEvaluation, 0);
        return;
    }
    if (stopped_.load()) return;
    // A failed poll is followed by another until the UPS is declared lost;
    // from then on polls answer from memory that it is lost, and the
    // periodic poll and the consoles' requests find it again.
    const bool retry = result != ups_result::Done && parts_.device.commState() != comm_state::kLost;
    // The timer start and each retry queue a poll whose completion comes back here with fromTimer
    // false. Retries go on until a Done result or until the comm state reads kLost.
    if (fromTimer || retry) {
        queuePoll([this](UpsResult r) { statusPoll(false, r); });
    } else {
        // Answered, perhaps from memory while the UPS is being retried: the
        // alarms whose delay ran out are judged now all the same.
        parts_.timers.SetTimerSlot(timer_slot::kAlarmEvaluation, 0);
    }
}

// Each link check that queued a poll is followed by the next only after that poll completes and
// calls back with fromTimer false, which arms the slot again. Polls are therefore never stacked up
// by this slot.
void AlarmMonitor::linkCheck(bool fromTimer) {
    if (stopped_.load()) return;
    // A link that is down or busy is looked at again a second later; so is
    // one whose poll could not be queued.
    if (!fromTimer || !parts_.device.UpsCheckLink() || !queuePoll([this](UpsResult) { linkCheck(false); })) {
        parts_.timers.SetTimerSlot(timer_slot::kLinkCheck, kLinkCheckSeconds);
    }
}

// Two steps. The timer fires and queues a poll, returning without re-arming. The poll's completion
// then does the data-log work and arms the next aligned poll. If the poll cannot be queued, the
// method falls through and re-arms at once.
void AlarmMonitor::periodicPoll(bool fromTimer) {
    const auto config = parts_.settings.config();
    if (config.upsClass >= kFirstContactClass || stopped_.load()) return;
    if (fromTimer) {
        if (queuePoll([this](UpsResult) { periodicPoll(false); })) return;
    } else if (config.dataLogInterval != 0) {
        const int64_t now = parts_.clock.wallSeconds();
        const int64_t interval = config.dataLogInterval;
        // Lines older than dataLogDays days are removed whenever the clean time has come.
        if (now >= parts_.dataLog.nextCleanTime()) {
            parts_.dataLog.CleanDataLogs(now - static_cast<int64_t>(config.dataLogDays) * DataLog::kDaySeconds, now);
        }
        // Start of the current interval. With an interval of 300 and now 1000, start is 900. A
        // line is written only if 900 has reached nextRecordTime, and the next one is due at 1200.
        // Polls that come more often than the interval therefore write at most one line per
        // boundary.
        const int64_t start = now - now % interval;
        if (start >= parts_.dataLog.nextRecordTime()) {
            parts_.dataLog.setNextRecordTime(start + interval);
            const UpsSnapshot s = parts_.device.snapshot();
            parts_.dataLog.WriteMeters(MeterSet{s.input, s.output, s.battery});
        }
    }
    parts_.timers.ArmTimerSlotAligned(timer_slot::kPeriodicPoll, config.pollingInterval);
}

void AlarmMonitor::batteryDateCheck() {
    // The date the replacement falls due: the installation stamps now and
    // three years on, and it is the later one that warns.
    const int64_t date = parts_.settings.batteryReplaceDates().warningDate;
    // Zero or less means no date is set, and the slot is left unarmed.
    if (date <= 0) return;
    const int64_t now = parts_.clock.wallSeconds();
    // Once due, the event is raised and the slot is not armed again. Otherwise the slot waits out
    // the remaining seconds, for example 100 if the date is now plus 100.
    if (now >= date) {
        parts_.dispatch.RaiseEvent(kEventBatteryDue);
    } else {
        parts_.timers.SetTimerSlot(timer_slot::kBatteryDate, date - now);
    }
}

void AlarmMonitor::HandlePollResult(UpsResult result, comm::UpsDataBlock& data) {
    const int64_t now = parts_.clock.wallSeconds();
    auto& device = parts_.device;
    // The reply left no data: the stored data is cleared and the request after connect is refused
    // until the UPS answers again.
    if (result == ups_result::NoAnswer) {
        device.ClearDataLocked();
        parts_.modes.set(kRequestAfterConnect, kModeRefuse);
        if (device.commState() != comm_state::kLost) {
            // Within the grace time a silent UPS is not yet called lost.
            const int64_t grace = graceUntil_.load();
            // Returning here also skips the evaluation slot, so no alarm is judged during the
            // grace time.
            if (grace != 0 && now < grace) return;
            // pollingSuspended is raised around these writes. It is the same flag that makes
            // evaluateLocked re-arm and nothingToJudgeLocked report work to do.
            data.pollingSuspended = 1;
            data.workingStatus.setAlarm(0, comm::AlarmBitSeverity(0));
            data.workingStatus.setAlarmTime(0, static_cast<uint32_t>(now));
            data.pollingSuspended = 0;
            device.setCommState(comm_state::kLost);
        }
    } else {
        // Any answer ends the grace time for good.
        graceUntil_.store(0);
        // First answer after silence: the alarm 0 time is cleared and the request after connect is
        // allowed at once. Alarm 0 becomes kAlarmNotConnected for a contact class, or 0 otherwise.
        if (device.commState() != comm_state::kAnswers) {
            data.workingStatus.setAlarmTime(0, 0);
            device.setCommState(comm_state::kAnswers);
            parts_.modes.set(kRequestAfterConnect, kModeAtOnce);
            const bool contact = parts_.settings.config().upsClass >= kFirstContactClass;
            data.workingStatus.setAlarm(0, contact ? kAlarmNotConnected : 0);
        }
    }
    // Most polls find the UPS as it was: that is settled here, where the
    // data is at hand, instead of waking the timer thread to find it out.
    if (result != ups_result::NoAnswer && nothingToJudgeLocked(data)) {
        parts_.device.AlarmsEvaluated();
        return;
    }
    parts_.timers.SetTimerSlot(timer_slot::kAlarmEvaluation, 0);
}

// True only when the next evaluation could find no change. Data must not be suspended and the
// driver must be attached. The working bytes must equal the reported ones. No severity or
// countdown may be left from the last pass. Every alarm byte must be zero, since a set one may be
// waiting on its delay. The battery state must be unknown or unchanged.
bool AlarmMonitor::nothingToJudgeLocked(const comm::UpsDataBlock& data) const {
    const auto& working = data.workingStatus;
    if (data.pollingSuspended.load() != 0 || !parts_.device.DriverAttachedLocked() ||
        working.bytes() != data.reportedStatus.bytes() || lastSeverity_.load() != 0 || countdownEnd_.load() != 0) {
        return false;
    }
    for (size_t i = 0; i < kAlarms; ++i) {
        if (working.alarm(i) != 0) return false;
    }
    const bool stateKnown = data.batteryMeters.valid(kBatteryStateSlot);
    return !stateKnown || static_cast<int>(data.batteryMeters.value(kBatteryStateSlot)) == lastBatteryState_;
}

// TryWithData returns false when the data is held elsewhere. Actions are only gathered under the
// data, so raising events and writing logs happen after it is released.
void AlarmMonitor::EvaluateAlarms() {
    std::vector<Action> actions;
    bool rearm = false;
    const bool ran =
        parts_.device.TryWithData([&](comm::UpsDataBlock& data) { evaluateLocked(data, actions, rearm); });
    if (!ran || rearm) {
        // A driver operation holds the data, or no UPS is connected: look
        // again in a second rather than wait.
        parts_.timers.SetTimerSlot(timer_slot::kAlarmEvaluation, 1);
        return;
    }
    // Called only after a full pass; a re-armed pass leaves it for later.
    parts_.device.AlarmsEvaluated();
    runActions(actions);
}

void AlarmMonitor::evaluateLocked(comm::UpsDataBlock& data, std::vector<Action>& actions, bool& rearm) {
    if (!parts_.device.DriverAttachedLocked() || data.pollingSuspended.load() != 0) {
        rearm = true;
        return;
    }
    // Raised while the reported bytes are rewritten, so HandlePollResult and nothingToJudgeLocked
    // see the data as not settled.
    data.pollingSuspended = 1;
    const int64_t now = parts_.clock.wallSeconds();
    const uint32_t visible = parts_.events.GetVisibleEventCount();
    auto& working = data.workingStatus;
    const auto& reported = data.reportedStatus;

    // Compared before judging: any change at all, pending ones included, starts the member status
    // round.
    bool differed = false;
    for (size_t i = 0; i < kAlarms; ++i) differed = differed || working.alarm(i) != reported.alarm(i);

    uint8_t severity = 0;
    bool pending = false;
    int64_t soonest = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < kAlarms; ++i) {
        const uint8_t now8 = working.alarm(i);
        const uint8_t old = reported.alarm(i);
        const bool notified = notified_[i].load() != 0;
        const int64_t delay = parts_.events.GetNotificationDelay(i);
        // Clamped at 0 so an alarm time ahead of the clock counts as just set.
        const int64_t age = std::max<int64_t>(0, now - static_cast<int64_t>(working.alarmTime(i)));
        // Example: delay 10 and an alarm set 4 s ago give age 4, so the alarm is pending with 6 s
        // left. A pending alarm adds nothing to severity.
        if (now8 != 0 && !notified && age <= delay) {
            pending = true;  // still inside its notification delay
            soonest = std::min(soonest, delay - age);
            continue;
        }
        // The second part fires an alarm once its delay has passed. By then reported equals
        // working, because each pass copies working into reported.
        if (now8 != old || (now8 != 0 && !notified)) {
            if (i == 0) {
                // A closed or wrong-product port is judged as such, and its severity still counts.
                if (judgeClosedPort(data, now, actions)) {
                    severity = std::max(severity, now8);
                    continue;
                }
                if (old == kAlarmNotConnected && now8 == 0) {
                    // The first answer after a connect.
                    status_mark::Set(working, status_mark::kCommunicationLost, false, static_cast<uint32_t>(now));
                    notified_[0] = 0;
                    actions.emplace_back(Action::Raise, kEventCommunicationBack);
                    continue;
                }
                if (old == 0) {
                    status_mark::Set(working, status_mark::kCommunicationLost, false, static_cast<uint32_t>(now));
                }
            }
            // Alarms past the visible event count share kEventOutOfTable. The clearing event is
            // always the raising event's number plus one.
            uint32_t event = AlarmEventNumber(i);
            if (event >= visible) event = kEventOutOfTable;
            if (now8 != 0) {
                notified_[i] = 1;
                actions.emplace_back(Action::Raise, static_cast<uint8_t>(event));
            } else if (notified) {
                notified_[i] = 0;
                actions.emplace_back(Action::Raise, static_cast<uint8_t>(event + 1));
            } else {
                // Gone within its delay: a wink, logged only.
                actions.emplace_back(Action::HistoryOnly, static_cast<uint8_t>(event));
                // Only the two on-battery alarms count a short power anomaly.
                if (i == kAlarmOnBattery || i == kAlarmOnBatteryOther) {
                    actions.emplace_back(Action::PowerAnomaly, kEventPowerAnomaly);
                }
            }
        }
        severity = std::max(severity, now8);
    }

    data.reportedStatus = working;
    data.pollingSuspended = 0;
    // The previous severity is kept for the next pass's change test and for nothingToJudgeLocked.
    const uint8_t previous = lastSeverity_.exchange(severity);
    if (differed && parts_.startMemberStatusRound) parts_.startMemberStatusRound();
    // Consoles watch this counter to learn that the UPS's state changed.
    if (severity != previous) parts_.statusChangeCounter.fetch_add(1);

    // Once the UPS-off alarm is notified, severity 0 is passed, which cancels a running countdown
    // unless the system is already shutting down.
    steerCountdown(notified_[kAlarmUpsOff].load() != 0 ? 0 : severity, data, now);

    if (pending) {
        // The delay has ended once the age is past it: a second after the
        // remaining time, not in the same second, which would poll at once
        // and find the alarm still pending.
        parts_.timers.SetTimerSlot(timer_slot::kStatusPoll, soonest + 1);
    } else {
        parts_.timers.DisarmTimerSlot(timer_slot::kStatusPoll);
    }

    // lastBatteryState_ is -1 after a start, so the first valid reading is always logged.
    if (data.batteryMeters.valid(kBatteryStateSlot)) {
        const int state = static_cast<int>(data.batteryMeters.value(kBatteryStateSlot));
        if (state != lastBatteryState_) {
            Action logState(Action::BatteryState, 0);
            logState.state = static_cast<int8_t>(state);
            actions.push_back(logState);
            // A meter line is written on entering or leaving discharging, so the data log holds
            // the moment power changed.
            if ((state == kDischarging || lastBatteryState_ == kDischarging) && dataLogOn()) {
                Action line(Action::MeterLine, 0);
                line.meters = MeterSet{data.inputMeters, data.outputMeters, data.batteryMeters};
                actions.push_back(line);
            }
            lastBatteryState_ = state;
        }
    }
}

// Returns false for any other port state, and alarm 0 is then judged as a normal alarm. Setting
// notified_[0] lets a later clearing raise the clearing event.
bool AlarmMonitor::judgeClosedPort(comm::UpsDataBlock& data, int64_t now, std::vector<Action>& actions) {
    // Not a UPS that stopped answering: its port could not be opened, or the
    // cable check found a UPS of another product and closed it again.
    const comm::OwnPort port = parts_.device.PortStateLocked();
    if (port != comm::OwnPort::Closed && port != comm::OwnPort::WrongProduct) return false;
    notified_[0] = 1;
    if (port == comm::OwnPort::WrongProduct) {
        // A UPS of another product gets a console line only: no event and no communication-lost
        // mark.
        actions.emplace_back(Action::WrongProductLine, 0);
    } else {
        status_mark::Set(data.workingStatus, status_mark::kCommunicationLost, true, static_cast<uint32_t>(now));
        actions.emplace_back(Action::Raise, kEventPortUnusable);
    }
    return true;
}

void AlarmMonitor::steerCountdown(uint8_t severity, const comm::UpsDataBlock& data, int64_t now) {
    const auto config = parts_.settings.config();
    const int64_t delay = config.downSystemTime;
    // Stores the end in seconds, where 0 means none, and wakes the countdown slot to act on it at
    // once.
    const auto run = [&](int64_t end) {
        countdownEnd_.store(end);
        parts_.timers.SetTimerSlot(timer_slot::kUpsCountdown, 0);
    };
    const auto notified = [&](size_t alarm) { return notified_[alarm].load() != 0; };
    // Severity 2 starts a countdown only if none runs. Example: a runtime meter of 1500 scales to
    // 15 minutes; with batteryTimeRemaining 5 that leaves 10 minutes, and with a delay of 30 the
    // end is now+630. The result is never below 1 minute.
    if (severity == 2) {
        if (countdownEnd_.load() == 0) {
            int64_t minutes = config.countdownTime;
            if (config.usingBatteryTimeRemaining != 0) {
                minutes = 1;
                if (data.batteryMeters.valid(kBatteryRuntimeSlot)) {
                    uint32_t runtime = data.batteryMeters.value(kBatteryRuntimeSlot) / 100;
                    if (runtime == kRuntimeUnknown) runtime = kRuntimeUnknownMinutes;
                    minutes = std::max<int64_t>(1, static_cast<int64_t>(runtime) - config.batteryTimeRemaining);
                }
            }
            run(now + minutes * 60 + delay);
        }
        if (notified(kAlarmOnBattery) || notified(kAlarmOnBatteryOther)) {
            // On battery with low or ended battery notified, a countdown with more than 60 s left
            // beyond the delay is cut to 60 s plus the delay.
            if ((notified(kAlarmBatteryEnd) || notified(kAlarmLowBattery)) &&
                countdownEnd_.load() - now - delay > kShortenedCountdown) {
                run(now + kShortenedCountdown + delay);
            }
            if (notified(kAlarmShutdownImminent) && countdownEnd_.load() != now + delay) run(now + delay);
        }
    } else if (severity == 3) {
        if (countdownEnd_.load() == 0) run(now + delay);
    } else if (severity <= 1) {
        // Once a system shutdown is triggered, a lower severity must not cancel the countdown.
        if (parts_.systemShuttingDown.load()) return;
        if (countdownEnd_.load() != 0) run(0);
        parts_.timers.DisarmTimerSlot(timer_slot::kStatusPoll);
    }
}

// Runs in the order the pass recorded them, so a raise and its clearing stay in sequence.
void AlarmMonitor::runActions(const std::vector<Action>& actions) {
    for (const auto& a : actions) {
        switch (a.kind) {
            case Action::Raise:
                parts_.dispatch.RaiseEvent(a.event);
                break;
            case Action::HistoryOnly:
                parts_.dispatch.WriteWink(a.event);
                break;
            case Action::PowerAnomaly:
                parts_.settings.UpdateSmbStatistics([](common::SmbStatisticsRecord& s) {
                    ++s.minorBatt;
                    ++s.numPFMinorSinceLastCleared;
                });
                parts_.dispatch.RaiseEvent(a.event);
                break;
            case Action::BatteryState:
                parts_.history.WriteBatteryState(a.state);
                break;
            case Action::MeterLine:
                parts_.dataLog.WriteMeters(a.meters);
                break;
            case Action::WrongProductLine: {
                // The product name goes in as text, never as a format.
                std::string line = GetMessageText(kTextWrongProduct);
                // Only the first "%s" is replaced; text without it is shown unchanged.
                const size_t at = line.find("%s");
                if (at != std::string::npos) {
                    line.replace(at, 2, std::string(common::textOf(parts_.settings.productModel().productName)));
                }
                parts_.lines.add(line, LineColour::Yellow);
                break;
            }
        }
    }
}

void AlarmMonitor::StartMonitorTimers() {
    // Cleared first, so the poll callbacks work again after a stop.
    stopped_.store(false);
    parts_.lines.clear();
    for (auto& n : notified_) n.store(0);
    lastSeverity_.store(0);
    lastBatteryState_ = -1;
    // A grace end of 0 lets the first silent poll mark the UPS lost.
    graceUntil_.store(parts_.options.unavailableGraceUntil);
    countdownEnd_.store(0);
    parts_.dataLog.ChooseFolder();

    int64_t stoppedAt = 0;
    // The history decides from the newest data-log line's time whether the last run ended without
    // a stop. If so, the stopped message is written at that time.
    if (parts_.history.RecordUncleanStop([this](int64_t& t) { return parts_.dataLog.NewestLineTime(t); },
                                         &stoppedAt)) {
        parts_.dataLog.WriteMessageAt(data_log_text::kLogStopped, stoppedAt);
    }

    const auto config = parts_.settings.config();
    const int64_t now = parts_.clock.wallSeconds();
    if (config.upsClass < kFirstContactClass) {
        parts_.history.WriteBatteryState(battery_state::kLogStarted);
        if (config.dataLogInterval != 0) {
            parts_.dataLog.WriteMessage(data_log_text::kLogStarted);
            // The first line falls on the next boundary: now 1000 and interval 300 give 1200.
            parts_.dataLog.setNextRecordTime(now - now % config.dataLogInterval + config.dataLogInterval);
        }
        parts_.timers.SetTimerSlot(timer_slot::kLinkCheck, kLinkCheckSeconds);
        parts_.timers.ArmTimerSlotAligned(timer_slot::kPeriodicPoll, kFirstPeriodicPoll);
        parts_.timers.SetTimerSlot(timer_slot::kMonitorStarted, 0);
    }
    parts_.device.WithData([&](comm::UpsDataBlock& data) {
        auto& status = data.workingStatus;
        // The service-stopped mark left by the last stop is cleared, and the start time is
        // stamped.
        if (status.u8(status_mark::kServiceStopped) != 0) {
            status_mark::Set(status, status_mark::kServiceStopped, false, static_cast<uint32_t>(now));
        }
        status.setU32(status_mark::timeOffset(status_mark::kServiceStarted), static_cast<uint32_t>(now));
    });
    parts_.dispatch.RaiseEvent(kEventServiceStarted);
}

void AlarmMonitor::StopMonitorTimers() {
    // A second call does nothing. Disarming every slot stops new polls, and stopped_ stops the
    // callbacks of polls already queued from queueing more.
    if (stopped_.exchange(true)) return;
    parts_.timers.DisarmAllTimerSlots();
    const auto config = parts_.settings.config();
    if (config.upsClass < kFirstContactClass) {
        parts_.history.WriteBatteryState(battery_state::kLogStopped);
        if (config.dataLogInterval != 0) parts_.dataLog.WriteMessage(data_log_text::kLogStopped);
    }
    const auto now = static_cast<uint32_t>(parts_.clock.wallSeconds());
    parts_.device.WithData([&](comm::UpsDataBlock& data) {
        status_mark::Set(data.workingStatus, status_mark::kServiceStopped, true, now);
    });
    parts_.dispatch.RaiseEvent(kEventServiceStopped);
}

void AlarmMonitor::TriggerSystemShutdown() {
    // Set before the request so that steerCountdown no longer cancels the running countdown.
    parts_.systemShuttingDown.store(true);
    // The shutdown is queued first: nothing the event's alerts do (a mail
    // server that does not answer) may delay it while the UPS counts down.
    std::vector<uint8_t> payload(protocol::kNidiPayloadNormal, 0);
    // Queued with no completion callback: the result is not waited for.
    parts_.router.RouteRequest(msg::ShutdownSystem, payload.data(), payload.size(), kPriorityOwnCommand, nullptr,
                               RequestOrigin{});
    parts_.dispatch.RaiseEvent(kEventShuttingDown);
}

}  // namespace service
