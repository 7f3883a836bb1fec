/*
 * Turns each polled record into the component's live values. refresh picks the record by its
 * message id, converts meter arrays with Meters, derives the power-fail flag from the input
 * meters, and swaps the results into the members under mutex_. The getters take the same lock and
 * return counts or copies, and MeterAt checks that a vector has been filled and that the index is
 * inside it. Nothing here sends a request on the channel.
 */
#include "core/objects/meters_and_status.h"

namespace core {

namespace msg = protocol::msg;

QVMetersAndStatus::QVMetersAndStatus(SafeCommunication* channel) : QVFeatureComponent(channel) {}

QVMetersAndStatus::~QVMetersAndStatus() = default;

// Meter k gets id k and pairs the presence flag and value from slot k of the record, so the
// record's arrays must hold at least count entries. With count above zero the result is never
// empty, which is how MeterAt tells that a record has arrived.
std::vector<QVMeter> QVMetersAndStatus::Meters(const protocol::NIDIMeterDataType& data, int count) {
    std::vector<QVMeter> meters;
    meters.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        meters.emplace_back(static_cast<uint16_t>(k), data.valuePresent[static_cast<size_t>(k)],
                            data.values[static_cast<size_t>(k)]);
    }
    return meters;
}

bool QVMetersAndStatus::PowerFail(const protocol::NIDIMeterDataType& input) {
    // A meter counts only when its presence flag is set; a present meter reading 0 is what signals
    // the failure. For example, meter 3 alone present with value 0 gives true, and all of 3-5
    // present with value 230 on meter 3 gives false.
    auto valid = [&](size_t k) { return input.valuePresent[k] != 0; };
    // Meters 3-5 are the phases' input voltages, 6-8 their alternates. One
    // phase, or all three: no voltage on phase 1 is power fail.
    if ((valid(3) && !valid(4) && !valid(5)) || (valid(3) && valid(4) && valid(5))) return input.values[3] == 0;
    // Reached when meters 3-5 fit neither pattern, for example 3 and 4 present but 5 absent, or 3
    // absent; then a lone meter 6 decides, and any other mix gives false.
    if (valid(6) && !valid(7) && !valid(8)) return input.values[6] == 0;
    return false;
}

void QVMetersAndStatus::refresh(CPollingData* data) {
    if (data == nullptr) return;
    const int32_t id = data->GetMsgID();
    // Built apart, published at once.
    switch (id) {
    case msg::UPSStatus: {
        const protocol::NIDIGetExtendedUPSStatusType record = data->GetUpsStatus();
        std::vector<QVStatus> alarms;
        std::vector<QVStatus> entries;
        // True when any alarm or status byte is nonzero in this record, whether or not it differs
        // from the previous record; an all-zero record sets it false.
        bool changed = false;
        for (size_t i = 0; i < kAlarms; ++i) {
            alarms.emplace_back(record.alarms[i], static_cast<int32_t>(record.alarmSetTimes[i]));
            changed = changed || record.alarms[i] != 0;
        }
        for (size_t i = 0; i < kStatusEntries; ++i) {
            entries.emplace_back(record.statusBytes[i], static_cast<int32_t>(record.statusValues[i]));
            changed = changed || record.statusBytes[i] != 0;
        }
        // The lock is taken only after both vectors are built, so readers wait just for the moves
        // and never see one vector replaced without the other.
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = std::move(alarms);
        extStatus_ = std::move(entries);
        statusChanged_ = changed;
        // The record's status word is stored as the minutes before shutdown, in a 16-bit member.
        minutesToShutdown_ = record.statusWord;
        break;
    }
    case msg::OutputData: {
        std::vector<QVMeter> meters = Meters(data->GetOutputData(), kOutputMeters);
        std::lock_guard<std::mutex> lock(mutex_);
        output_ = std::move(meters);
        break;
    }
    case msg::InputData: {
        const protocol::NIDIMeterDataType record = data->GetInputData();
        std::vector<QVMeter> meters = Meters(record, kInputMeters);
        // Computed from the local copy before locking, so the lock covers only the two
        // assignments.
        const bool powerFail = PowerFail(record);
        std::lock_guard<std::mutex> lock(mutex_);
        input_ = std::move(meters);
        powerFail_ = powerFail;
        break;
    }
    case msg::BatteryData: {
        std::vector<QVMeter> meters = Meters(data->GetBatteryData(), kBatteryMeters);
        std::lock_guard<std::mutex> lock(mutex_);
        battery_ = std::move(meters);
        break;
    }
    case msg::UPSLoadPercent: {
        const protocol::NIDIUPSLoadPercentType record = data->GetUpsLoadPercent();
        std::lock_guard<std::mutex> lock(mutex_);
        // Replaces the kMissingPercent values the array starts with, so getLoadPercent reports a
        // value only after the first load-percent record.
        for (size_t i = 0; i < 3; ++i) loadPercent_[i] = static_cast<int32_t>(record.loadPercent[i]);
        break;
    }
    default:
        break;
    }
}

// Runs with the caller's lock held and returns a copy. An empty vector means no record of that
// kind has come yet (ExceptionCore); a filled one with index 40 and 34 meters gives
// ExceptionInvalidArgument.
QVMeter QVMetersAndStatus::MeterAt(const std::vector<QVMeter>& meters, uint16_t index) {
    if (meters.empty()) throw ExceptionCore();
    if (index >= meters.size()) throw ExceptionInvalidArgument();
    return meters[index];
}

int QVMetersAndStatus::getNumInputMeters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(input_.size());
}

int QVMetersAndStatus::getNumOutputMeters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(output_.size());
}

int QVMetersAndStatus::getNumBatteryMeters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(battery_.size());
}

QVMeter QVMetersAndStatus::getInputMeter(uint16_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return MeterAt(input_, index);
}

QVMeter QVMetersAndStatus::getOutputMeter(uint16_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return MeterAt(output_, index);
}

QVMeter QVMetersAndStatus::getBatteryMeter(uint16_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return MeterAt(battery_, index);
}

std::vector<QVStatus> QVMetersAndStatus::getStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

std::vector<QVStatus> QVMetersAndStatus::getExtStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return extStatus_;
}

int32_t QVMetersAndStatus::getLoadPercent(int phase) const {
    // Phases here are 0 to 2; the range is checked before locking, so a bad phase never waits on
    // refresh.
    if (phase < 0 || phase > 2) return kMissingPercent;
    std::lock_guard<std::mutex> lock(mutex_);
    return loadPercent_[phase];
}

int QVMetersAndStatus::getMinutesToShutdown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return minutesToShutdown_;
}

bool QVMetersAndStatus::getUPSinPowerFail() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return powerFail_;
}

bool QVMetersAndStatus::checkUpdateStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statusChanged_;
}

}  // namespace core
