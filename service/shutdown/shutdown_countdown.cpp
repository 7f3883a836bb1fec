/*
 * Runs two shutdown countdowns: a power-fail countdown toward the end the UPS reports, and a
 * schedule countdown per UPS channel toward its next scheduled switch-off, each driven by its own
 * timer slot. Each run works out under mutex_ what must change and collects it in an Effects
 * value; apply then, with the lock released, writes both status records, updates statistics,
 * raises events, queues UPS commands through the request router and triggers the system shutdown.
 * Member computers learn of countdowns through the notice queues of ChannelComputers, and the
 * member table supplies their reported shutdown times. HandleRequest also answers the channel and
 * schedule requests of the console protocol.
 */
#include "service/shutdown/shutdown_countdown.h"

#include <algorithm>

#include "protocol/nidi.h"
#include "service/base/local_time.h"
#include "service/base/payload_view.h"

namespace service {

namespace {

namespace msg = protocol::msg;
namespace result = protocol::nidi_result;
using Row = comm::UpsChannelTable;

// Status-record bytes the countdowns set, each with its time at 100 + 4n.
constexpr size_t kCountingDown = 0;
constexpr size_t kLastMinute = 1;
constexpr size_t kShutdownStarted = 3;
constexpr size_t kScheduledOff = 12;
// kCountdownField holds the shown minutes as a 16-bit value; mark is never used on it, so it gets
// no time stamp.
constexpr size_t kCountdownField = 504;
// Alarm bytes, read relative to kAlarmOffset in the reported status.
constexpr size_t kAlarmLowBattery = 4;
constexpr size_t kAlarmBatteryEnd = 10;

constexpr uint8_t kEventCountdown = 0;
constexpr uint8_t kEventLastMinute = 1;
constexpr uint8_t kEventCountdownCancelled = 2;
constexpr uint8_t kEventScheduledOff = 12;
constexpr uint8_t kEventBatteryExhausted = 26;
// Schedule countdowns display minutes only from this value down; higher minutes are tracked but
// not shown.
constexpr uint16_t kLastWarnedMinute = 5;

// ScheduleTimes requests carry 40 entries of 12 bytes: a 4-byte time followed by its local-time
// fields.
constexpr size_t kScheduleTimeEntries = 40;
constexpr size_t kScheduleTimeSize = 12;
// Records of AdvShutdownSched requests start after an 8-byte header.
constexpr size_t kRecordsOffset = 8;

// Example: kShutdownStarted (3) has its time at 112, kScheduledOff (12) at 148.
size_t timeOf(size_t mark) { return 100 + 4 * mark; }

// Sets a status byte and stamps its time together.
void mark(comm::UpsStatusRecord& s, size_t byte, uint8_t value, uint32_t now) {
    s.setU8(byte, value);
    s.setU32(timeOf(byte), now);
}

// Clears the byte when it is set, noting the time.
void clearMark(comm::UpsStatusRecord& s, size_t byte, uint32_t now) {
    // Leaving a clear byte alone keeps its earlier time stamp.
    if (s.u8(byte) != 0) mark(s, byte, 0, now);
}

// 0 stands for no wake time yet, so the first candidate is taken as is.
int64_t earlier(int64_t next, int64_t t) { return next == 0 ? t : std::min(next, t); }

// What both countdowns show in the status record.
void showShutdownStarted(comm::UpsStatusRecord& s, uint32_t t) {
    // Value 2 here, not mark's 1; the time is stamped separately below.
    s.setU8(kShutdownStarted, 2);
    s.setU16(kCountdownField, 0);
    clearMark(s, kLastMinute, t);
    s.setU32(timeOf(kShutdownStarted), t);
}

void showLastMinute(comm::UpsStatusRecord& s, uint32_t t) {
    s.setU8(kLastMinute, 2);
    s.setU16(kCountdownField, 1);
    clearMark(s, kCountingDown, t);
    s.setU32(timeOf(kLastMinute), t);
}

// Minutes are captured by value, so the change can run later in apply.
std::function<void(comm::UpsStatusRecord&, uint32_t)> showMinutes(uint16_t minutes) {
    return [minutes](comm::UpsStatusRecord& s, uint32_t t) {
        mark(s, kCountingDown, 1, t);
        s.setU16(kCountdownField, minutes);
    };
}

}  // namespace

// Rounds up to whole minutes: 61 s left gives 2, 60 s gives 1, 1 s gives 1, and a time reached or
// past gives 0.
int64_t MinutesUntil(int64_t t, int64_t now) { return t <= now ? 0 : (t - now + 59) / 60; }

// Members initialize in declaration order, so parts_ and schedule_ must be declared before
// channels_, which takes references to both.
ShutdownCountdowns::ShutdownCountdowns(CountdownParts parts)
    : parts_(std::move(parts)),
      schedule_(parts_.clock),
      channels_(parts_.clock, parts_.computers, parts_.members, schedule_, parts_.modes) {}

// The handlers capture this, so the object must outlive the timers' use of these slots.
void ShutdownCountdowns::InstallHandlers() {
    parts_.timers.SetHandler(parts_.powerFailSlot, [this] { RunPowerFailCountdown(); });
    parts_.timers.SetHandler(parts_.scheduleSlot, [this] { RunScheduleCountdown(); });
}

void ShutdownCountdowns::InitChannelState(const platform::InstallPaths& paths) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.fill(Channel{});
        powerFailShown_ = kNoCountdown;
    }
    parts_.computers.ClearReports();
    // Both take calls clear one notice per call, so these loops discard every notice left from
    // before.
    while (parts_.computers.TakeMemberToPoll() >= 0) {
    }
    int16_t minutes = 0;
    while (parts_.computers.TakePendingMemberCountdown(minutes) >= 0) {
    }
    // kNoCountdown marks that no countdown minutes are on show.
    countdownMinutes_.store(kNoCountdown);
    channels_.InitChannelState(paths);
    schedule_.InitSchedules(paths.join("Config/VoltsentinelSchedule.adv"));
    // Runs after the schedules are loaded, so deadlines come from them; it also arms the schedule
    // timer.
    ComputeAllChannels();
}

