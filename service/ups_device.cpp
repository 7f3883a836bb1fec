/*
 * Keeps the latest UPS data block for the service's requests and passes connect, disconnect, poll
 * and identity calls to an installed UpsDriver, answering Done when none is installed.
 * driverMutex_ serialises driver calls and the poll timestamps, while dataMutex_ guards only
 * data_, so the getters copy it out without waiting on a slow UPS. A poll copies data_ into a
 * scratch block, lets the driver fill it with no data lock held, then stores it back.
 */
#include "service/ups_device.h"

#include <cstring>

namespace service {

namespace {

// Classes from this value up count as contact closure: their alarm 0 starts at 0 instead of
// kAlarmNotConnected, and the kind is not switched to connecting.
constexpr uint8_t kFirstContactClass = 10;
// The request whose mode is set to kModeAtOnce after each successful connect.
constexpr uint8_t kRequestAfterConnect = 254;
// Battery replacement is due three years (of 365 days) after installation.
constexpr uint32_t kBatteryLifeSeconds = 94608000;

}  // namespace

DeviceManager::DeviceManager(SettingsStore& settings, RequestModeTable& modes, const ServiceOptions& options,
                             platform::Clock& clock)
    : settings_(settings), modes_(modes), options_(options), clock_(clock) {}

void DeviceManager::setDriver(std::unique_ptr<UpsDriver> driver) {
    std::lock_guard<std::mutex> lock(driverMutex_);
    driver_ = std::move(driver);
}

void DeviceManager::InitUpsData() {
    const bool contactClosure = settings_.config().upsClass >= kFirstContactClass;
    std::lock_guard<std::mutex> lock(dataMutex_);
    data_ = UpsDataBlock{};
    if (!contactClosure) {
        data_.reportedStatus[kAlarmOffset] = kAlarmNotConnected;
    }
}

uint8_t DeviceManager::UpsConnect() {
    // A running detection refuses the connect with Busy before anything else, so the current
    // connection is left as it is.
    if (detectionRunning_.load()) {
        return ups_result::Busy;
    }
    UpsDisconnect();
    modes_.loadDefaults();
    connecting_ = true;
    const bool contactClosure = settings_.config().upsClass >= kFirstContactClass;
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        data_.reportedStatus[kAlarmOffset] = contactClosure ? 0 : kAlarmNotConnected;
    }
    if (!contactClosure) {
        upsKind_ = kUpsKindConnecting;
    }
    uint8_t result = ups_result::Done;
    {
        std::lock_guard<std::mutex> lock(driverMutex_);
        if (driver_) {
            result = driver_->Connect();
        }
    }
    if (result == ups_result::Done) {
        modes_.set(kRequestAfterConnect, kModeAtOnce);
        // exchange clears the flag only when a connect succeeds; a failed connect leaves it set
        // for the next one. Example: at wall time 1,000,000 the dates become {1000000, 95608000}.
        if (firstConnectPending_.exchange(false)) {
            const auto now = static_cast<uint32_t>(clock_.wallSeconds());
            settings_.SetBatteryReplaceDates({now, now + kBatteryLifeSeconds});
        }
    }
    connecting_ = false;
    return result;
}

void DeviceManager::UpsDisconnect() {
    std::lock_guard<std::mutex> lock(driverMutex_);
    if (driver_) {
        driver_->Disconnect();
    }
    connecting_ = false;
}

uint8_t DeviceManager::UpsPoll() {
    std::lock_guard<std::mutex> lock(driverMutex_);
    const int64_t now = clock_.wallSeconds();
    // Example with a poll rate of 15: after a poll at 100, a call at 115 returns the cached data
    // and one at 116 polls.
    if (polledOnce_ && now - lastPollTime_ <= options_.pollRate) {
        return ups_result::Done;  // the data in memory is fresh enough
    }
    if (!driver_) {
        polledOnce_ = true;
        lastPollTime_ = now;
        return ups_result::Done;
    }
    // With 3 retries this makes 4 attempts; driverMutex_ stays held through all of them and their
    // 10 s pauses, so a connect or info call waits that long.
    const int attempts = settings_.config().retries + 1;
    uint8_t result = ups_result::NoAnswer;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        UpsDataBlock scratch;
        {
            std::lock_guard<std::mutex> dataLock(dataMutex_);
            // The driver starts from the previous block and works on a copy, so readers never see
            // a half-written block; data_ is replaced even after NoAnswer.
            scratch = data_;
        }
        result = driver_->Poll(scratch);
        {
            std::lock_guard<std::mutex> dataLock(dataMutex_);
            data_ = scratch;
        }
        polledOnce_ = true;
        lastPollTime_ = clock_.wallSeconds();
        if (result != ups_result::NoAnswer) {
            break;
        }
        // Every failed attempt, the last one too, is followed by a pause,
        // which a stopping worker cuts short.
        if (stop_ != nullptr) {
            if (stop_->wait(clock_, kRetryWaitMs)) {
                break;
            }
        } else {
            clock_.sleepMs(kRetryWaitMs);
        }
    }
    return result;
}

uint8_t DeviceManager::UpsGetInfo(protocol::NIDIUPSInfoDataType& info) {
    info = protocol::NIDIUPSInfoDataType{};
    const auto names = settings_.productModel();
    if (names.modelName[0] != '\0') {
        // The record's text holds 20 characters and the 21st byte as it stands.
        std::memcpy(info.ModelNameString.bytes.data(), names.modelName.data(), names.modelName.size());
        info.modelNameValid = 1;
    }
    std::lock_guard<std::mutex> lock(driverMutex_);
    if (driver_) {
        driver_->GetUpsInfo(info);
    }
    return ups_result::Done;
}

std::array<uint8_t, kStatusRecordSize> DeviceManager::reportedStatus() const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return data_.reportedStatus;
}

std::array<uint8_t, kMeterRecordSize> DeviceManager::meters(uint8_t requestId) const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    switch (requestId) {
        case 4: return data_.outputMeters;
        case 5: return data_.inputMeters;
        default: return data_.batteryMeters;
    }
}

std::array<int32_t, 3> DeviceManager::phaseLoadPercent() const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return data_.phaseLoadPercent;
}

}  // namespace service
