#pragma once
// What a UPS protocol driver and the service share: the UPS data block the
// drivers fill, the driver operations the device manager calls, and what a
// driver needs of the service (settings, events, request modes, channels,
// statistics), declared here and implemented by the service.
//
// The records keep the byte layout the console protocol sends (status 506
// bytes, meters 500, UPS information 147, test result 262): fixed-size byte
// arrays with little-endian accessors, so the service can send them as they
// are.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace comm {

// One-byte results of the driver operations.
using UpsResult = uint8_t;
namespace ups_result {
inline constexpr UpsResult Done = 0;
inline constexpr UpsResult NotSupported = 1;
inline constexpr UpsResult Refused = 3;
inline constexpr UpsResult NotStored = 6;  // a dump file could not be written
inline constexpr UpsResult NoAnswer = 7;  // also: the command failed
inline constexpr UpsResult Busy = 11;
inline constexpr UpsResult NoConnection = 255;
}  // namespace ups_result

namespace detail {
inline uint16_t loadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t loadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void storeU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void storeU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
    }
}
}  // namespace detail

// A fixed-size record of bytes with bounded little-endian field access; an
// access past the end reads 0 and writes nothing.
template <size_t N>
class ByteRecord {
public:
    static constexpr size_t kSize = N;

    uint8_t u8(size_t offset) const { return offset < N ? bytes_[offset] : 0; }
    // Byte by byte through the array: reading through a pointer into it made
    // GCC 12 confuse records of different sizes (-Warray-bounds).
    uint16_t u16(size_t offset) const { return static_cast<uint16_t>(load(offset, 2)); }
    uint32_t u32(size_t offset) const { return load(offset, 4); }
    void setU8(size_t offset, uint8_t v) {
        if (offset < N) {
            bytes_[offset] = v;
        }
    }
    void setU16(size_t offset, uint16_t v) {
        if (offset + 2 <= N) {
            detail::storeU16(&bytes_[offset], v);
        }
    }
    void setU32(size_t offset, uint32_t v) {
        if (offset + 4 <= N) {
            detail::storeU32(&bytes_[offset], v);
        }
    }
    // Copies text into a field of width bytes, NUL-padded; at most width - 1
    // characters, so the field always ends with a NUL.
    void setText(size_t offset, size_t width, const std::string& text) {
        for (size_t i = 0; i < width && offset + i < N; ++i) {
            bytes_[offset + i] = i + 1 < width && i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
        }
    }
    // The text of a field, up to its first NUL.
    std::string text(size_t offset, size_t width) const {
        std::string out;
        for (size_t i = 0; i < width && offset + i < N && bytes_[offset + i] != 0; ++i) {
            out.push_back(static_cast<char>(bytes_[offset + i]));
        }
        return out;
    }
    void clear() { bytes_.fill(0); }
    void clearRange(size_t offset, size_t count) {
        for (size_t i = offset; i < offset + count && i < N; ++i) {
            bytes_[i] = 0;
        }
    }

    std::array<uint8_t, N>& bytes() { return bytes_; }
    const std::array<uint8_t, N>& bytes() const { return bytes_; }

private:
    // A little-endian value of count bytes at offset; 0 past the end.
    uint32_t load(size_t offset, size_t count) const {
        if (offset + count > N) {
            return 0;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < count; ++i) {
// GCC 12 at -O2 folds the identical code of records of different sizes
// and then reports reads of one record as past the end of another
// (-Warray-bounds); the bound above holds for this record.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
            value |= static_cast<uint32_t>(bytes_[offset + i]) << (8 * i);
#pragma GCC diagnostic pop
        }
        return value;
    }

    std::array<uint8_t, N> bytes_{};
};

inline constexpr size_t kUpsAlarmCount = 80;

// The UPS status record (reply of request 2): alarm k is byte 20 + k (0 off,
// else its severity), its set time the 32-bit value at 180 + 4 k.
class UpsStatusRecord : public ByteRecord<506> {
public:
    static constexpr size_t kAlarmOffset = 20;
    static constexpr size_t kAlarmTimeOffset = 180;
    // Countdown flags (bytes 0, 1 and 3) and the time fields they own.
    static constexpr size_t kCountdownFlags[3] = {0, 1, 3};
    static constexpr size_t kCountdownTimes[3] = {100, 104, 112};

    uint8_t alarm(size_t k) const { return k < kUpsAlarmCount ? u8(kAlarmOffset + k) : 0; }
    void setAlarm(size_t k, uint8_t severity) {
        if (k < kUpsAlarmCount) {
            setU8(kAlarmOffset + k, severity);
        }
    }
    uint32_t alarmTime(size_t k) const { return k < kUpsAlarmCount ? u32(kAlarmTimeOffset + 4 * k) : 0; }
    void setAlarmTime(size_t k, uint32_t seconds) {
        if (k < kUpsAlarmCount) {
            setU32(kAlarmTimeOffset + 4 * k, seconds);
        }
    }
};
static_assert(UpsStatusRecord::kSize == 506 && sizeof(std::array<uint8_t, UpsStatusRecord::kSize>) == 506);
static_assert(UpsStatusRecord::kAlarmTimeOffset + 4 * kUpsAlarmCount == 500);

