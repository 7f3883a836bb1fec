/*
 * Declares the fixed binary layouts of the settings and counter files, each a struct with a kSize
 * and one fields() list of (offset, member) pairs. That list drives packing, unpacking and the
 * compile-time tiling check in common/little_endian.h, so an offset, its member's width and kSize
 * must change together. Fields sit with no alignment padding, and the asserts at the end reject
 * any gap, overlap or overrun.
 */
#pragma once
// The service's settings and counter records in Config/: fixed sizes,
// little-endian fields at fixed offsets. configure writes the first versions,
// the service keeps them, the SNMP agent reads them.

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/little_endian.h"

namespace common {

// Config/Voltsentinel.cfg
struct ServiceConfigRecord {
    static constexpr size_t kSize = 406;
    // version (2 bytes at 0) and length (4 bytes at 2) fill these 6 bytes, so the first setting
    // starts at offset 6.
    static constexpr size_t kHeadSize = 6;  // version and length
    static constexpr uint16_t kCurrentVersion = 1;
    static constexpr size_t kAccessCodeSize = 50;

    uint16_t version = 0;
    uint32_t length = 0;  // bytes of the file that belong to the record
    uint8_t contactLowBatteryLine = 0;
    uint8_t contactShutdownLine = 0;
    uint8_t upsClass = 0;  // 0-4 UPScode II, 5 XCP, 10+ contact closure
    uint8_t portType = 0;  // 0 serial, 3 SNMP network card, 4 USB
    uint16_t firstStandardDeviceNum = 0;
    uint16_t lastStandardDeviceNum = 0;
    std::array<char, 64> standardDevicesPrintf{};
    std::array<char, 64> deviceName{};
    uint8_t hardwareAddressByte = 0;
    // Claims the odd byte at 143 so hardwareAddressWord starts at 144. Without it, the tiling
    // check finds 143 unclaimed and the build fails.
    uint8_t unused143 = 0;
    uint16_t hardwareAddressWord = 0;
    std::array<char, 32> ipAddress{};
    uint16_t ipPort = 0;
    uint8_t networkProtocolFlag = 0;
    std::array<char, 50> readCommunity{};
    std::array<char, 50> writeCommunity{};
    // Serves the same role at 281, between writeCommunity (231 to 280) and winkTime at 282.
    uint8_t unused281 = 0;
    uint16_t winkTime = 0;       // seconds
    uint16_t countdownTime = 0;  // minutes
    uint16_t downSystemTime = 0;  // seconds
    uint16_t serviceFlag = 0;
    uint32_t lastBatteryTestTime = 0;
    uint32_t lastSystemTestTime = 0;
    // Spans 298 to 347. As a byte array it is copied raw, so the pack and unpack step neither
    // applies nor removes any scrambling.
    std::array<uint8_t, kAccessCodeSize> accessCode{};  // scrambled; all zero = none
    uint8_t usingBatteryTimeRemaining = 0;
    uint8_t unused349 = 0;
    uint16_t batteryTimeRemaining = 0;  // minutes
    uint32_t dataLogDays = 0;
    uint32_t dataLogInterval = 0;  // seconds, 0 = off
    uint16_t baudRate = 0;
    std::array<uint8_t, 4> serialParameters{};
    // Offsets 366 to 393 are copied byte for byte, so a round trip keeps whatever they hold.
    std::array<uint8_t, 28> reserved{};
    uint16_t pollUnitsMs = 0;
    uint8_t pollStart = 0;
    uint8_t pollStop = 0;
    uint16_t pollingInterval = 0;  // seconds
    uint16_t timeout = 0;
    uint16_t retries = 0;
    uint8_t segmentControlValid = 0;
    uint8_t segmentControlEnabled = 0;  // 0xFF = not yet decided

    // R is const when packing or checking and non-const when unpacking, so one list serves all
    // three. Each offset is the previous offset plus its width; for example, deviceName at 78 = 14
    // + 64.
    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.version);
        io.field(2, r.length);
        io.field(6, r.contactLowBatteryLine);
        io.field(7, r.contactShutdownLine);
        io.field(8, r.upsClass);
        io.field(9, r.portType);
        io.field(10, r.firstStandardDeviceNum);
        io.field(12, r.lastStandardDeviceNum);
        io.field(14, r.standardDevicesPrintf);
        io.field(78, r.deviceName);
        io.field(142, r.hardwareAddressByte);
        io.field(143, r.unused143);
        io.field(144, r.hardwareAddressWord);
        io.field(146, r.ipAddress);
        io.field(178, r.ipPort);
        io.field(180, r.networkProtocolFlag);
        io.field(181, r.readCommunity);
        io.field(231, r.writeCommunity);
        io.field(281, r.unused281);
        io.field(282, r.winkTime);
        io.field(284, r.countdownTime);
        io.field(286, r.downSystemTime);
        io.field(288, r.serviceFlag);
        io.field(290, r.lastBatteryTestTime);
        io.field(294, r.lastSystemTestTime);
        io.field(298, r.accessCode);
        io.field(348, r.usingBatteryTimeRemaining);
        io.field(349, r.unused349);
        io.field(350, r.batteryTimeRemaining);
        io.field(352, r.dataLogDays);
        io.field(356, r.dataLogInterval);
        io.field(360, r.baudRate);
        io.field(362, r.serialParameters);
        io.field(366, r.reserved);
        io.field(394, r.pollUnitsMs);
        io.field(396, r.pollStart);
        io.field(397, r.pollStop);
        io.field(398, r.pollingInterval);
        io.field(400, r.timeout);
        io.field(402, r.retries);
        io.field(404, r.segmentControlValid);
        io.field(405, r.segmentControlEnabled);
    }
};

