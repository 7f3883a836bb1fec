/*
 * Holds the service's settings record, product and model names, anomaly and accumulator counters,
 * battery dates and log retention in memory. Each is loaded from its own file under the install
 * root and written back whole. readRecord and writeRecord move fixed-size packed records at offset
 * 0; every in-memory member is read and changed under the one mutex_, and writes that follow a
 * change happen while it is still held. The product names are scrambled on disk and plain in
 * memory. The communication getters and setters translate between the settings record and the
 * console message types, renumbering the UPS class both ways.
 */
#include "service/base/settings_store.h"

#include <algorithm>
#include <cstring>

#include "common/record_file.h"
#include "common/scramble.h"

namespace service {

namespace {

constexpr char kLegacyFlagText[] = "This is a flag file for legacy protocol.";

// Raw copy between a message text and a record field of the same size, so
// that odd bytes round-trip unchanged.
template <size_t N>
void copyText(std::array<char, N>& to, const protocol::NIDIText<N>& from) {
    to = from.bytes;
}
template <size_t N>
void copyText(protocol::NIDIText<N>& to, const std::array<char, N>& from) {
    to.bytes = from;
}

// The consoles number two classes differently from the record.
uint8_t classForConsole(uint8_t recordClass) {
    // Record class 0 shows as 2 and 5 as 1; SetCommSettings maps 1 back to 5 and 2 back to 0.
    if (recordClass == 0) return 2;
    if (recordClass == 5) return 1;
    return recordClass;
}

}  // namespace

SettingsStore::SettingsStore(const platform::InstallPaths& paths, platform::Clock& clock)
    : paths_(paths), clock_(clock) {}

template <typename R>
bool SettingsStore::readRecord(const char* relative, R& out) const {
    std::array<uint8_t, R::kSize> bytes{};
    // On a failed read out is left as it was; callers that need a known value reset it themselves.
    if (common::ReadRecordFile(clock_, paths_.join(relative), bytes.data(), bytes.size(), 0,
                               common::SeekOrigin::Start, 1, R::kSize) != common::kFileOk) {
        return false;
    }
    out = common::unpackRecord<R>(bytes.data(), bytes.size());
    return true;
}

template <typename R>
uint8_t SettingsStore::writeRecord(const char* relative, const R& record) const {
    // writeRecord takes no lock and touches no member; every caller that writes a member does so
    // with mutex_ held.
    const auto bytes = common::packRecord(record);
    return common::WriteRecordFile(paths_.join(relative), bytes.data(), bytes.size(), 0,
                                   common::SeekOrigin::Start, 1, R::kSize);
}

bool SettingsStore::ReadServiceConfig(const ServiceOptions& options) {
    using common::ServiceConfigRecord;
    std::array<uint8_t, ServiceConfigRecord::kSize> bytes{};
    const std::string file = paths_.join(files::kSettings);
    // Only kHeadSize bytes at first, enough to learn the stored length.
    if (common::ReadRecordFile(clock_, file, bytes.data(), bytes.size(), 0, common::SeekOrigin::Start, 1,
                               ServiceConfigRecord::kHeadSize) != common::kFileOk) {
        return false;
    }
    const auto head = common::unpackRecord<ServiceConfigRecord>(bytes.data(), ServiceConfigRecord::kHeadSize);
    // The head says how much of the file is the record; a file that claims
    // more than the record holds is read no further than the record.
    const size_t length = std::clamp<size_t>(head.length, ServiceConfigRecord::kHeadSize,
                                             ServiceConfigRecord::kSize);
    // With the length clamped, a head claiming 0 reads kHeadSize bytes and one claiming more than
    // kSize reads kSize. The buffer is zeroed before the second read so that fields past a short
    // stored record unpack as zero.
    bytes.fill(0);
    if (common::ReadRecordFile(clock_, file, bytes.data(), bytes.size(), 0, common::SeekOrigin::Start, 1,
                               length) != common::kFileOk) {
        return false;
    }
    // The lock is held to the end, covering the upgrade write and the product-model read as well.
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = common::unpackRecord<ServiceConfigRecord>(bytes.data(), length);
    // A version-0 record gets the current version and full length and is written back at once. The
    // write's result is not checked, and the function still returns true.
    if (config_.version == 0) {
        config_.version = ServiceConfigRecord::kCurrentVersion;
        config_.length = ServiceConfigRecord::kSize;
        writeConfigLocked();
    }
    const auto& t = options.timingOverride;
    // The timings are applied after that write, so the upgrade write carries the file's own
    // triple, while any later write of config_ carries the override. parseTiming refuses zeros, so
    // a parsed override has all three set and an unset one has none.
    if (t[0] != 0 && t[1] != 0 && t[2] != 0) {
        config_.pollUnitsMs = t[0];
        config_.pollStart = static_cast<uint8_t>(t[1]);
        config_.pollStop = static_cast<uint8_t>(t[2]);
    }
    common::ProductModelRecord names;
    // Missing names are not an error: the record becomes default-constructed and the read still
    // succeeds.
    if (readRecord(files::kProductModel, names)) {
        common::UnscrambleBytes(names.productName.data(), names.productName.size());
        common::UnscrambleBytes(names.modelName.data(), names.modelName.size());
    } else {
        names = common::ProductModelRecord{};
    }
    productModel_ = names;
    return true;
}

common::ServiceConfigRecord SettingsStore::config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

// Caller must hold mutex_; it writes config_ as it stands in memory.
uint8_t SettingsStore::writeConfigLocked() {
    return writeRecord(files::kSettings, config_);
}

uint8_t SettingsStore::UpdateServiceConfig(const std::function<void(common::ServiceConfigRecord&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    // change runs while mutex_ is held, so it must not call back into this SettingsStore:
    // std::mutex is not recursive.
    change(config_);
    return writeConfigLocked();
}

void SettingsStore::ChangeServiceConfig(const std::function<void(common::ServiceConfigRecord&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(config_);
}

uint8_t SettingsStore::WriteServiceConfig() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeConfigLocked();
}

common::ProductModelRecord SettingsStore::productModel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return productModel_;
}

uint8_t SettingsStore::WriteProductModel(const common::ProductModelRecord& plain) {
    // Scrambling a copy before the lock keeps that work outside it; memory keeps the plain names,
    // the file gets the scrambled ones.
    common::ProductModelRecord scrambled = plain;
    common::ScrambleBytes(scrambled.productName.data(), scrambled.productName.size());
    common::ScrambleBytes(scrambled.modelName.data(), scrambled.modelName.size());
    std::lock_guard<std::mutex> lock(mutex_);
    productModel_ = plain;
    return writeRecord(files::kProductModel, scrambled);
}

void SettingsStore::ReadStatistics() {
    common::StatisticsRecord record;
    // Unlike ReadStatisticsFile, a failed read here resets memory to a default record.
    if (!readRecord(files::kStatistics, record)) {
        record = common::StatisticsRecord{};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    statistics_ = record;
}

common::StatisticsRecord SettingsStore::statistics() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statistics_;
}

uint8_t SettingsStore::ResetStatistics() {
    std::lock_guard<std::mutex> lock(mutex_);
    statistics_.totalAnomaliesSinceLastReset = 0;
    // Wall-clock seconds are truncated to 32 bits for the record field.
    statistics_.timeOfLastReset = static_cast<uint32_t>(clock_.wallSeconds());
    return writeRecord(files::kStatistics, statistics_);
}

void SettingsStore::SetStatistics(const common::StatisticsRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    statistics_ = record;
}

uint8_t SettingsStore::WriteStatistics() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeRecord(files::kStatistics, statistics_);
}