void ShutdownCountdowns::apply(Effects& effects) {
    // Truncated to 32 bits, the width of the status record's time fields.
    const auto now = static_cast<uint32_t>(parts_.clock.wallSeconds());
    if (!effects.status.empty()) {
        // Both records, so that consoles see the countdown at once.
        parts_.device.WithData([&](comm::UpsDataBlock& data) {
            for (auto& change : effects.status) {
                change(data.workingStatus, now);
                change(data.reportedStatus, now);
            }
        });
        // Stored only when a status change was applied.
        lastChange_.store(now);
    }
    if (effects.statistics || effects.pfShutdown) {
        const bool battery = effects.statistics;
        const bool shutdown = effects.pfShutdown;
        // One callback updates both counters, so the statistics record is touched once per run.
        parts_.settings.UpdateSmbStatistics([&](common::SmbStatisticsRecord& s) {
            if (shutdown) ++s.pfShutdown;
            if (battery) {
                ++s.timeOnBatterySinceInstall;
                ++s.timeOnBatterySinceReset;
            }
        });
    }
    // Events go out in the order the run pushed them; without raiseEvent they are dropped.
    for (uint8_t event : effects.events) {
        if (parts_.raiseEvent) parts_.raiseEvent(event);
    }
    // The UPS commands go through the request queue like any other.
    const auto queue = [this](uint8_t id, const auto& request) {
        // Each request is packed into a normal-size payload and routed with own-command priority.
        std::array<uint8_t, protocol::kNidiPayloadNormal> payload{};
        protocol::NIDIPackRecord(request, payload.data(), payload.size());
        parts_.router.RouteRequest(id, payload.data(), payload.size(), kPriorityOwnCommand, nullptr, RequestOrigin{});
    };
    // Each switch holds segment, off delay and restart delay, in that order.
    for (const auto& s : effects.switches) {
        protocol::NIDISwitchSegmentDataType request;
        request.segment = s[0];
        request.offDelay = s[1];
        request.restartDelay = s[2];
        queue(msg::SwitchSegment, request);
    }
    for (const auto& l : effects.loadOffs) {
        protocol::NIDIShutdownLoadDataType request;
        request.segment = l[0];
        request.seconds = l[1];
        queue(msg::ShutdownLoad, request);
    }
    // The system shutdown comes last, after the UPS commands are queued.
    if (effects.shutdown && parts_.triggerSystemShutdown) parts_.triggerSystemShutdown();
}

