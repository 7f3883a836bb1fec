#pragma once
// The UPS's latest live values as the polling threads bring them in: input,
// output and battery meters, the status and alarm entries with their times,
// the load percent of up to three phases, the minutes left before shutdown
// and whether the UPS is in power fail. It never sends a request: the UPS
// object hands it each polled record.
//
// refresh runs on the channel's consumer thread while the console reads on
// its own: each refresh builds its new values apart and publishes them at
// once under a lock, and the getters return copies, so a reader never sees
// a half-built vector.

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/objects/feature_component.h"
#include "core/client/polling_data.h"

namespace core {

class QVMeter {
public:
    QVMeter() = default;
    QVMeter(uint16_t id, uint8_t valid, uint32_t value) : id_(id), valid_(valid), value_(value) {}
    uint16_t getId() const { return id_; }
    uint8_t isValid() const { return valid_; }
    uint32_t getValue() const { return value_; }

private:
    uint16_t id_ = 0;
    uint8_t valid_ = 0;
    uint32_t value_ = 0;
};

class QVStatus {
public:
    QVStatus() = default;
    QVStatus(uint8_t severity, int32_t time) : severity_(severity), time_(time) {}
    // 0 when the condition is not present.
    uint8_t getSeverity() const { return severity_; }
    // Seconds since 1970.
    int32_t getTime() const { return time_; }

private:
    uint8_t severity_ = 0;
    int32_t time_ = 0;
};

class QVMetersAndStatus : public QVFeatureComponent {
public:
    static constexpr int kInputMeters = 34;
    static constexpr int kOutputMeters = 40;
    static constexpr int kBatteryMeters = 13;
    static constexpr int kAlarms = 80;
    static constexpr int kStatusEntries = 20;
    static constexpr int32_t kMissingPercent = INT32_MIN;

    explicit QVMetersAndStatus(SafeCommunication* channel);
    ~QVMetersAndStatus() override;

    // Takes the record named by the snapshot's message id (2, 4, 5, 6 or
    // 148); other ids change nothing.
    void refresh(CPollingData* data);
    // Nothing: the values come from the polled records.
    void refresh() override {}

    int getNumInputMeters() const;
    int getNumOutputMeters() const;
    int getNumBatteryMeters() const;
    // By index: ExceptionCore before any record of that kind came,
    // ExceptionInvalidArgument for an index at or past the count.
    QVMeter getInputMeter(uint16_t index) const;
    QVMeter getOutputMeter(uint16_t index) const;
    QVMeter getBatteryMeter(uint16_t index) const;
    // The 80 alarms and the 20 status entries of the last status record.
    std::vector<QVStatus> getStatus() const;
    std::vector<QVStatus> getExtStatus() const;
    // Phase 0, 1 or 2; kMissingPercent for another phase or before any
    // load-percent record.
    int32_t getLoadPercent(int phase) const;
    int getMinutesToShutdown() const;
    bool getUPSinPowerFail() const;
    // True when the last status record had any condition present.
    bool checkUpdateStatus() const;

private:
    static std::vector<QVMeter> Meters(const protocol::NIDIMeterDataType& data, int count);
    static bool PowerFail(const protocol::NIDIMeterDataType& input);
    static QVMeter MeterAt(const std::vector<QVMeter>& meters, uint16_t index);

    mutable std::mutex mutex_;
    bool statusChanged_ = false;
    std::vector<QVMeter> input_;
    std::vector<QVMeter> output_;
    std::vector<QVMeter> battery_;
    std::vector<QVStatus> status_;
    std::vector<QVStatus> extStatus_;
    int32_t loadPercent_[3] = {kMissingPercent, kMissingPercent, kMissingPercent};
    uint16_t minutesToShutdown_ = 0;
    bool powerFail_ = false;
};

}  // namespace core
