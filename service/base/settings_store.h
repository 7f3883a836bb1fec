#pragma once
// The service's settings and counter files in Config/: read whole at start,
// kept in memory, rewritten whole when a request changes them. Every member
// may be called from any of the service's threads.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/settings_records.h"
#include "platform/clock.h"
#include "platform/install_root.h"
#include "protocol/nidi.h"
#include "service/base/service_options.h"

namespace service {

class SettingsStore {
public:
    SettingsStore(const platform::InstallPaths& paths, platform::Clock& clock);

    // Start-up: the settings record (false when it cannot be read), then the
    // product/model names (empty when missing). A version-0 record is
    // upgraded and written back; the "/T" timings replace the polling triple.
    bool ReadServiceConfig(const ServiceOptions& options);

    common::ServiceConfigRecord config() const;
    // Changes the record in memory, then writes it: kFileOk, or kFileFailed
    // with the change kept in memory.
    uint8_t UpdateServiceConfig(const std::function<void(common::ServiceConfigRecord&)>& change);
    // Changes the record in memory only.
    void ChangeServiceConfig(const std::function<void(common::ServiceConfigRecord&)>& change);
    uint8_t WriteServiceConfig();

    // Product and model names, unscrambled.
    common::ProductModelRecord productModel() const;
    // Keeps the plain names and writes them scrambled.
    uint8_t WriteProductModel(const common::ProductModelRecord& plain);

    // Power anomalies (Config/Voltsentinel.dat); zero when missing.
    void ReadStatistics();
    common::StatisticsRecord statistics() const;
    uint8_t ResetStatistics();
    // The record in memory, replaced; written only by WriteStatistics.
    void SetStatistics(const common::StatisticsRecord& record);
    uint8_t WriteStatistics();
    // Reads the file into memory; false (memory unchanged) when it cannot.
    bool ReadStatisticsFile();

    // Accumulators (Config/VoltsentinelSMB.cfg). True when the file was new
    // (missing or never stamped): it is then stamped and written, and the
    // first successful connect has work to do.
    bool InitSmbStatistics();
    common::SmbStatisticsRecord smbStatistics() const;
    uint8_t ResetSmbStatistics();
    // Changes the counters in memory, then writes them at once.
    uint8_t UpdateSmbStatistics(const std::function<void(common::SmbStatisticsRecord&)>& change);

    // Battery replacement dates; true when the file was read.
    bool ReadBatteryReplaceDates();
    common::BatteryReplaceDates batteryReplaceDates() const;
    uint8_t SetBatteryReplaceDates(const common::BatteryReplaceDates& dates);

    // Log retention; false when the value could not be read at start.
    bool ReadLogRetention();
    bool logRetention(uint32_t& value) const;
    uint8_t SetLogRetention(uint32_t value);

    // The legacy-protocol flag file: readable (at least one byte) or not.
    bool LegacyFlagPresent() const;
    // Creates or deletes the flag file to match wanted.
    void ApplyLegacyFlag(bool wanted);

    // Communication settings as the consoles see them (requests 7 and 119).
    protocol::NIDIAdvancedCommPortDataType GetCommSettings() const;
    // Short form (8): port fields only. Full form (120): also addresses,
    // communities, the class and the segment-control reset. Memory only.
    void SetCommSettingsShort(const protocol::NIDICommPortShortDataType& settings);
    void SetCommSettings(const protocol::NIDIAdvancedCommPortDataType& settings);

    std::string path(const char* relative) const { return paths_.join(relative); }
    platform::Clock& clock() const { return clock_; }

private:
    template <typename R>
    bool readRecord(const char* relative, R& out) const;
    template <typename R>
    uint8_t writeRecord(const char* relative, const R& record) const;
    uint8_t writeConfigLocked();

    platform::InstallPaths paths_;
    platform::Clock& clock_;
    mutable std::mutex mutex_;
    common::ServiceConfigRecord config_;
    common::ProductModelRecord productModel_;
    common::StatisticsRecord statistics_;
    common::SmbStatisticsRecord smb_;
    common::BatteryReplaceDates batteryDates_;
    uint32_t logRetention_ = 0;
    bool logRetentionRead_ = false;
};

// The port part of the communication settings: the short form of requests 7 and 8.
protocol::NIDICommPortShortDataType ShortCommSettings(const protocol::NIDIAdvancedCommPortDataType& settings);

// File names under the install root.
namespace files {
inline constexpr const char* kSettings = "Config/Voltsentinel.cfg";
inline constexpr const char* kProductModel = "Config/Voltsentinel.mfg";
inline constexpr const char* kStatistics = "Config/Voltsentinel.dat";
inline constexpr const char* kSmbStatistics = "Config/VoltsentinelSMB.cfg";
inline constexpr const char* kBatteryDates = "Config/VoltsentinelBatReplaceDate.cfg";
inline constexpr const char* kLogRetention = "Config/VoltsentinelRetainLog.cfg";
inline constexpr const char* kGroup = "Config/Voltsentinel.grp";
inline constexpr const char* kWindowRules = "Config/Voltsentinel.ttl";
inline constexpr const char* kLegacyFlag = "Flag/VoltsentinelBCM.txt";
inline constexpr const char* kHoldFlag = "Flag/VoltsentinelHold.txt";
}  // namespace files

}  // namespace service