// finish is when the UPS countdown ends, 0 when none runs; this computer starts shutting down
// downSystemTime seconds before it.
void ShutdownCountdowns::RunPowerFailCountdown() {
    const int64_t now = parts_.clock.wallSeconds();
    const auto config = parts_.settings.config();
    const int64_t downTime = config.downSystemTime;
    const int64_t finish = parts_.upsCountdownEnd ? parts_.upsCountdownEnd() : 0;
    const auto status = parts_.device.reportedStatus();
    const bool batteryExhausted =
        status[kAlarmOffset + kAlarmLowBattery] != 0 || status[kAlarmOffset + kAlarmBatteryEnd] != 0;

    Effects fx;
    int64_t next = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int64_t base = 0;
        int64_t countdown = kNoCountdown;
        if (finish == 0) {
            // With no UPS countdown, member reports and sent load-offs are forgotten, so a later
            // power failure starts afresh.
            parts_.computers.ClearReports();
            for (auto& c : state_) c.offSent = false;
        } else {
            // Example: finish at now + 900 and downSystemTime 300 give base now + 600 and a
            // countdown of 10.
            base = finish - downTime;
            countdown = MinutesUntil(base, now);
        }
        // Slot 0 of the computer table gets finish and base, both 0 when nothing runs.
        parts_.computers.SetOwnShutdown(finish, base);
        // Only a running countdown is cut short: with the mains back, a
        // battery still low must not shut this computer down.
        if (batteryExhausted && finish != 0) {
            fx.events.push_back(kEventBatteryExhausted);
            countdown = 0;
        }
        // Status, events and statistics change only when the minutes differ from what is shown, so
        // runs within the same minute produce none of them.
        if (countdown != powerFailShown_) {
            // kNoCountdown fits in uint16_t, so value holds either the minutes or that marker.
            const auto value = static_cast<uint16_t>(countdown);
            if (countdown == 0) {
                fx.status.push_back(showShutdownStarted);
                fx.pfShutdown = true;
                fx.shutdown = true;
            } else if (countdown == 1) {
                fx.status.push_back(showLastMinute);
                fx.events.push_back(kEventLastMinute);
                fx.statistics = true;
            } else if (countdown == kNoCountdown) {
                // Clears whichever of the two bytes is set and resets the minutes field; with
                // neither set the record stays as it is.
                fx.status.push_back([](comm::UpsStatusRecord& s, uint32_t t) {
                    for (size_t byte : {kLastMinute, kCountingDown}) {
                        if (s.u8(byte) != 0) {
                            mark(s, byte, 0, t);
                            s.setU16(kCountdownField, kNoCountdown);
                        }
                    }
                });
                fx.events.push_back(kEventCountdownCancelled);
            } else {
                fx.status.push_back(showMinutes(value));
                fx.events.push_back(kEventCountdown);
                fx.statistics = true;
            }
            parts_.statusChangeCounter.fetch_add(1);
            powerFailShown_ = value;
            countdownMinutes_.store(value);
        }
        if (powerFailShown_ != kNoCountdown && powerFailShown_ != 0) {
            // Wakes when the shown minute would drop: base now + 600 with 10 shown gives base -
            // 540, 60 s from now.
            next = base - int64_t{powerFailShown_} * 60 + 60;
        }
        // The UPS switches each channel off once its computers are done.
        const size_t last = channels_.lastChannel();
        for (size_t c = 0; c <= last; ++c) {
            // Once channel 0, the whole UPS output, has its load-off, every channel is skipped.
            if (state_[c].offSent || state_[0].offSent) continue;
            // off is when the segment should go off, 0 when the channel has none.
            const int64_t off = channels_.GetSegmentOffTime(c, config.countdownTime, downTime);
            if (off == 0) continue;
            // No segment waits past the moment this computer starts shutting down.
            const int64_t limit = std::min(off, finish - downTime);
            if (now < limit) {
                next = earlier(next, limit);
            } else if (off - now <= kLongestLoadOffDelay) {
                // The delay sent is the seconds left before off, never negative; offSent keeps
                // later runs from sending it again.
                fx.loadOffs.push_back({static_cast<uint16_t>(c), static_cast<uint16_t>(std::max<int64_t>(0, off - now))});
                state_[c].offSent = true;
            } else {
                next = earlier(next, limit);
            }
        }
    }
    // Armed outside the lock with the delay in seconds; when nothing is due, no new wake is set.
    if (next != 0) parts_.timers.SetTimerSlot(parts_.powerFailSlot, next - now);
    apply(fx);
}

