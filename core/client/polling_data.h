#pragma once
// The live data the polling threads keep: the last input, output, battery,
// UPS status and load-percent blocks, with the message id and status of the
// record handled last. Blocks are kept in wire form, so "changed" means
// changed byte for byte. Each object guards itself: the consumer writes the
// client's copy while the console reads or clears it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "protocol/nidi.h"

namespace core {

class CPollingData {
public:
    static constexpr size_t kMeterSize = protocol::layouts::MeterData.size;          // 500
    static constexpr size_t kStatusSize = protocol::layouts::UPSStatus.size;         // 506
    static constexpr size_t kLoadPercentSize = protocol::layouts::UPSLoadPercent.size;  // 12

    CPollingData() = default;
    CPollingData(const CPollingData& other);
    CPollingData& operator=(const CPollingData& other);

    void SetInputData(const protocol::NIDIGetInputDataType& data);
    void SetOutputData(const protocol::NIDIGetOutputDataType& data);
    void SetBatteryData(const protocol::NIDIGetBatteryDataType& data);
    void SetUpsStatus(const protocol::NIDIGetExtendedUPSStatusType& data);
    void SetUpsLoadPercent(const protocol::NIDIUPSLoadPercentType& data);
    void SetMsgID(int32_t id);
    void SetStatus(int32_t status);

    protocol::NIDIGetInputDataType GetInputData() const;
    protocol::NIDIGetOutputDataType GetOutputData() const;
    protocol::NIDIGetBatteryDataType GetBatteryData() const;
    protocol::NIDIGetExtendedUPSStatusType GetUpsStatus() const;
    protocol::NIDIUPSLoadPercentType GetUpsLoadPercent() const;
    int32_t GetMsgID() const;
    int32_t GetStatus() const;

    // Zeroes the five blocks; message id and status stay.
    void Clear();

    // The wire bytes of the block a polled message id fills (2, 4, 5, 6 or
    // 148); false for other ids. The size is the block's.
    bool GetBlock(int32_t id, uint8_t* out, size_t size) const;
    bool SetBlock(int32_t id, const uint8_t* bytes, size_t size);
    static size_t BlockSize(int32_t id);

private:
    // The block of an id, or null; called with the mutex held.
    uint8_t* BlockOf(int32_t id);
    const uint8_t* BlockOf(int32_t id) const;

    mutable std::mutex mutex_;
    std::array<uint8_t, kMeterSize> input_{};
    std::array<uint8_t, kMeterSize> output_{};
    std::array<uint8_t, kMeterSize> battery_{};
    std::array<uint8_t, kStatusSize> upsStatus_{};
    std::array<uint8_t, kLoadPercentSize> loadPercent_{};
    int32_t msgId_ = 0;
    int32_t status_ = 0;
};

}  // namespace core
