#pragma once
// The shutdown engine: the two countdowns that shut the computers down in
// order and switch the UPS output and its load segments off and on.
//
// The power-fail countdown (timer slot 2) counts down to this computer's
// shutdown from the UPS countdown's end and the members' reports, warns,
// starts the local shutdown and queues the UPS load-off commands (83). The
// schedule countdown (timer slot 9) counts every channel down to its next
// scheduled off time, warns, notifies the members and queues the segment
// switches (82). Also what the UPS drivers ask of the channels, and the
// console requests on channels and schedules.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "comm/drivers/ups_driver.h"
#include "platform/clock.h"
#include "service/shutdown/channel_files.h"
#include "service/device/device_manager.h"
#include "service/shutdown/member_table.h"
#include "service/base/request_router.h"
#include "service/base/settings_store.h"
#include "service/shutdown/shutdown_schedule.h"
#include "service/base/timer_table.h"

namespace service {

struct CountdownParts {
    platform::Clock& clock;
    SettingsStore& settings;
    DeviceManager& device;
    TimerTable& timers;
    RequestRouter& router;
    ChannelComputers& computers;
    MemberTable& members;
    RequestModeTable& modes;
    std::atomic<uint16_t>& statusChangeCounter;
    std::function<void(uint8_t event)> raiseEvent;
    // The UPS shutdown countdown's end (seconds since 1970, 0 = none).
    std::function<int64_t()> upsCountdownEnd;
    std::function<void()> triggerSystemShutdown;
    size_t powerFailSlot;
    size_t scheduleSlot;
};

class ShutdownCountdowns {
public:
    static constexpr uint16_t kNoCountdown = 1000;
    static constexpr uint16_t kNotShown = 0x7FFF;
    // A load-off delay must fit the command's 16-bit seconds.
    static constexpr int64_t kLongestLoadOffDelay = 32767;

    explicit ShutdownCountdowns(CountdownParts parts);

    ChannelSettings& channels() { return channels_; }
    ShutdownSchedule& schedule() { return schedule_; }

    // UPS data initialisation: the per-channel state, the channel files and
    // the schedules.
    void InitChannelState(const platform::InstallPaths& paths);
    // Puts the two countdowns into the timer table.
    void InstallHandlers();

    // Slot 2 and slot 9.
    void RunPowerFailCountdown();
    void RunScheduleCountdown();

    // The channel's deadline from its next scheduled event; slot 9 runs.
    void ComputeChannelNextEvent(size_t channel);
    void ComputeAllChannels();
    bool IsChannelOnNow(size_t channel) const;
    // The longest shutdown time (seconds) among the channel's computers,
    // who are asked to report again; at least the UPS shutdown delay when
    // the channel feeds this computer.
    uint32_t GetLongestShutdownTime(uint16_t channel);
    // A UPS shutdown of the channel was carried out.
    void ApplyManualShutdown(uint16_t channel);
    // A UPS command for the channel failed: the channel stays on, and its
    // members hear that no countdown runs for it, or, while a schedule counts
    // it down, that schedule's minutes again.
    void EndSegmentCommand(uint16_t channel);
    void QueueMemberCountdown(size_t channel, uint16_t minutes);

    // What events show as the countdown minutes (1000 = none).
    uint16_t countdownMinutes() const { return countdownMinutes_.load(); }
    uint32_t lastCountdownChangeTime() const { return lastChange_.load(); }
    struct ChannelView {
        int64_t deadline = 0;
        uint16_t offMinutes = 0;
        uint16_t shown = kNotShown;
    };
    ChannelView channelView(size_t channel) const;
    uint16_t powerFailShown() const;

    // Console requests on channels and schedules (69, 72-79, 93, 94,
    // 113-117, 143).
    uint8_t HandleRequest(uint8_t id, uint8_t* data, size_t length);
    // The UPS's restart delays, for callers that do not hold the UPS lock.
    RestartDelayPort restartDelays();

private:
    struct Channel {
        int64_t deadline = 0;
        uint16_t offMinutes = 0;
        uint16_t shown = kNotShown;
        uint16_t sent = kNotShown;
        bool offSent = false;
    };
    // Status-record changes, events and commands a countdown decided; carried
    // out once its own lock is free (the UPS lock comes after it).
    struct Effects {
        std::vector<std::function<void(comm::UpsStatusRecord&, uint32_t now)>> status;
        std::vector<uint8_t> events;
        std::vector<std::array<uint16_t, 3>> switches;   // request 82
        std::vector<std::array<uint16_t, 2>> loadOffs;   // request 83
        bool statistics = false;
        bool pfShutdown = false;
        bool shutdown = false;
    };
    void apply(Effects& effects);
    void computeLocked(size_t channel, int64_t now, int64_t downSystemTime);
    bool countdownShown() const;
    uint8_t scheduleRequest(uint8_t id, uint8_t* data, size_t length);

    CountdownParts parts_;
    ShutdownSchedule schedule_;
    ChannelSettings channels_;

    mutable std::mutex mutex_;
    std::array<Channel, kChannelCount> state_{};
    uint16_t powerFailShown_ = kNoCountdown;
    std::atomic<uint16_t> countdownMinutes_{kNoCountdown};
    std::atomic<uint32_t> lastChange_{0};
};

// Whole minutes from now until t, rounded up; 0 when t is now or past.
int64_t MinutesUntil(int64_t t, int64_t now);

}  // namespace service