// Called by the schedule timer. A negative own channel is treated as 0.
void ShutdownCountdowns::RunScheduleCountdown() {
    const int64_t now = parts_.clock.wallSeconds();
    const int64_t downTime = parts_.settings.config().downSystemTime;
    const size_t own = static_cast<size_t>(std::max<int16_t>(0, parts_.computers.ownChannel()));
    const size_t last = channels_.lastChannel();
    // Cleared on every run and set again below only while channel 0 counts down for a computer on
    // another channel.
    parts_.computers.setBroadcastNotice(0);

    Effects fx;
    int64_t next = 0;
    bool reachedZero = false;
    bool ownSwitched = false;
    bool warning = false;  // a channel shown to this computer is in its last minutes
    std::vector<std::pair<size_t, uint16_t>> notices;
    std::vector<size_t> recompute;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Read before the loop; every channel's switch-off is measured against it below.
        const int64_t ownDeadline = state_[own].deadline;
        for (size_t c = 0; c <= last; ++c) {
            if (!channels_.controllable(c)) continue;
            Channel& ch = state_[c];
            // Channels 0 and own carry this computer, whose count runs downSystemTime earlier: a
            // deadline at now + 900 with downSystemTime 300 shows 10 minutes.
            const bool withController = c == 0 || c == own;
            int64_t d = ch.deadline;
            if (d != 0 && withController) d -= downTime;
            const auto m = static_cast<uint16_t>(ch.deadline == 0 ? kNotShown : MinutesUntil(d, now));
            if (m != ch.shown) {
                // Channels with member computers are shown only to their members, through notices,
                // not in this computer's status.
                if (withController || !channels_.channelHasComputers(c)) {
                    if (m == 0) {
                        fx.status.push_back(showShutdownStarted);
                        reachedZero = true;
                    } else if (m == 1) {
                        countdownMinutes_.store(m);
                        fx.status.push_back(showLastMinute);
                        parts_.statusChangeCounter.fetch_add(1);
                        fx.events.push_back(kEventLastMinute);
                    } else if (m >= 2 && m <= kLastWarnedMinute) {
                        countdownMinutes_.store(m);
                        fx.status.push_back(showMinutes(m));
                        fx.events.push_back(kEventCountdown);
                    }
                }
                ch.shown = m;
            }
            if ((withController || !channels_.channelHasComputers(c)) && ch.shown >= 1 &&
                ch.shown <= kLastWarnedMinute) {
                warning = true;
            }
            // Same wake rule as the power-fail countdown: the next run comes when the shown minute
            // would change.
            if (ch.shown != kNotShown) next = earlier(next, d - int64_t{ch.shown} * 60 + 60);

            // Members get the minutes to the deadline itself, without downSystemTime, and only
            // when the value changed; they are queued after the lock is released.
            const auto memberMinutes =
                static_cast<uint16_t>(ch.deadline == 0 ? kNotShown : MinutesUntil(ch.deadline, now));
            if (memberMinutes != ch.sent) {
                ch.sent = memberMinutes;
                notices.emplace_back(c, memberMinutes);
            }
            // Fires only when a run falls on the exact second of the deadline.
            if (ch.deadline == now && !withController) fx.events.push_back(kEventScheduledOff);

            // The segment goes off when its deadline comes, or with this
            // computer's own channel when that one is due first.
            int64_t off = ch.deadline;
            // While this computer's channel has a deadline, each channel goes off at the earlier
            // of its own time and the moment this computer starts shutting down.
            if (ownDeadline != 0) off = d == 0 ? 0 : std::min(d, ownDeadline - downTime);
            if (off == 0) continue;
            // Rounds down to the whole minute, negative values included: 1000 becomes 960.
            off -= ((off % 60) + 60) % 60;
            if (now < off) {
                next = earlier(next, off);
            } else if (ch.shown < kLastWarnedMinute) {
                // Segment, then MinutesUntil of the deadline as off delay, then the schedule's
                // offMinutes as restart delay.
                fx.switches.push_back({static_cast<uint16_t>(c),
                                       static_cast<uint16_t>(MinutesUntil(ch.deadline, now)), ch.offMinutes});
                if (withController) {
                    ownSwitched = true;
                } else {
                    // Other channels look up their next event after the lock is released, since
                    // ComputeChannelNextEvent takes mutex_ itself.
                    recompute.push_back(c);
                }
            }
        }
        // A schedule countdown that ended (switched, or its schedule
        // removed) leaves no minutes behind for later events to show.
        if (!warning && powerFailShown_ == kNoCountdown) countdownMinutes_.store(kNoCountdown);
        // Members are told channel 0's minutes when this computer sits on another channel, because
        // channel 0 is the whole UPS output.
        if (own != 0 && state_[0].shown != 0 && state_[0].shown != kNotShown) {
            parts_.computers.setBroadcastNotice(state_[0].shown);
        }
        if (reachedZero) {
            fx.status.push_back([](comm::UpsStatusRecord& s, uint32_t t) {
                mark(s, kScheduledOff, 1, t);
                s.setU16(kCountdownField, 0);
            });
            fx.events.push_back(kEventScheduledOff);
            // With this computer's channel switched, it shuts down; otherwise, when channel 0
            // reached 0 for a computer on another channel, segment 0 is switched with an off delay
            // of MinutesUntil(now + downSystemTime), e.g. 300 s gives 5, and it shuts down too.
            if (ownSwitched) {
                fx.shutdown = true;
            } else if (own != 0 && state_[0].shown == 0) {
                fx.switches.push_back({0, static_cast<uint16_t>(MinutesUntil(now + downTime, now)), state_[0].offMinutes});
                fx.shutdown = true;
            }
        }
    }
    // Notices and recomputes run without mutex_; the timer is armed after them, and apply comes
    // last.
    for (const auto& [channel, minutes] : notices) QueueMemberCountdown(channel, minutes);
    for (size_t c : recompute) ComputeChannelNextEvent(c);
    if (next != 0) parts_.timers.SetTimerSlot(parts_.scheduleSlot, next - now);
    apply(fx);
}