bool SettingsStore::ReadStatisticsFile() {
    common::StatisticsRecord record;
    if (!readRecord(files::kStatistics, record)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    statistics_ = record;
    return true;
}

bool SettingsStore::InitSmbStatistics() {
    common::SmbStatisticsRecord record;
    const bool read = readRecord(files::kSmbStatistics, record);
    std::lock_guard<std::mutex> lock(mutex_);
    // A file already stamped is kept as read and nothing is written; false tells the caller there
    // is no first-connect work.
    if (read && record.dateTimeInstalled != 0) {
        smb_ = record;
        return false;
    }
    // A readable but unstamped file keeps its counters and only gains the two stamps; an
    // unreadable one starts from a default record.
    if (!read) {
        record = common::SmbStatisticsRecord{};
    }
    const auto now = static_cast<uint32_t>(clock_.wallSeconds());
    record.dateTimeInstalled = now;
    record.dateTimeLastReset = now;
    smb_ = record;
    // The write's result is not returned; true is reported whatever it was.
    writeRecord(files::kSmbStatistics, smb_);
    return true;
}

common::SmbStatisticsRecord SettingsStore::smbStatistics() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return smb_;
}

uint8_t SettingsStore::ResetSmbStatistics() {
    std::lock_guard<std::mutex> lock(mutex_);
    // dateTimeInstalled is kept; only the reset stamp and the three since-reset counters change.
    smb_.dateTimeLastReset = static_cast<uint32_t>(clock_.wallSeconds());
    smb_.pfShutdownSinceReset = 0;
    smb_.timeOnBatterySinceReset = 0;
    smb_.numPFMinorSinceLastCleared = 0;
    return writeRecord(files::kSmbStatistics, smb_);
}