// A meter record (replies of requests 4, 5 and 6): 100 value-present bytes,
// then 100 unsigned 32-bit values; slot n is present byte n and value n.
class UpsMeterRecord : public ByteRecord<500> {
public:
    static constexpr size_t kSlots = 100;

    uint8_t validity(size_t n) const { return n < kSlots ? u8(n) : 0; }
    bool valid(size_t n) const { return validity(n) != 0; }
    uint32_t value(size_t n) const { return n < kSlots ? u32(kSlots + 4 * n) : 0; }
    // A value that is present.
    void set(size_t n, uint32_t v) { put(n, 1, v); }
    void put(size_t n, uint8_t validity, uint32_t v) {
        if (n < kSlots) {
            setU8(n, validity);
            setU32(kSlots + 4 * n, v);
        }
    }
    void setValidity(size_t n, uint8_t validity) {
        if (n < kSlots) {
            setU8(n, validity);
        }
    }
    void setValue(size_t n, uint32_t v) {
        if (n < kSlots) {
            setU32(kSlots + 4 * n, v);
        }
    }
};
static_assert(UpsMeterRecord::kSize == 500 && UpsMeterRecord::kSlots * 5 == UpsMeterRecord::kSize);

// The UPS information record (reply of request 1).
class UpsInfoRecord : public ByteRecord<147> {
public:
    static constexpr size_t kModelValid = 0;
    static constexpr size_t kModel = 1;       // 20 characters, then byte 21 = 0
    static constexpr size_t kModelChars = 20;
    static constexpr size_t kSerialValid = 22;
    static constexpr size_t kSerial = 23;  // 21 bytes
    static constexpr size_t kSerialWidth = 21;
    static constexpr size_t kPartValid = 44;
    static constexpr size_t kPart = 45;  // 21 bytes
    static constexpr size_t kPartWidth = 21;
    static constexpr size_t kIdentityValid = 66;
    static constexpr size_t kIdentity = 67;  // 80 bytes: 79 characters and a NUL
    static constexpr size_t kIdentityWidth = 80;
};
static_assert(UpsInfoRecord::kSize == 147 && UpsInfoRecord::kIdentity + UpsInfoRecord::kIdentityWidth == 147);

// The test result record (replies of requests 150 and 151).
class UpsTestResultRecord : public ByteRecord<262> {
public:
    static constexpr size_t kCode = 0;
    static constexpr size_t kTime = 2;
    static constexpr size_t kCount = 6;
    static constexpr size_t kEntries = 7;
};
static_assert(UpsTestResultRecord::kSize == 262);

inline constexpr size_t kUpsMaxChannels = 64;

// The live load-segment (channel) list: three rows of 64 bytes. Row 0:
// segment present (1) and, after a poll, 1 on / 2 off; row 1: switchable;
// row 2: has a settable restart delay.
class UpsChannelTable : public ByteRecord<3 * kUpsMaxChannels> {
public:
    static constexpr size_t kPresentRow = 0;
    static constexpr size_t kSwitchableRow = 1;
    static constexpr size_t kRestartDelayRow = 2;

    uint8_t get(size_t row, size_t channel) const {
        return channel < kUpsMaxChannels ? u8(row * kUpsMaxChannels + channel) : 0;
    }
    void set(size_t row, size_t channel, uint8_t v) {
        if (channel < kUpsMaxChannels) {
            setU8(row * kUpsMaxChannels + channel, v);
        }
    }
};
static_assert(UpsChannelTable::kSize == 192);

// The UPS data of the service, one instance, owned by the device manager.
// The flags are written by one thread and read by others.
struct UpsDataBlock {
    UpsStatusRecord reportedStatus;  // what consoles and agents read
    UpsStatusRecord workingStatus;   // what a poll writes
    UpsMeterRecord outputMeters;
    UpsMeterRecord inputMeters;
    UpsMeterRecord batteryMeters;
    std::array<int32_t, 3> phaseLoadPercent{-1, -1, -1};
    std::string upsIdentityText;  // serial number of the last identification
    std::array<uint8_t, 2> loadSegmentControl{0, 0xFF};
    uint16_t legacyProtocolFlag = 0;
    int64_t lastPollTime = 0;  // seconds; 0 makes the next poll run at once

    // The channel list and the segment count the driver found at connect
    // (the count is 1 for a UPS without an outlet block).
    UpsChannelTable channels;
    uint16_t segmentCount = 1;