// Caller holds mutex_. With no next event the deadline becomes 0 and offMinutes keeps its last
// value.
void ShutdownCountdowns::computeLocked(size_t channel, int64_t now, int64_t downSystemTime) {
    Channel& ch = state_[channel];
    ch.deadline = 0;
    if (const auto off = schedule_.NextEvent(static_cast<int>(channel), now, downSystemTime)) {
        ch.deadline = off->start;
        ch.offMinutes = off->minutes;
    }
}

void ShutdownCountdowns::ComputeChannelNextEvent(size_t channel) {
    if (channel >= kChannelCount) return;
    const int64_t now = parts_.clock.wallSeconds();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        computeLocked(channel, now, parts_.settings.config().downSystemTime);
    }
    // Rearms the schedule timer with no delay so the countdown picks up the new deadline, then
    // drops dated events that have ended.
    parts_.timers.SetTimerSlot(parts_.scheduleSlot, 0);
    schedule_.DropEndedDatedEvents(now);
}

void ShutdownCountdowns::ComputeAllChannels() {
    const int64_t now = parts_.clock.wallSeconds();
    const int64_t downTime = parts_.settings.config().downSystemTime;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t c = 0; c < kChannelCount; ++c) {
            // Channels the UPS cannot switch keep their deadlines.
            if (channels_.controllable(c)) computeLocked(c, now, downTime);
        }
    }
    parts_.timers.SetTimerSlot(parts_.scheduleSlot, 0);
    schedule_.DropEndedDatedEvents(now);
}

