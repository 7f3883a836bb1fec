/*
 * Keeps the latest polled input, output, battery, status and load-percent blocks as packed byte
 * images, together with a message id and a status, all guarded by one mutex. Typed setters pack a
 * protocol record into its block, and typed getters unpack it again. GetBlock and SetBlock copy
 * raw bytes chosen by message id, using BlockOf to find the block and BlockSize for its required
 * length. Every accessor shown takes the mutex before touching a field, and copying takes both
 * objects' mutexes.
 */
#include "core/client/polling_data.h"

#include <cstring>

namespace core {

namespace msg = protocol::msg;

// The mutex itself is not copied; the new object gets its own and copies the fields through
// operator=.
CPollingData::CPollingData(const CPollingData& other) { *this = other; }

CPollingData& CPollingData::operator=(const CPollingData& other) {
    // This self-check is needed because locking the same std::mutex twice through scoped_lock is
    // undefined behaviour.
    if (this == &other) return *this;
    // scoped_lock takes both mutexes with deadlock avoidance, so copies a→b and b→a running at
    // once cannot block each other.
    std::scoped_lock lock(mutex_, other.mutex_);
    input_ = other.input_;
    output_ = other.output_;
    battery_ = other.battery_;
    upsStatus_ = other.upsStatus_;
    loadPercent_ = other.loadPercent_;
    msgId_ = other.msgId_;
    status_ = other.status_;
    return *this;
}

// The three meter blocks share kMeterSize. Any unknown id gives 0, which no caller's size can
// match once BlockOf has rejected the id.
size_t CPollingData::BlockSize(int32_t id) {
    switch (id) {
    case msg::InputData:
    case msg::OutputData:
    case msg::BatteryData:
        return kMeterSize;
    case msg::UPSStatus:
        return kStatusSize;
    case msg::UPSLoadPercent:
        return kLoadPercentSize;
    default:
        return 0;
    }
}

// The non-const overload forwards to the const one, so the id-to-block map lives in a single
// switch.
uint8_t* CPollingData::BlockOf(int32_t id) {
    return const_cast<uint8_t*>(static_cast<const CPollingData*>(this)->BlockOf(id));
}

const uint8_t* CPollingData::BlockOf(int32_t id) const {
    switch (id) {
    case msg::InputData:
        return input_.data();
    case msg::OutputData:
        return output_.data();
    case msg::BatteryData:
        return battery_.data();
    case msg::UPSStatus:
        return upsStatus_.data();
    case msg::UPSLoadPercent:
        return loadPercent_.data();
    default:
        // An unknown id returns nullptr, which makes GetBlock and SetBlock return false.
        return nullptr;
    }
}

bool CPollingData::GetBlock(int32_t id, uint8_t* out, size_t size) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint8_t* block = BlockOf(id);
    // Only an exact size is accepted; a smaller or larger buffer is refused rather than partly
    // copied.
    if (block == nullptr || out == nullptr || size != BlockSize(id)) return false;
    std::memcpy(out, block, size);
    return true;
}

bool CPollingData::SetBlock(int32_t id, const uint8_t* bytes, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t* block = BlockOf(id);
    if (block == nullptr || bytes == nullptr || size != BlockSize(id)) return false;
    std::memcpy(block, bytes, size);
    return true;
}

namespace {

template <class T, size_t N>
void Pack(const T& data, std::array<uint8_t, N>& block) {
    // The static_assert checks at compile time that the record's packed layout fills the block
    // exactly.
    static_assert(T::layout().size == N, "block size is the record's");
    protocol::NIDIPackRecord(data, block.data(), block.size());
}

template <class T, size_t N>
T Unpack(const std::array<uint8_t, N>& block) {
    return protocol::NIDIUnpackRecord<T>(block.data(), block.size());
}

}  // namespace

void CPollingData::SetInputData(const protocol::NIDIGetInputDataType& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    Pack(data, input_);
}

void CPollingData::SetOutputData(const protocol::NIDIGetOutputDataType& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    Pack(data, output_);
}

void CPollingData::SetBatteryData(const protocol::NIDIGetBatteryDataType& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    Pack(data, battery_);
}

void CPollingData::SetUpsStatus(const protocol::NIDIGetExtendedUPSStatusType& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    Pack(data, upsStatus_);
}

void CPollingData::SetUpsLoadPercent(const protocol::NIDIUPSLoadPercentType& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    Pack(data, loadPercent_);
}

void CPollingData::SetMsgID(int32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    msgId_ = id;
}

void CPollingData::SetStatus(int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
}

protocol::NIDIGetInputDataType CPollingData::GetInputData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Unpack<protocol::NIDIGetInputDataType>(input_);
}

protocol::NIDIGetOutputDataType CPollingData::GetOutputData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Unpack<protocol::NIDIGetOutputDataType>(output_);
}

protocol::NIDIGetBatteryDataType CPollingData::GetBatteryData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Unpack<protocol::NIDIGetBatteryDataType>(battery_);
}

protocol::NIDIGetExtendedUPSStatusType CPollingData::GetUpsStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Unpack<protocol::NIDIGetExtendedUPSStatusType>(upsStatus_);
}

protocol::NIDIUPSLoadPercentType CPollingData::GetUpsLoadPercent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Unpack<protocol::NIDIUPSLoadPercentType>(loadPercent_);
}

int32_t CPollingData::GetMsgID() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return msgId_;
}

int32_t CPollingData::GetStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

// Only the data blocks are zeroed; msgId_ and status_ keep their values.
void CPollingData::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    input_.fill(0);
    output_.fill(0);
    battery_.fill(0);
    upsStatus_.fill(0);
    loadPercent_.fill(0);
}

}  // namespace core