    std::atomic<uint8_t> pollingSuspended{0};
    std::atomic<uint8_t> detectionRunning{0};
    std::atomic<uint8_t> connecting{0};
    std::atomic<uint8_t> reconnected{0};
    std::atomic<uint8_t> blockReadInProgress{0};
    std::atomic<uint8_t> firstConnectPending{0};
    // Set by a driver's connect, cleared by its disconnect.
    std::atomic<uint8_t> upsConnected{0};
    // Set once a driver has identified the UPS; some member-table requests
    // need it.
    std::atomic<uint8_t> upsIdentified{0};

    bool IsDetectionRunning() const { return detectionRunning.load() != 0; }
};

// The settings-record fields a driver reads to open its link.
struct UpsLinkSettings {
    uint8_t portType = 0;  // 0 serial, 3 UPS network card, 4 USB
    std::string deviceName;
    std::string ipAddress;
    uint8_t networkProtocolFlag = 0;
    std::string readCommunity;   // a setting: never logged
    std::string writeCommunity;  // likewise
};

// Poll interval (ms), tries before data and tries after data of the serial
// drivers.
struct UpsPollingTriple {
    uint16_t unitsMs = 0;
    uint8_t start = 0;
    uint8_t stop = 0;
};

// The statistics record as the XCP driver keeps its energy readings in it.
struct UpsEnergyStatistics {
    uint32_t dayStartReading = 0;
    uint32_t totalA = 0;
    uint16_t lastDayAmount = 0;
    uint32_t dayStartTime = 0;
    uint32_t totalB = 0;
    uint32_t firstTime = 0;
};

// What a driver needs of the service.
class UpsDriverHost {
public:
    virtual ~UpsDriverHost() = default;

    // Settings record.
    virtual UpsLinkSettings LinkSettings() const = 0;
    virtual uint16_t Retries() const = 0;
    virtual UpsPollingTriple PollingTriple() const = 0;
    virtual void SetPollingTriple(const UpsPollingTriple& triple) = 0;
    virtual uint32_t LastSystemTestTime() const = 0;
    virtual void SetLastSystemTestTime(uint32_t seconds) = 0;
    virtual uint32_t LastBatteryTestTime() const = 0;
    virtual void SetLastBatteryTestTime(uint32_t seconds) = 0;
    virtual bool WriteServiceConfig() = 0;
    virtual uint32_t DataLogInterval() const = 0;  // seconds, 0 = data logging off
    // The install root, holding P3Data for the mail-command dumps.
    virtual std::string InstallRoot() const = 0;

    // Service state.
    virtual bool Stopping() const = 0;
    virtual uint16_t CommState() const = 0;  // 1 answers, 0 lost, 255 not yet known
    // Clears the working status's communication-lost mark, noting the time,
    // when it is set.
    virtual void ClearCommunicationLostMark() = 0;

    // Events, timers, request modes, node information.
    virtual uint8_t RaiseEvent(uint8_t event) = 0;
    virtual uint8_t RaiseEventEx(uint8_t event, int16_t parameter, uint8_t extra) = 0;
    virtual void SetTimerSlot(int slot, int32_t seconds) = 0;
    virtual uint8_t RequestMode(uint8_t id) const = 0;
    // 0 refused for network callers, 1 queued, 2 served at once.
    virtual void SetRequestMode(uint8_t id, uint8_t mode) = 0;
    virtual void SetUpsTopology(uint8_t code) = 0;

    // Channels and their schedules.
    virtual void SetSegmentRequestModes(uint16_t segments, uint16_t unit) = 0;
    virtual bool SegmentSchedulesConfigured() const = 0;
    virtual bool CheckChannelSettings() = 0;
    virtual void ComputeChannelNextEvent(int channel) = 0;
    virtual void ResetChannelFiles() = 0;
    virtual bool IsChannelOnNow(int channel) = 0;
    virtual uint16_t ChannelRestartDelayMinutes(int channel) const = 0;
    virtual uint32_t LastCountdownChangeTime() const = 0;

    // Statistics file and data log.
    virtual UpsEnergyStatistics Statistics() const = 0;
    virtual void SetStatistics(const UpsEnergyStatistics& statistics) = 0;
    virtual bool ReadStatisticsFile() = 0;   // into the record in memory
    virtual bool WriteStatisticsFile() = 0;  // from it
    // The one-shot data-log requests (0 to 2) the alarm evaluation sets
    // around a power failure.
    virtual bool DataLogRequested(int which) const = 0;
    virtual void ClearDataLogRequest(int which) = 0;
    virtual void WriteDataLog() = 0;  // one record of the current meters
};

// Load-segment switch of request 82 (minutes; off 0x7FFF = cancel and on).
struct UpsSegmentSwitch {
    uint16_t segment = 0;
    uint16_t offMinutes = 0;
    uint16_t restartMinutes = 0;
};
inline constexpr uint16_t kUpsSwitchCancel = 0x7FFF;