bool ShutdownCountdowns::IsChannelOnNow(size_t channel) const {
    return schedule_.IsChannelOnNow(static_cast<int>(channel), parts_.clock.wallSeconds());
}

// Computers are matched by exact channel, so members on channel 0 miss a notice for channel 2;
// this computer, index 0, is skipped.
void ShutdownCountdowns::QueueMemberCountdown(size_t channel, uint16_t minutes) {
    const auto views = parts_.computers.Views();
    for (size_t i = 1; i < views.size(); ++i) {
        if (static_cast<size_t>(views[i].channel) == channel) {
            parts_.computers.QueueMemberCountdown(static_cast<int>(i), static_cast<int16_t>(minutes));
        }
    }
}

// Polls every counted member and returns the longest shutdown time last reported in the member
// table. Channel 0 counts every member; another channel counts its own and those on 0. Example:
// channel 2 with members on 0 (120 s), 2 (200 s) and 3 (500 s), this computer on 1: result 200.
uint32_t ShutdownCountdowns::GetLongestShutdownTime(uint16_t channel) {
    const auto views = parts_.computers.Views();
    uint32_t longest = 0;
    for (size_t i = 1; i < views.size(); ++i) {
        const int16_t on = views[i].channel;
        if (channel != 0 && on != 0 && on != static_cast<int16_t>(channel)) continue;
        parts_.computers.RequestPoll(static_cast<int>(i));
        const int member = parts_.members.FindByComputer(static_cast<uint16_t>(i));
        MemberTable::Entry entry;
        if (member >= 0 && parts_.members.Get(static_cast<size_t>(member), entry)) {
            longest = std::max<uint32_t>(longest, entry.shutdownTime);
        }
    }
    // This computer on channel 0 hangs on every segment, as members there do.
    const int16_t own = views.empty() ? 0 : views[0].channel;
    if (channel == 0 || own == 0 || static_cast<int16_t>(channel) == own) {
        longest = std::max<uint32_t>(longest, parts_.settings.config().downSystemTime);
    }
    return longest;
}

// Channel 0 or this computer's channel shuts this computer down; another channel with members gets
// a 0-minute countdown queued to them.
void ShutdownCountdowns::ApplyManualShutdown(uint16_t channel) {
    const int16_t own = parts_.computers.ownChannel();
    if (channel == 0 || static_cast<int16_t>(channel) == own) {
        if (parts_.triggerSystemShutdown) parts_.triggerSystemShutdown();
    } else if (channels_.channelHasComputers(channel)) {
        QueueMemberCountdown(channel, 0);
    }
}

