#pragma once
// The channels of the UPS output and their settings files. Channel 0 is the
// whole output, channels 1 to N the switchable load segments the driver
// found at connect. Per channel the service keeps the minutes it may run on
// battery (Config/Voltsentinel.rnt), its restart delay (.rst), and the copy
// of the channel list those files were last reset with (.chl); the computers'
// channels are in .cmp (ChannelComputers). Also the console requests that
// read and set them (69, 72-77) and the check the drivers make at connect.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comm/drivers/ups_driver.h"
#include "platform/clock.h"
#include "platform/install_root.h"
#include "service/shutdown/member_table.h"
#include "service/base/request_router.h"
#include "service/shutdown/shutdown_schedule.h"

namespace service {

constexpr size_t kChannelCount = comm::kUpsMaxChannels;
constexpr uint16_t kRunTimeNotSet = 1000;

// The three small channel files as they are stored (little-endian).
struct ChannelFileImages {
    static constexpr size_t kListSize = 192;
    static constexpr size_t kRunTimeSize = 128;
    static constexpr size_t kRestartSize = 130;
    std::array<uint8_t, kListSize> list{};
    std::array<uint16_t, kChannelCount> runTimes{};
    std::array<uint16_t, kChannelCount> restartDelays{};
    uint16_t restartUnit = 0;

    std::array<uint8_t, kRunTimeSize> packRunTimes() const;
    std::array<uint8_t, kRestartSize> packRestartDelays() const;
    void unpackRunTimes(const uint8_t* bytes);
    void unpackRestartDelays(const uint8_t* bytes);
};
static_assert(ChannelFileImages::kListSize == comm::UpsChannelTable::kSize);

// A restart delay sent to the UPS or read from it; the result of the driver.
using RestartDelayPort = std::function<uint8_t(uint16_t segment, uint16_t& delay, bool set)>;

class ChannelSettings {
public:
    ChannelSettings(platform::Clock& clock, ChannelComputers& computers, MemberTable& members,
                    ShutdownSchedule& schedule, RequestModeTable& modes);

    // UPS data initialisation: the live list only has channel 0, and the
    // files are read. A channel file that cannot be read makes the next
    // connect reset them all.
    void InitChannelState(const platform::InstallPaths& paths);
    bool filesValid() const { return filesValid_.load(); }

    // The live channel list the driver found at connect.
    void setLive(const comm::UpsChannelTable& live);
    comm::UpsChannelTable live() const;
    // N: the highest channel present (0 without segments).
    size_t lastChannel() const;
    bool controllable(size_t channel) const;

    ChannelFileImages images() const;
    std::string weeklyPath() const;
    uint16_t runTime(size_t channel) const;
    uint16_t restartDelay(size_t channel) const;

    // Every computer to channel 0, the saved list from the live one, run
    // times unset, restart delays 0 (sent to the UPS for every restartable
    // channel), every schedule cleared.
    void ResetChannelFiles(const RestartDelayPort& ups);
    // False when the files no longer fit the UPS or the computers; readDelay
    // is none for a driver whose delays are not compared.
    bool CheckChannelSettings(const RestartDelayPort& readDelay) const;
    void SetSegmentRequestModes(uint16_t segments, uint16_t unit);

    // A channel's computers: a computer on channel 0 is on every channel.
    bool channelHasComputers(size_t channel) const;
    // The time the channel's power may go off (seconds since 1970, 0 = none).
    int64_t GetSegmentOffTime(size_t channel, int64_t countdownMinutes, int64_t downSystemTime) const;

    // Console requests; the payload becomes the reply. countdownShown
    // refuses the settings that change a running shutdown.
    uint8_t GetChannelInfo(uint8_t* data, size_t length, bool upsConnected) const;
    uint8_t GetRunTimes(uint8_t* data, size_t length) const;
    uint8_t SetRunTimes(const uint8_t* data, size_t length, bool countdownShown);
    uint8_t GetComputer(uint8_t* data, size_t length, bool upsConnected) const;
    uint8_t SetComputer(const uint8_t* data, size_t length, bool countdownShown);
    uint8_t GetRestartDelays(uint8_t* data, size_t length) const;
    uint8_t SetRestartDelays(const uint8_t* data, size_t length, const RestartDelayPort& ups);

private:
    uint8_t writeRunTimesLocked() const;
    uint8_t writeRestartDelaysLocked() const;
    uint8_t writeListLocked() const;
    size_t lastChannelLocked() const;
    bool runTimesAcceptableLocked(const std::array<uint16_t, kChannelCount>& runTimes) const;

    platform::Clock& clock_;
    ChannelComputers& computers_;
    MemberTable& members_;
    ShutdownSchedule& schedule_;
    RequestModeTable& modes_;

    mutable std::mutex mutex_;
    comm::UpsChannelTable live_;
    ChannelFileImages files_;
    std::string listPath_, runTimePath_, restartPath_, weeklyPath_;
    std::atomic<bool> filesValid_{true};
};

}  // namespace service