// The port of a driver that opens its own (the UPScode II and legacy XCP
// drivers); the drivers on the XCP communication driver own none.
enum class OwnPort : uint8_t {
    NotOwned,
    Open,
    Closed,        // could not be opened, or was lost
    WrongProduct,  // opened, but the cable check found another product's UPS, and closed again
};

// A UPS protocol driver as the device manager calls it, one operation at a
// time. Operations a driver lacks answer NotSupported.
class UpsDriver {
public:
    virtual ~UpsDriver() = default;

    virtual OwnPort PortState() const { return OwnPort::NotOwned; }

    virtual UpsResult Connect() = 0;
    virtual void Disconnect() = 0;
    virtual UpsResult Poll() = 0;
    // info is zeroed by the caller (which may have filled the model).
    virtual void GetUpsInfo(UpsInfoRecord& info) = 0;
    virtual UpsResult ShutdownUps(uint16_t segment, uint16_t offDelay, uint16_t restartDelay) = 0;
    virtual UpsResult CancelShutdown(uint16_t segment) = 0;
    virtual UpsResult ShutdownLoad(uint16_t segment, uint16_t seconds) = 0;
    virtual UpsResult SwitchSegment(const UpsSegmentSwitch& request) = 0;
    virtual UpsResult RestoreSegments() = 0;
    virtual UpsResult GetRestartDelay(uint16_t segment, uint16_t& delay) = 0;
    virtual UpsResult SetRestartDelay(uint16_t segment, uint16_t delay) = 0;
    virtual UpsResult StartSystemTest() = 0;
    virtual UpsResult GetSystemTestResult(UpsTestResultRecord& result) = 0;
    virtual UpsResult StartBatteryTest() = 0;
    // result may be null: the battery meters are refreshed all the same.
    virtual UpsResult GetBatteryTestResult(UpsTestResultRecord* result) = 0;
    virtual void ClearData() = 0;
    virtual bool CheckLink() = 0;

    // The XCP UPS driver's own operations (request 157 and the mail commands
    // of request 146); other drivers lack them.
    virtual int32_t HornStatus(uint8_t (&/*data*/)[2]) { return ups_result::NotSupported; }
    virtual UpsResult WriteStatusDump() { return ups_result::NotSupported; }
    virtual UpsResult Pop3SystemTest() { return ups_result::NotSupported; }
    virtual UpsResult Pop3BatteryTest() { return ups_result::NotSupported; }
    virtual UpsResult Pop3Alert24() { return ups_result::NotSupported; }
    virtual UpsResult WriteBlockDump() { return ups_result::NotSupported; }
    virtual UpsResult WriteHmimicDump() { return ups_result::NotSupported; }
    virtual UpsResult WriteHbatteryDump() { return ups_result::NotSupported; }
    // One block read for the device manager's test-result dumps: 0 with the
    // block's data, else NoConnection.
    virtual UpsResult ReadBlock(uint8_t /*command*/, uint8_t /*expectedNumber*/, uint32_t /*tries*/,
                                std::vector<uint8_t>& /*data*/) {
        return ups_result::NotSupported;
    }
};

// The operations above that every UPS protocol driver implements, declared
// once for the drivers that implement them all in their own files: such a
// driver writes QV_UPS_DRIVER_OPERATIONS in its class. The restart delay is
// read in seconds and set in minutes; the unit of ShutdownUps's delays is
// the driver's own.
#define QV_UPS_DRIVER_OPERATIONS \
    UpsResult Connect() override;                                                               \
    void Disconnect() override;                                                                 \
    UpsResult Poll() override;                                                                  \
    void GetUpsInfo(UpsInfoRecord& info) override;                                              \
    UpsResult ShutdownUps(uint16_t segment, uint16_t offDelay, uint16_t restartDelay) override; \
    UpsResult CancelShutdown(uint16_t segment) override;                                        \
    UpsResult ShutdownLoad(uint16_t segment, uint16_t seconds) override;                        \
    UpsResult SwitchSegment(const UpsSegmentSwitch& request) override;                          \
    UpsResult RestoreSegments() override;                                                       \
    UpsResult GetRestartDelay(uint16_t segment, uint16_t& seconds) override;                    \
    UpsResult SetRestartDelay(uint16_t segment, uint16_t minutes) override;                     \
    UpsResult StartSystemTest() override;                                                       \
    UpsResult GetSystemTestResult(UpsTestResultRecord& result) override;                        \
    UpsResult StartBatteryTest() override;                                                      \
    UpsResult GetBatteryTestResult(UpsTestResultRecord* result) override;                       \
    void ClearData() override;                                                                  \
    bool CheckLink() override;

}  // namespace comm