// A scheduled channel gets an immediate schedule run, which resends its minutes; otherwise its
// members are sent kNotShown.
void ShutdownCountdowns::EndSegmentCommand(uint16_t channel) {
    if (channel >= kChannelCount) return;
    bool scheduled = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scheduled = state_[channel].deadline != 0;
        // Sent again by the schedule countdown's next run when it has minutes.
        state_[channel].sent = kNotShown;
    }
    if (scheduled) {
        parts_.timers.SetTimerSlot(parts_.scheduleSlot, 0);
    } else {
        QueueMemberCountdown(channel, kNotShown);
    }
}

ShutdownCountdowns::ChannelView ShutdownCountdowns::channelView(size_t channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Out-of-range channels give an empty view.
    if (channel >= kChannelCount) return ChannelView{};
    const Channel& c = state_[channel];
    return ChannelView{c.deadline, c.offMinutes, c.shown};
}

uint16_t ShutdownCountdowns::powerFailShown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return powerFailShown_;
}

// True while either countdown byte is set in the reported status; the two setters below receive
// it.
bool ShutdownCountdowns::countdownShown() const {
    const auto status = parts_.device.reportedStatus();
    return status[kCountingDown] != 0 || status[kLastMinute] != 0;
}

// The function captures this; set writes delay to the UPS, otherwise the UPS value is read into
// delay.
RestartDelayPort ShutdownCountdowns::restartDelays() {
    return [this](uint16_t segment, uint16_t& delay, bool set) {
        return set ? parts_.device.UpsSetRestartDelay(segment, delay) : parts_.device.UpsGetRestartDelay(segment, delay);
    };
}

uint8_t ShutdownCountdowns::HandleRequest(uint8_t id, uint8_t* data, size_t length) {
    // Read once per request and passed to the channel getters.
    const bool connected = parts_.device.dataForDrivers().upsConnected.load() != 0;
    switch (id) {
        case msg::ChannelInfo:
            return channels_.GetChannelInfo(data, length, connected);
        case msg::PowerFailRuntimeGet:
            return channels_.GetRunTimes(data, length);
        case msg::PowerFailRuntimeSet:
            return channels_.SetRunTimes(data, length, countdownShown());
        case msg::ChannelForceComputerGet:
            return channels_.GetComputer(data, length, connected);
        case msg::ChannelForceComputerSet:
            return channels_.SetComputer(data, length, countdownShown());
        case msg::RestartDelayGet:
            return channels_.GetRestartDelays(data, length);
        case msg::RestartDelaySet:
            return channels_.SetRestartDelays(data, length, restartDelays());
        default:
            // Anything that is not a channel request goes to the schedule requests.
            return scheduleRequest(id, data, length);
    }
}

