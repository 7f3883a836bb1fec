/*
 * Implements the UpsDriverHost calls with public fields that a test sets beforehand or reads
 * afterwards. Getters return a field, setters store into one, and the remaining calls bump a
 * counter or append to a list. Both event calls end up in events, which raised() searches. The
 * statistics calls copy values between statistics and statisticsFile, so a test can check what a
 * driver saved and loaded.
 */
#pragma once
// The service side of a UPS driver as tests play it: settings in plain
// fields, and a record of what the driver asked of the service.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "comm/drivers/ups_driver.h"

namespace commtest {

class FakeUpsHost : public comm::UpsDriverHost {
public:
    comm::UpsLinkSettings link;
    uint16_t retries = 2;
    // Returned by PollingTriple until a driver replaces it through SetPollingTriple.
    comm::UpsPollingTriple triple{100, 20, 10};
    uint32_t systemTestTime = 0;
    uint32_t batteryTestTime = 0;
    int configWrites = 0;
    uint32_t dataLogInterval = 1800;
    std::string installRoot;
    bool stopping = false;
    uint16_t commState = 1;
    int commLostCleared = 0;
    // Plain RaiseEvent records parameter -1.
    std::vector<std::pair<uint8_t, int16_t>> events;  // event, parameter
    // An id that was never set reads as mode 0.
    std::map<uint8_t, uint8_t> modes;
    int topology = -1;
    std::vector<std::pair<uint16_t, uint16_t>> segmentModes;  // segments, unit
    bool schedules = false;
    bool channelSettingsHold = true;
    std::vector<int> computedChannels;
    int channelFileResets = 0;
    // Looked up with operator[], so any channel not marked true is reported as on.
    std::map<int, bool> channelOff;  // channels a schedule keeps off now
    std::map<int, uint16_t> channelRestartMinutes;
    uint32_t countdownChangeTime = 0;
    comm::UpsEnergyStatistics statistics;
    bool statisticsFileReadable = false;
    comm::UpsEnergyStatistics statisticsFile;
    int statisticsWrites = 0;
    // Indexed 0 to 2 by DataLogRequested and ClearDataLogRequest.
    bool dataLogRequests[3] = {false, false, false};
    int dataLogWrites = 0;

    comm::UpsLinkSettings LinkSettings() const override { return link; }
    uint16_t Retries() const override { return retries; }
    comm::UpsPollingTriple PollingTriple() const override { return triple; }
    void SetPollingTriple(const comm::UpsPollingTriple& t) override { triple = t; }
    uint32_t LastSystemTestTime() const override { return systemTestTime; }
    void SetLastSystemTestTime(uint32_t seconds) override { systemTestTime = seconds; }
    uint32_t LastBatteryTestTime() const override { return batteryTestTime; }
    void SetLastBatteryTestTime(uint32_t seconds) override { batteryTestTime = seconds; }
    // Only counts the call and always reports success.
    bool WriteServiceConfig() override {
        ++configWrites;
        return true;
    }
    uint32_t DataLogInterval() const override { return dataLogInterval; }
    std::string InstallRoot() const override { return installRoot; }
    bool Stopping() const override { return stopping; }
    uint16_t CommState() const override { return commState; }
    void ClearCommunicationLostMark() override { ++commLostCleared; }
    // Forwards with parameter -1; RaiseEventEx ignores its third argument.
    uint8_t RaiseEvent(uint8_t event) override { return RaiseEventEx(event, -1, 0); }
    uint8_t RaiseEventEx(uint8_t event, int16_t parameter, uint8_t) override {
        events.emplace_back(event, parameter);
        return 0;
    }
    // Discards the slot and value, so nothing about timers can be checked through this host.
    void SetTimerSlot(int, int32_t) override {}
    uint8_t RequestMode(uint8_t id) const override {
        const auto it = modes.find(id);
        return it != modes.end() ? it->second : 0;
    }
    void SetRequestMode(uint8_t id, uint8_t mode) override { modes[id] = mode; }
    void SetUpsTopology(uint8_t code) override { topology = code; }
    void SetSegmentRequestModes(uint16_t segments, uint16_t unit) override { segmentModes.emplace_back(segments, unit); }
    bool SegmentSchedulesConfigured() const override { return schedules; }
    bool CheckChannelSettings() override { return channelSettingsHold; }
    void ComputeChannelNextEvent(int channel) override { computedChannels.push_back(channel); }
    void ResetChannelFiles() override { ++channelFileResets; }
    // Not const, because operator[] inserts a false entry for an unseen channel.
    bool IsChannelOnNow(int channel) override { return !channelOff[channel]; }
    uint16_t ChannelRestartDelayMinutes(int channel) const override {
        const auto it = channelRestartMinutes.find(channel);
        return it != channelRestartMinutes.end() ? it->second : 0;
    }
    uint32_t LastCountdownChangeTime() const override { return countdownChangeTime; }
    comm::UpsEnergyStatistics Statistics() const override { return statistics; }
    void SetStatistics(const comm::UpsEnergyStatistics& s) override { statistics = s; }
    // Copies the file into the live statistics only when statisticsFileReadable is set, and
    // returns that flag; otherwise statistics stays unchanged.
    bool ReadStatisticsFile() override {
        if (statisticsFileReadable) {
            statistics = statisticsFile;
        }
        return statisticsFileReadable;
    }
    // Saves the live statistics into statisticsFile, counts the write and always succeeds.
    bool WriteStatisticsFile() override {
        statisticsFile = statistics;
        ++statisticsWrites;
        return true;
    }
    bool DataLogRequested(int which) const override { return dataLogRequests[which]; }
    void ClearDataLogRequest(int which) override { dataLogRequests[which] = false; }
    void WriteDataLog() override { ++dataLogWrites; }

    // Matches on the event number alone, whatever parameter was recorded with it.
    bool raised(uint8_t event) const {
        for (const auto& e : events) {
            if (e.first == event) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace commtest