uint8_t SettingsStore::UpdateSmbStatistics(const std::function<void(common::SmbStatisticsRecord&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(smb_);
    return writeRecord(files::kSmbStatistics, smb_);
}

bool SettingsStore::ReadBatteryReplaceDates() {
    common::BatteryReplaceDates dates;
    const bool read = readRecord(files::kBatteryDates, dates);
    std::lock_guard<std::mutex> lock(mutex_);
    batteryDates_ = read ? dates : common::BatteryReplaceDates{};
    return read;
}

common::BatteryReplaceDates SettingsStore::batteryReplaceDates() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return batteryDates_;
}

uint8_t SettingsStore::SetBatteryReplaceDates(const common::BatteryReplaceDates& dates) {
    std::lock_guard<std::mutex> lock(mutex_);
    batteryDates_ = dates;
    return writeRecord(files::kBatteryDates, batteryDates_);
}

bool SettingsStore::ReadLogRetention() {
    common::LogRetention retention;
    const bool read = readRecord(files::kLogRetention, retention);
    std::lock_guard<std::mutex> lock(mutex_);
    logRetention_ = read ? retention.value : 0;
    logRetentionRead_ = read;
    return read;
}

bool SettingsStore::logRetention(uint32_t& value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    value = logRetention_;
    return logRetentionRead_;
}

uint8_t SettingsStore::SetLogRetention(uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    logRetention_ = value;
    const uint8_t result = writeRecord(files::kLogRetention, common::LogRetention{value});
    // Once a write succeeds the value counts as known, and a later failed write does not clear
    // that.
    logRetentionRead_ = logRetentionRead_ || result == common::kFileOk;
    return result;
}

bool SettingsStore::LegacyFlagPresent() const {
    // Readable with at least one byte; an empty file counts as missing.
    const std::string file = paths_.join(files::kLegacyFlag);
    // No lock: it looks only at the file, so GetCommSettings calls it after releasing mutex_.
    return common::FileExists(file) && common::GetFileSizeByName(file) > 0;
}

void SettingsStore::ApplyLegacyFlag(bool wanted) {
    const bool present = LegacyFlagPresent();
    const std::string file = paths_.join(files::kLegacyFlag);
    if (wanted && !present) {
        // The text is written without its terminating NUL, which still makes the file non-empty
        // and so present; the write's result is not checked.
        common::WriteRecordFile(file, reinterpret_cast<const uint8_t*>(kLegacyFlagText),
                                sizeof kLegacyFlagText - 1, 0, common::SeekOrigin::Start, 1,
                                sizeof kLegacyFlagText - 1);
    } else if (!wanted && present) {
        common::RemoveFile(file);
    }
}