// Config/Voltsentinel.mfg: both names scrambled over their own length.
struct ProductModelRecord {
    // 25 + 21 = 46. The names are raw char arrays with no guaranteed terminator, so textOf is
    // needed to read them as bounded text.
    static constexpr size_t kSize = 46;
    std::array<char, 25> productName{};
    std::array<char, 21> modelName{};

    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.productName);
        io.field(25, r.modelName);
    }
};

// Config/Voltsentinel.dat: power anomalies (request 158).
struct StatisticsRecord {
    // The sizes add up as 4 + 4 + 2 + 4 + 4 + 4 = 22. timeOfLastUpdate follows the 16-bit
    // recentAnomalies at 10, not 12, so file offsets cannot be taken from the struct's memory
    // layout.
    static constexpr size_t kSize = 22;
    uint32_t currentAnomalies = 0;
    uint32_t totalAnomalies = 0;
    uint16_t recentAnomalies = 0;
    uint32_t timeOfLastUpdate = 0;
    uint32_t totalAnomaliesSinceLastReset = 0;
    uint32_t timeOfLastReset = 0;

    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.currentAnomalies);
        io.field(4, r.totalAnomalies);
        io.field(8, r.recentAnomalies);
        io.field(10, r.timeOfLastUpdate);
        io.field(14, r.totalAnomaliesSinceLastReset);
        io.field(18, r.timeOfLastReset);
    }
};

// Config/VoltsentinelSMB.cfg: the accumulators (request 134).
struct SmbStatisticsRecord {
    // The fields add up as 4 + 2 + 2 + 4 + eight 16-bit counters (12 to 27) + 4 + 4 + 2 = 38.
    static constexpr size_t kSize = 38;
    uint32_t dateTimeInstalled = 0;
    uint16_t pfShutdown = 0;
    uint16_t pfShutdownSinceReset = 0;
    uint32_t timeOnBatterySinceInstall = 0;
    uint16_t minorBatt = 0;
    uint16_t onBatt = 0;
    uint16_t commLoss = 0;
    uint16_t schedShutdown = 0;
    uint16_t battReplace = 0;
    uint16_t diagTest = 0;
    uint16_t qvNotRunning = 0;
    uint16_t generalEvent = 0;
    uint32_t dateTimeLastReset = 0;
    uint32_t timeOnBatterySinceReset = 0;
    uint16_t numPFMinorSinceLastCleared = 0;

    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.dateTimeInstalled);
        io.field(4, r.pfShutdown);
        io.field(6, r.pfShutdownSinceReset);
        io.field(8, r.timeOnBatterySinceInstall);
        io.field(12, r.minorBatt);
        io.field(14, r.onBatt);
        io.field(16, r.commLoss);
        io.field(18, r.schedShutdown);
        io.field(20, r.battReplace);
        io.field(22, r.diagTest);
        io.field(24, r.qvNotRunning);
        io.field(26, r.generalEvent);
        io.field(28, r.dateTimeLastReset);
        io.field(32, r.timeOnBatterySinceReset);
        io.field(36, r.numPFMinorSinceLastCleared);
    }
};

// Config/VoltsentinelBatReplaceDate.cfg (requests 128/129); 0 = none.
struct BatteryReplaceDates {
    static constexpr size_t kSize = 8;
    uint32_t replaceDate = 0;
    uint32_t warningDate = 0;

    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.replaceDate);
        io.field(4, r.warningDate);
    }
};

// Config/VoltsentinelRetainLog.cfg (requests 130/131).
struct LogRetention {
    // When unpacked from fewer than 4 bytes, value keeps its prior content, 0 for a fresh record.
    static constexpr size_t kSize = 4;
    uint32_t value = 0;

    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.value);
    }
};

// The part of Config/Voltsentinel.grp (76 bytes) the service reads.
struct GroupRecord {
    // Only the first 70 of the file's 76 bytes are mapped. Unpacking ignores the last 6, and
    // packing yields just 70 bytes.
    static constexpr size_t kSize = 70;
    static constexpr size_t kFileSize = 76;
    static constexpr size_t kDescriptorSize = 66;  // returned by request 141
    // transport is a plain uint8_t, so unpacking stores any byte, including values outside this
    // list.
    enum Transport : uint8_t { kUdp = 1, kNetBios = 2, kIpx = 3 };

    std::array<char, 32> groupName{};
    std::array<uint8_t, 37> descriptorRest{};  // offsets 32-68
    uint8_t transport = 0;

    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.groupName);
        io.field(32, r.descriptorRest);
        io.field(69, r.transport);
    }
};

// Each assert runs fields() over a LayoutCheck. Moving, resizing or dropping a member without
// fixing the offsets stops the build here.
static_assert(layoutTilesExactly<ServiceConfigRecord>(), "settings record is 406 bytes");
static_assert(layoutTilesExactly<ProductModelRecord>(), "product/model record is 46 bytes");
static_assert(layoutTilesExactly<StatisticsRecord>(), "statistics record is 22 bytes");
static_assert(layoutTilesExactly<SmbStatisticsRecord>(), "accumulator record is 38 bytes");
static_assert(layoutTilesExactly<BatteryReplaceDates>(), "battery dates are 8 bytes");
static_assert(layoutTilesExactly<LogRetention>(), "log retention is 4 bytes");
static_assert(layoutTilesExactly<GroupRecord>(), "group record head is 70 bytes");

}  // namespace common