uint8_t ShutdownCountdowns::scheduleRequest(uint8_t id, uint8_t* data, size_t length) {
    PayloadView p(data, length);
    const int64_t now = parts_.clock.wallSeconds();
    switch (id) {
        case msg::WeeklyLoadScheduleGet:
        case msg::WeeklyLoadScheduleSet: {
            // Channel at offset 0, the weekly half-hour slots from offset 2; a payload too short,
            // or a channel out of range or not controllable, is refused.
            const uint16_t channel = p.u16(0);
            if (channel > channels_.lastChannel() || !channels_.controllable(channel) ||
                !p.has(2, ShutdownSchedule::kHalfHourSlots)) {
                return result::Refused;
            }
            if (id == msg::WeeklyLoadScheduleGet) {
                const auto slots = schedule_.WeeklySlots(channel);
                p.copyIn(2, slots.data(), slots.size());
                return result::Success;
            }
            std::array<uint8_t, ShutdownSchedule::kHalfHourSlots> slots{};
            p.copyOut(2, slots.data(), slots.size());
            // Stored and written to the weekly file; a nonzero result is answered NotStored.
            const uint8_t written = schedule_.SetWeeklySlots(channel, slots, channels_.weeklyPath());
            return written == 0 ? result::Success : result::NotStored;
        }
        case msg::ScheduleTimes:
            // Fills each entry's fields at +4 with year since 1900, month 0–11, day, hour, minute,
            // second and weekday of its time in local time; entries with time 0 are left alone.
            // Example: year 2024 is sent as 124.
            for (size_t i = 0; i < kScheduleTimeEntries; ++i) {
                const size_t at = i * kScheduleTimeSize;
                const int64_t t = p.s32(at);
                if (t == 0 || !p.has(at, kScheduleTimeSize)) continue;
                struct tm local {};
                // Sent when the time cannot be converted.
                std::array<uint8_t, 7> fields{0, 1, 1, 0, 0, 0, 0};
                if (LocalTime(t, local)) {
                    fields = {static_cast<uint8_t>(local.tm_year), static_cast<uint8_t>(local.tm_mon),
                              static_cast<uint8_t>(local.tm_mday), static_cast<uint8_t>(local.tm_hour),
                              static_cast<uint8_t>(local.tm_min), static_cast<uint8_t>(local.tm_sec),
                              static_cast<uint8_t>(local.tm_wday)};
                }
                p.copyIn(at + 4, fields.data(), fields.size());
            }
            return result::Success;
        case msg::NextLoadEvent:
            // Current time at 0 and the next weekly switch-on at 4; offset 4 keeps what was
            // received when there is none.
            p.setU32(0, static_cast<uint32_t>(now));
            if (const auto on = schedule_.NextWeeklyOn(now)) p.setU32(4, static_cast<uint32_t>(*on));
            return result::Success;
        case msg::AdvShutdownSchedSizeSet:
        case msg::RollbackAdvShutdownSched:
            // Both drop the records gathered by AdvShutdownSchedSet and not yet committed.
            schedule_.ClearPending();
            return result::Success;
        case msg::AdvShutdownSchedSet: {
            // Record count at offset 4, capped at kMaxRecordsPerRequest; the first record beyond
            // the payload ends the loop. Records stay pending until CommitAdvShutdownSched.
            const size_t count = std::min<size_t>(p.u16(4), ShutdownSchedule::kMaxRecordsPerRequest);
            for (size_t i = 0; i < count; ++i) {
                const size_t at = kRecordsOffset + i * ScheduleRecord::kSize;
                if (!p.has(at, ScheduleRecord::kSize)) break;
                std::array<uint8_t, ScheduleRecord::kSize> bytes{};
                p.copyOut(at, bytes.data(), bytes.size());
                schedule_.AddPending(ScheduleRecord::FromBytes(bytes.data()));
            }
            return result::Success;
        }
        case msg::CommitAdvShutdownSched:
            // Commit replaces the active schedule, so every channel's deadline is recomputed.
            schedule_.Commit(true);
            ComputeAllChannels();
            return result::Success;
        case msg::AdvShutdownSchedSizeGet:
            // Builds the flat list that AdvShutdownSchedGet reads and returns its size at offset
            // 0.
            p.setU32(0, schedule_.BuildFlatList(now));
            return result::Success;
        case msg::AdvShutdownSchedGet: {
            // Start index at offset 0 and wanted count at 4; the count actually copied is written
            // back at 4.
            const size_t wanted = std::min<size_t>(p.u16(4), ShutdownSchedule::kMaxRecordsPerRequest);
            std::vector<ScheduleRecord> records;
            if (!schedule_.CopyFlatList(p.u32(0), wanted, records)) return result::Refused;
            size_t copied = 0;
            for (const auto& r : records) {
                if (!p.copyIn(kRecordsOffset + copied * ScheduleRecord::kSize, r.bytes().data(), r.bytes().size())) {
                    break;
                }
                ++copied;
            }
            p.setU16(4, static_cast<uint16_t>(copied));
            return result::Success;
        }
        default:
            return result::NotServed;
    }
}

}  // namespace service