protocol::NIDIAdvancedCommPortDataType SettingsStore::GetCommSettings() const {
    protocol::NIDIAdvancedCommPortDataType m;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto& r = config_;
        m.PortType = r.portType;
        m.FirstStandardDeviceNum = r.firstStandardDeviceNum;
        m.LastStandardDeviceNum = r.lastStandardDeviceNum;
        copyText(m.StandardDevicesPrintf, r.standardDevicesPrintf);
        copyText(m.DeviceName, r.deviceName);
        m.hardwareAddress1 = r.hardwareAddressByte;
        m.hardwareAddress2 = r.hardwareAddressWord;
        copyText(m.IPAddress, r.ipAddress);
        m.IPPort = r.ipPort;
        m.networkProtocolFlag = r.networkProtocolFlag;
        copyText(m.readCommunity, r.readCommunity);
        copyText(m.writeCommunity, r.writeCommunity);
        m.upsClass = classForConsole(r.upsClass);
    }
    // Asked outside the lock, since the flag lives in its own file and not in config_.
    m.legacyProtocol = LegacyFlagPresent() ? 1 : 0;
    return m;
}

void SettingsStore::SetCommSettingsShort(const protocol::NIDICommPortShortDataType& m) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& r = config_;
    r.portType = m.PortType;
    r.firstStandardDeviceNum = m.FirstStandardDeviceNum;
    r.lastStandardDeviceNum = m.LastStandardDeviceNum;
    copyText(r.standardDevicesPrintf, m.StandardDevicesPrintf);
    copyText(r.deviceName, m.DeviceName);
    r.hardwareAddressByte = m.hardwareAddress1;
    r.hardwareAddressWord = m.hardwareAddress2;
}

protocol::NIDICommPortShortDataType ShortCommSettings(const protocol::NIDIAdvancedCommPortDataType& m) {
    protocol::NIDICommPortShortDataType part;
    part.PortType = m.PortType;
    part.FirstStandardDeviceNum = m.FirstStandardDeviceNum;
    part.LastStandardDeviceNum = m.LastStandardDeviceNum;
    part.StandardDevicesPrintf = m.StandardDevicesPrintf;
    part.DeviceName = m.DeviceName;
    part.hardwareAddress1 = m.hardwareAddress1;
    part.hardwareAddress2 = m.hardwareAddress2;
    return part;
}

void SettingsStore::SetCommSettings(const protocol::NIDIAdvancedCommPortDataType& m) {
    // SetCommSettingsShort takes mutex_ itself, so it must run before the lock below; the port
    // fields and the rest are stored under two separate holds.
    SetCommSettingsShort(ShortCommSettings(m));

    std::lock_guard<std::mutex> lock(mutex_);
    auto& r = config_;
    copyText(r.ipAddress, m.IPAddress);
    r.ipPort = m.IPPort;
    r.networkProtocolFlag = m.networkProtocolFlag;
    copyText(r.readCommunity, m.readCommunity);
    copyText(r.writeCommunity, m.writeCommunity);
    // Console class 1 becomes 5 and 2 becomes 0, the reverse of classForConsole. A console class
    // of 0 leaves the stored class unchanged, and any other value is stored as it is.
    if (m.upsClass == 1) {
        r.upsClass = 5;
    } else if (m.upsClass == 2) {
        r.upsClass = 0;
    } else if (m.upsClass != 0) {
        r.upsClass = m.upsClass;
    }
    // Any non-zero resetShutdownPrefs sets both segment-control bytes to 0xFF; zero leaves them.
    if (m.resetShutdownPrefs != 0) {
        r.segmentControlValid = 0xFF;
        r.segmentControlEnabled = 0xFF;
    }
}

}  // namespace service
