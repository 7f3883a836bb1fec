/*
 * Declares the wire form of message ids 100 to 158 as pairs of a constexpr plan in namespace
 * layouts and a record struct of zero-initialised members. Each record's layout() hands back its
 * plan, and a static_assert checks the record's fields() against that plan at compile time. Entry
 * plans (ScheduleEntry, CompressedLogEntry, and AlertInfo, CommandInfo, UserInfo, AllUserInfo and
 * MemberEntry from the included headers) are nested by entriesField into the packed plans, so each
 * must be declared before the plan that names it. Paired ids share one plan and record, and the
 * two plans without a record are only checked for being well formed.
 */
#pragma once
// Payload layouts and records of message ids 100 to 158.
//
// Each layout is a plan (protocol/nidi_layout.h): every field with its payload
// offset, in wire order, and the holes. The record after a plan holds the
// values; its fields() lists the members in plan order and a static_assert
// proves it against the plan. Texts are NUL-terminated inside their arrays;
// 16- and 32-bit values are little-endian on the wire.

#include <array>
#include <cstdint>

#include "protocol/nidi_payloads_0_39.h"
#include "protocol/nidi_payloads_40_99.h"
#include "protocol/nidi_record.h"

namespace protocol {

// Ids 103, 104 (6 bytes). UPS link polling parameters.
namespace layouts {
// Three 16-bit fields back to back at offsets 0, 2 and 4, with no holes; a PollingInterval of 1000
// goes out as the bytes E8 03 at offsets 0 and 1.
inline constexpr NIDIField CommParamsFields[] = {
    u16Field("PollingInterval", 0),
    u16Field("Timeout", 2),
    u16Field("Retries", 4),
};
// The 6 passed here is the whole payload: the last field starts at 4 and spans 2 bytes.
inline constexpr NIDILayout CommParams = makeLayout("CommParams", 6, CommParamsFields);
}  // namespace layouts
// The link to the plan is the call order in fields(), so a member added here also needs a field in
// the plan and an io call in the matching position.
struct NIDICommParamsDataType {
    uint16_t PollingInterval = 0;
    uint16_t Timeout = 0;
    uint16_t Retries = 0;

    // Returns a reference to the single constexpr plan object, so every record of this type
    // describes itself with the same plan.
    static constexpr const NIDILayout& layout() { return layouts::CommParams; }
    // Calls io once per plan field, passing a pointer to member; the call is constexpr so the
    // static_assert below can run it at compile time. Holes get no call.
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDICommParamsDataType;
        io(&S::PollingInterval);
        io(&S::Timeout);
        io(&S::Retries);
    }
};
// Fails the build if the plan and fields() disagree, for example after reordering one of them
// without the other.
static_assert(NIDIRecordMatchesLayout<NIDICommParamsDataType>());

// Ids 105, 106 (6902 bytes). All alert entries.
namespace layouts {
// 6902 bytes less the 2-byte count leaves 6900 for 50 entries, so each nested AlertInfo entry is
// 138 bytes; entry k starts at 2 + 138k. The payload size is fixed, so all 50 slots are on the
// wire whatever entryCount holds.
inline constexpr NIDIField AlertInfoPackedFields[] = {
    u16Field("entryCount", 0),
    entriesField("entries", 2, AlertInfo, 50),
};
inline constexpr NIDILayout AlertInfoPacked = makeLayout("AlertInfoPacked", 6902, AlertInfoPackedFields);
}  // namespace layouts
struct NIDIAlertInfoPackedDataType {
    uint16_t entryCount = 0;
    std::array<NIDIAlertInfoDataType, 50> entries{};

    static constexpr const NIDILayout& layout() { return layouts::AlertInfoPacked; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIAlertInfoPackedDataType;
        io(&S::entryCount);
        // The whole 50-slot array is one member, matching the single entriesField in the plan
        // rather than 50 separate fields.
        io(&S::entries);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIAlertInfoPackedDataType>());

// Ids 107, 108, 109, 110 (7532 bytes). All command actions (107, 108) or all e-mail actions (109,
// 110).
namespace layouts {
// (7532 - 2) / 15 gives 502 bytes per nested CommandInfo entry, so entry 14, the last, starts at 2
// + 502 * 14 = 7030.
inline constexpr NIDIField CommandInfoPackedFields[] = {
    u16Field("entryCount", 0),
    entriesField("entries", 2, CommandInfo, 15),
};
inline constexpr NIDILayout CommandInfoPacked =
    makeLayout("CommandInfoPacked", 7532, CommandInfoPackedFields);
}  // namespace layouts
struct NIDICommandInfoPackedDataType {
    uint16_t entryCount = 0;
    std::array<NIDICommandInfoDataType, 15> entries{};

    static constexpr const NIDILayout& layout() { return layouts::CommandInfoPacked; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDICommandInfoPackedDataType;
        io(&S::entryCount);
        io(&S::entries);
    }
};
// The alias below reuses this record for the e-mail ids 109 and 110, so any change to this plan or
// record changes those payloads too.
static_assert(NIDIRecordMatchesLayout<NIDICommandInfoPackedDataType>());
using NIDIEmailInfoPackedDataType = NIDICommandInfoPackedDataType;

// Ids 111, 112 (8162 bytes). All broadcast users. Id 112 is also the set id of the single-user and
// user-count records, which send their shorter data in this layout.
namespace layouts {
// (8162 - 2) / 120 gives 68 bytes per nested UserInfo entry; entry k starts at 2 + 68k.
inline constexpr NIDIField UserInfoPackedFields[] = {
    u16Field("userCount", 0),
    entriesField("entries", 2, UserInfo, 120),
};
inline constexpr NIDILayout UserInfoPacked = makeLayout("UserInfoPacked", 8162, UserInfoPackedFields);
}  // namespace layouts
struct NIDIUserInfoPackedDataType {
    uint16_t userCount = 0;
    std::array<NIDIUserInfoDataType, 120> entries{};

    static constexpr const NIDILayout& layout() { return layouts::UserInfoPacked; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIUserInfoPackedDataType;
        io(&S::userCount);
        io(&S::entries);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIUserInfoPackedDataType>());

// Entry of id 113 (10 bytes). One shutdown-schedule record.
namespace layouts {
// The 32-bit startTime sits at offset 2, not on a 4-byte boundary, so the plan's offsets, not the
// struct's alignment, place it; 2 + 4 + 2 + 2 gives the 10 bytes.
inline constexpr NIDIField ScheduleEntryFields[] = {
    bytesField("head", 0, 2),
    u32Field("startTime", 2),
    u16Field("duration", 6),
    bytesField("tail", 8, 2),
};
inline constexpr NIDILayout ScheduleEntry = makeLayout("ScheduleEntry", 10, ScheduleEntryFields);
}  // namespace layouts
// One element of the 800-slot array in the schedule record below, which depends on this record
// matching its 10-byte plan.
struct NIDIScheduleEntryType {
    std::array<uint8_t, 2> head{};  // channel, recurring flag
    uint32_t startTime = 0;  // dated: seconds since 1970; recurring: type, day, hour, minute
    uint16_t duration = 0;  // minutes off
    std::array<uint8_t, 2> tail{};  // stored and returned unchanged

    static constexpr const NIDILayout& layout() { return layouts::ScheduleEntry; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIScheduleEntryType;
        io(&S::head);
        io(&S::startTime);
        io(&S::duration);
        io(&S::tail);
    }
};
// Checked on its own so a mismatch shows up here, before the packed schedule record nests it.
static_assert(NIDIRecordMatchesLayout<NIDIScheduleEntryType>());

// Ids 113, 114 (8008 bytes). A range of the shutdown schedule.
namespace layouts {
// An 8-byte header (firstEntry 0 to 3, entryCount 4 and 5, zero at 6, a hole at 7) puts the
// entries at offset 8; entry i starts at 8 + 10i, so entry 799 ends at byte 8007 and the total is
// 8008.
inline constexpr NIDIField AdvShutdownSchedFields[] = {
    u32Field("firstEntry", 0),
    u16Field("entryCount", 4),
    byteField("zero", 6),
    holeAt(7),
    entriesField("entries", 8, ScheduleEntry, 800),
};
inline constexpr NIDILayout AdvShutdownSched = makeLayout("AdvShutdownSched", 8008, AdvShutdownSchedFields);
}  // namespace layouts
struct NIDIAdvShutdownSchedDataType {
    uint32_t firstEntry = 0;
    uint16_t entryCount = 0;  // at most 800
    // Unlike the hole at offset 7, which has no member and no io call, this byte has both and
    // travels as a field.
    uint8_t zero = 0;
    std::array<NIDIScheduleEntryType, 800> entries{};

    static constexpr const NIDILayout& layout() { return layouts::AdvShutdownSched; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIAdvShutdownSchedDataType;
        io(&S::firstEntry);
        io(&S::entryCount);
        io(&S::zero);
        io(&S::entries);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIAdvShutdownSchedDataType>());

// Ids 115, 116 (4 bytes). Number of schedule entries.
namespace layouts {
// A 32-bit count, wider than the 16-bit entryCount of ids 113 and 114; as one of those payloads
// holds at most 800 entries, a larger schedule takes several ranges, for example 2000 entries as
// 800, 800 and 400 if firstEntry gives each range's start.
inline constexpr NIDIField AdvShutdownSchedSizeFields[] = {
    u32Field("entryCount", 0),
};
inline constexpr NIDILayout AdvShutdownSchedSize =
    makeLayout("AdvShutdownSchedSize", 4, AdvShutdownSchedSizeFields);
}  // namespace layouts
struct NIDIAdvShutdownSchedSizeDataType {
    uint32_t entryCount = 0;

    static constexpr const NIDILayout& layout() { return layouts::AdvShutdownSchedSize; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIAdvShutdownSchedSizeDataType;
        io(&S::entryCount);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIAdvShutdownSchedSizeDataType>());

// Id 118 (5004 bytes). No sender; answered with result 0.
namespace layouts {
// 1000 raw bytes, then 1001 32-bit values starting at 1000, a multiple of 4: 1000 + 4 * 1001 =
// 5004.
inline constexpr NIDIField Unused118Fields[] = {
    bytesField("data", 0, 1000),
    u32Field("values", 1000, 1001),
};
inline constexpr NIDILayout Unused118 = makeLayout("Unused118", 5004, Unused118Fields);
}  // namespace layouts
// With no record type there is nothing for NIDIRecordMatchesLayout to compare, so only the plan
// itself is checked; a record for this id would need its own check.
static_assert(NIDILayoutIsWellFormed(layouts::Unused118));

// Ids 119, 120 (276 bytes). Communication settings, mirroring the settings record field for field.
// The two community texts are 50 bytes each, as in the settings record.
namespace layouts {
// The holes at 1 and 135 put the 16-bit fields at the even offsets 2 and 136. After IPPort at 170
// and the flag at 172 the two 50-byte texts start at odd offsets 173 and 223, and the three flag
// bytes at 273, 274 and 275 end the payload at 276.
inline constexpr NIDIField AdvancedCommPortFields[] = {
    byteField("PortType", 0),
    holeAt(1),
    u16Field("FirstStandardDeviceNum", 2),
    u16Field("LastStandardDeviceNum", 4),
    textField("StandardDevicesPrintf", 6, 64),
    textField("DeviceName", 70, 64),
    byteField("hardwareAddress1", 134),
    holeAt(135),
    u16Field("hardwareAddress2", 136),
    textField("IPAddress", 138, 32),
    u16Field("IPPort", 170),
    byteField("networkProtocolFlag", 172),
    textField("readCommunity", 173, 50),
    textField("writeCommunity", 223, 50),
    byteField("upsClass", 273),
    byteField("resetShutdownPrefs", 274),
    byteField("legacyProtocol", 275),
};
inline constexpr NIDILayout AdvancedCommPort = makeLayout("AdvancedCommPort", 276, AdvancedCommPortFields);
}  // namespace layouts
// 15 members against 17 plan entries: the two holes have no member.
struct NIDIAdvancedCommPortDataType {
    uint8_t PortType = 0;
    uint16_t FirstStandardDeviceNum = 0;
    uint16_t LastStandardDeviceNum = 0;
    // A 64-byte text holds at most 63 characters, because the NUL must fit inside the array; the
    // same holds for DeviceName.
    NIDIText<64> StandardDevicesPrintf{};  // for example "COM%d"
    NIDIText<64> DeviceName{};
    uint8_t hardwareAddress1 = 0;
    uint16_t hardwareAddress2 = 0;
    // 32 bytes leave 31 characters; a dotted IPv4 address needs at most 15.
    NIDIText<32> IPAddress{};
    uint16_t IPPort = 0;
    uint8_t networkProtocolFlag = 0;
    // 50 bytes leave 49 characters per community text, the same width as the two community texts
    // of the detected-UPS record.
    NIDIText<50> readCommunity{};
    NIDIText<50> writeCommunity{};
    uint8_t upsClass = 0;  // 2 stands for class 0, 1 for class 5; 0 = keep
    uint8_t resetShutdownPrefs = 0;  // set: non-zero makes the preference bytes 255
    uint8_t legacyProtocol = 0;  // the legacy-protocol flag file exists / create it

    static constexpr const NIDILayout& layout() { return layouts::AdvancedCommPort; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIAdvancedCommPortDataType;
        io(&S::PortType);
        io(&S::FirstStandardDeviceNum);
        io(&S::LastStandardDeviceNum);
        io(&S::StandardDevicesPrintf);
        io(&S::DeviceName);
        io(&S::hardwareAddress1);
        io(&S::hardwareAddress2);
        io(&S::IPAddress);
        io(&S::IPPort);
        io(&S::networkProtocolFlag);
        io(&S::readCommunity);
        io(&S::writeCommunity);
        io(&S::upsClass);
        io(&S::resetShutdownPrefs);
        io(&S::legacyProtocol);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIAdvancedCommPortDataType>());

// Ids 121, 122 (7605 bytes). Battery-log (121) or event-log (122) lines.
namespace layouts {
// A 5-byte header, then 100 texts of 76 bytes each: 5 + 7600 = 7605. Line k starts at 5 + 76k, so
// the last line starts at 7529.
inline constexpr NIDIField LogRecPackedFields[] = {
    u32Field("firstRecord", 0),
    byteField("recordCount", 4),
    textField("lines", 5, 76, 100),
};
inline constexpr NIDILayout LogRecPacked = makeLayout("LogRecPacked", 7605, LogRecPackedFields);
}  // namespace layouts
struct NIDILogRecPckdDataType {
    uint32_t firstRecord = 0;
    // A single byte, so 0 to 255, while the lines array holds 100 slots.
    uint8_t recordCount = 0;  // requested, then returned
    std::array<NIDIText<76>, 100> lines{};

    static constexpr const NIDILayout& layout() { return layouts::LogRecPacked; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDILogRecPckdDataType;
        io(&S::firstRecord);
        io(&S::recordCount);
        // The 100-text array is one member, matching the one textField with a count of 100.
        io(&S::lines);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDILogRecPckdDataType>());

// Entry of id 123 (24 bytes). One compressed event-log record.
namespace layouts {
// 18 raw bytes, two 16-bit values at 18 and 20, and 2 raw bytes at 22: 24 bytes in all.
inline constexpr NIDIField CompressedLogEntryFields[] = {
    bytesField("data", 0, 18),
    u16Field("value1", 18),
    u16Field("value2", 20),
    bytesField("tail", 22, 2),
};
inline constexpr NIDILayout CompressedLogEntry =
    makeLayout("CompressedLogEntry", 24, CompressedLogEntryFields);
}  // namespace layouts
// data and tail are carried as raw bytes; only value1 and value2 get little-endian 16-bit handling
// from the plan.
struct NIDICompressedLogEntryType {
    std::array<uint8_t, 18> data{};
    uint16_t value1 = 0;
    uint16_t value2 = 0;
    std::array<uint8_t, 2> tail{};

    static constexpr const NIDILayout& layout() { return layouts::CompressedLogEntry; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDICompressedLogEntryType;
        io(&S::data);
        io(&S::value1);
        io(&S::value2);
        io(&S::tail);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDICompressedLogEntryType>());

// Id 123 (7686 bytes). Compressed event-log records.
namespace layouts {
// A 6-byte header, then 320 entries of 24 bytes: 6 + 7680 = 7686, and entry k starts at 6 + 24k.
// Here recordCount is 16 bits, unlike the single byte of the log-line payload.
inline constexpr NIDIField LogRecCompressPackedFields[] = {
    u32Field("firstRecord", 0),
    u16Field("recordCount", 4),
    entriesField("entries", 6, CompressedLogEntry, 320),
};
inline constexpr NIDILayout LogRecCompressPacked =
    makeLayout("LogRecCompressPacked", 7686, LogRecCompressPackedFields);
}  // namespace layouts
struct NIDILogRecCompressPckdDataType {
    uint32_t firstRecord = 0;
    uint16_t recordCount = 0;
    std::array<NIDICompressedLogEntryType, 320> entries{};

    static constexpr const NIDILayout& layout() { return layouts::LogRecCompressPacked; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDILogRecCompressPckdDataType;
        io(&S::firstRecord);
        io(&S::recordCount);
        io(&S::entries);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDILogRecCompressPckdDataType>());

// Ids 126, 127 (227 bytes). POP3 settings.
namespace layouts {
// The plan treats all 227 bytes as one opaque block, so the record hands them on unsplit; any
// inner structure is read outside this header.
inline constexpr NIDIField POP3InfoFields[] = {
    bytesField("settings", 0, 227),
};
inline constexpr NIDILayout POP3Info = makeLayout("POP3Info", 227, POP3InfoFields);
}  // namespace layouts
struct NIDIPOP3InfoDataType {
    std::array<uint8_t, 227> settings{};

    static constexpr const NIDILayout& layout() { return layouts::POP3Info; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIPOP3InfoDataType;
        io(&S::settings);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIPOP3InfoDataType>());

// Ids 128, 129 (8 bytes). Battery dates, seconds since 1970.
namespace layouts {
// Two 32-bit counts back to back; an unsigned 32-bit count of seconds spans about 136 years.
inline constexpr NIDIField BatteryReplaceDateFields[] = {
    u32Field("replaceDate", 0),
    u32Field("warningDate", 4),
};
inline constexpr NIDILayout BatteryReplaceDate =
    makeLayout("BatteryReplaceDate", 8, BatteryReplaceDateFields);
}  // namespace layouts
struct NIDIBatteryReplaceDateDataType {
    uint32_t replaceDate = 0;
    uint32_t warningDate = 0;

    static constexpr const NIDILayout& layout() { return layouts::BatteryReplaceDate; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIBatteryReplaceDateDataType;
        io(&S::replaceDate);
        io(&S::warningDate);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIBatteryReplaceDateDataType>());

// Ids 130, 131 (4 bytes). Log retention. Sent as two 16-bit halves, low half first: the same bytes
// as one little-endian 32-bit value.
namespace layouts {
// If the low half is 5 and the high half 2, the bytes are 05 00 02 00, which read as one 32-bit
// value give 2 * 65536 + 5 = 131077.
inline constexpr NIDIField TimeToRetainLogsFields[] = {
    u32Field("retention", 0),
};
inline constexpr NIDILayout TimeToRetainLogs = makeLayout("TimeToRetainLogs", 4, TimeToRetainLogsFields);
}  // namespace layouts
struct NIDITimeToRetainLogsDataType {
    uint32_t retention = 0;

    static constexpr const NIDILayout& layout() { return layouts::TimeToRetainLogs; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDITimeToRetainLogsDataType;
        io(&S::retention);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDITimeToRetainLogsDataType>());

// Ids 132, 133 (2 bytes). Global shutdown preferences.
namespace layouts {
// Two single-byte flags with no byte order to apply.
inline constexpr NIDIField GlobalShutdownPrefsFields[] = {
    byteField("shutDownSystem", 0),
    byteField("shutDownInverter", 1),
};
inline constexpr NIDILayout GlobalShutdownPrefs =
    makeLayout("GlobalShutdownPrefs", 2, GlobalShutdownPrefsFields);
}  // namespace layouts
struct NIDIGlobalShutdownPrefsDataType {
    uint8_t shutDownSystem = 0;  // shut down the operating system
    uint8_t shutDownInverter = 0;

    static constexpr const NIDILayout& layout() { return layouts::GlobalShutdownPrefs; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIGlobalShutdownPrefsDataType;
        io(&S::shutDownSystem);
        io(&S::shutDownInverter);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIGlobalShutdownPrefsDataType>());

// Id 134 (38 bytes). Accumulated counters, as in the accumulator file.
namespace layouts {
// 32- and 16-bit counters packed with no holes: u32 at 0, two u16 at 4 and 6, u32 at 8, eight u16
// from 12 to 26, u32 at 28 and 32, u16 at 36, ending at 38.
inline constexpr NIDIField SMBAccumulatorsFields[] = {
    u32Field("DateTimeInstalled", 0),
    u16Field("PFShutdown", 4),
    u16Field("PFShutdownSinceReset", 6),
    u32Field("TimeOnBatterySinceInstall", 8),
    u16Field("MinorBatt", 12),
    u16Field("OnBatt", 14),
    u16Field("CommLoss", 16),
    u16Field("SchedShutdown", 18),
    u16Field("BattReplace", 20),
    u16Field("DiagTest", 22),
    u16Field("QVNotRunning", 24),
    u16Field("GeneralEvent", 26),
    u32Field("DateTimeLastReset", 28),
    u32Field("TimeOnBatterySinceReset", 32),
    u16Field("NumPFMinorSinceLastCleared", 36),
};
inline constexpr NIDILayout SMBAccumulators = makeLayout("SMBAccumulators", 38, SMBAccumulatorsFields);
}  // namespace layouts
struct NIDISMBAccumulatorsDataType {
    uint32_t DateTimeInstalled = 0;
    uint16_t PFShutdown = 0;
    uint16_t PFShutdownSinceReset = 0;
    uint32_t TimeOnBatterySinceInstall = 0;
    uint16_t MinorBatt = 0;
    uint16_t OnBatt = 0;
    uint16_t CommLoss = 0;
    uint16_t SchedShutdown = 0;
    uint16_t BattReplace = 0;
    uint16_t DiagTest = 0;
    uint16_t QVNotRunning = 0;
    uint16_t GeneralEvent = 0;
    uint32_t DateTimeLastReset = 0;
    uint32_t TimeOnBatterySinceReset = 0;
    uint16_t NumPFMinorSinceLastCleared = 0;

    static constexpr const NIDILayout& layout() { return layouts::SMBAccumulators; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDISMBAccumulatorsDataType;
        io(&S::DateTimeInstalled);
        io(&S::PFShutdown);
        io(&S::PFShutdownSinceReset);
        io(&S::TimeOnBatterySinceInstall);
        io(&S::MinorBatt);
        io(&S::OnBatt);
        io(&S::CommLoss);
        io(&S::SchedShutdown);
        io(&S::BattReplace);
        io(&S::DiagTest);
        io(&S::QVNotRunning);
        io(&S::GeneralEvent);
        io(&S::DateTimeLastReset);
        io(&S::TimeOnBatterySinceReset);
        io(&S::NumPFMinorSinceLastCleared);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDISMBAccumulatorsDataType>());

// Ids 136, 147 (432 bytes). The detected-UPS record: a detection request (136) or the last result
// (147).
namespace layouts {
// Three bytes, then a 32-byte text to 35, a hole at 35 so PortNumber sits at 36, four 64-byte
// texts from 40 to 296, five 4-byte floats to 316, the 16-bit count at 316, a flag and 50-byte
// text pair at 318 and 319, another at 369 and 370, and three 32-bit values at 420, 424 and 428:
// 432 bytes.
inline constexpr NIDIField AutoDetectedUPSFields[] = {
    byteField("UPSDetected", 0),
    byteField("ConnectionType", 1),
    byteField("Protocol", 2),
    textField("Address", 3, 32),
    holeAt(35),
    u32Field("PortNumber", 36),
    textField("UPSModelDescription", 40, 64),
    textField("UPSDescriptiveMessage", 104, 64),
    textField("UPSManufacturerName", 168, 64),
    textField("UPSSerialNumber", 232, 64),
    f32Field("UPSControlPanelVersion", 296),
    f32Field("UPSInverterVersion", 300),
    f32Field("UPSRectifierVersion", 304),
    f32Field("UPSNetworkInterfaceCardVersion", 308),
    f32Field("UPSDisplayControllerVersion", 312),
    s16Field("NumberOutputs", 316),
    byteField("GetCommunityStringValid", 318),
    textField("GetCommunityString", 319, 50),
    byteField("SetCommunityStringValid", 369),
    textField("SetCommunityString", 370, 50),
    u32Field("Baud", 420),
    s32Field("XCPOEMCode", 424),
    s32Field("XCPMachineCode", 428),
};
inline constexpr NIDILayout AutoDetectedUPS = makeLayout("AutoDetectedUPS", 432, AutoDetectedUPSFields);
}  // namespace layouts
// The same record serves as both the detection request and its result; the plan does not change
// between the two ids.
struct NIDIAutoDetectedUPSType {
    uint8_t UPSDetected = 0;
    uint8_t ConnectionType = 0;  // 1 network, 2 serial, 3 USB
    uint8_t Protocol = 0;  // 1 XCP, 2 UPScode II, 3 SNMP, 4 network XCP
    NIDIText<32> Address{};
    uint32_t PortNumber = 0;
    NIDIText<64> UPSModelDescription{};
    NIDIText<64> UPSDescriptiveMessage{};
    NIDIText<64> UPSManufacturerName{};
    NIDIText<64> UPSSerialNumber{};
    // Five floats at 296, 300, 304, 308 and 312, each 4 bytes on the wire.
    float UPSControlPanelVersion = 0;
    float UPSInverterVersion = 0;
    float UPSRectifierVersion = 0;
    float UPSNetworkInterfaceCardVersion = 0;
    float UPSDisplayControllerVersion = 0;
    int16_t NumberOutputs = 0;  // -1 unknown
    // Each community text is preceded by its own one-byte flag: GetCommunityString at 319 follows
    // its flag at 318, SetCommunityString at 370 follows its flag at 369.
    uint8_t GetCommunityStringValid = 0;
    NIDIText<50> GetCommunityString{};
    uint8_t SetCommunityStringValid = 0;
    NIDIText<50> SetCommunityString{};
    uint32_t Baud = 0;
    int32_t XCPOEMCode = 0;  // -1 unknown
    int32_t XCPMachineCode = 0;  // -1 unknown

    static constexpr const NIDILayout& layout() { return layouts::AutoDetectedUPS; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIAutoDetectedUPSType;
        io(&S::UPSDetected);
        io(&S::ConnectionType);
        io(&S::Protocol);
        io(&S::Address);
        io(&S::PortNumber);
        io(&S::UPSModelDescription);
        io(&S::UPSDescriptiveMessage);
        io(&S::UPSManufacturerName);
        io(&S::UPSSerialNumber);
        io(&S::UPSControlPanelVersion);
        io(&S::UPSInverterVersion);
        io(&S::UPSRectifierVersion);
        io(&S::UPSNetworkInterfaceCardVersion);
        io(&S::UPSDisplayControllerVersion);
        io(&S::NumberOutputs);
        io(&S::GetCommunityStringValid);
        io(&S::GetCommunityString);
        io(&S::SetCommunityStringValid);
        io(&S::SetCommunityString);
        io(&S::Baud);
        io(&S::XCPOEMCode);
        io(&S::XCPMachineCode);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIAutoDetectedUPSType>());

// Ids 137, 138 (1 bytes). No handler.
namespace layouts {
// A single byte with no record, so only the plan is checked below.
inline constexpr NIDIField Unused137Fields[] = {
    byteField("value", 0),
};
inline constexpr NIDILayout Unused137 = makeLayout("Unused137", 1, Unused137Fields);
}  // namespace layouts
static_assert(NIDILayoutIsWellFormed(layouts::Unused137));

// Ids 139, 140 (193 bytes). SMTP settings of the e-mail file.
namespace layouts {
// 193 bytes carried as one opaque block, like the POP3 settings.
inline constexpr NIDIField SMTPInfoFields[] = {
    bytesField("settings", 0, 193),
};
inline constexpr NIDILayout SMTPInfo = makeLayout("SMTPInfo", 193, SMTPInfoFields);
}  // namespace layouts
struct NIDISMTPInfoDataType {
    std::array<uint8_t, 193> settings{};

    static constexpr const NIDILayout& layout() { return layouts::SMTPInfo; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDISMTPInfoDataType;
        io(&S::settings);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDISMTPInfoDataType>());

// Id 141 (66 bytes). The first 66 bytes of the group record.
namespace layouts {
// 66 raw bytes, not split into fields, so the record carries them unchanged.
inline constexpr NIDIField GroupInfoFields[] = {
    bytesField("group", 0, 66),
};
inline constexpr NIDILayout GroupInfo = makeLayout("GroupInfo", 66, GroupInfoFields);
}  // namespace layouts
struct NIDIGroupInfoDataType {
    std::array<uint8_t, 66> group{};

    static constexpr const NIDILayout& layout() { return layouts::GroupInfo; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIGroupInfoDataType;
        io(&S::group);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIGroupInfoDataType>());

// Id 142 (7922 bytes). All broadcast user names.
namespace layouts {
// (7922 - 2) / 120 gives 66 bytes per nested AllUserInfo entry, 2 fewer than a UserInfo entry;
// over 120 entries that is the 240-byte gap between 8162 and 7922.
inline constexpr NIDIField AllUserInfoPackedFields[] = {
    u16Field("userCount", 0),
    entriesField("entries", 2, AllUserInfo, 120),
};
inline constexpr NIDILayout AllUserInfoPacked =
    makeLayout("AllUserInfoPacked", 7922, AllUserInfoPackedFields);
}  // namespace layouts
struct NIDIAllUserInfoPackedDataType {
    uint16_t userCount = 0;
    std::array<NIDIAllUserInfoDataType, 120> entries{};

    static constexpr const NIDILayout& layout() { return layouts::AllUserInfoPacked; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIAllUserInfoPackedDataType;
        io(&S::userCount);
        io(&S::entries);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIAllUserInfoPackedDataType>());

// Id 144 (4992 bytes). The member table.
namespace layouts {
// No count field: the 64 entries start at offset 0, and 4992 / 64 gives 78 bytes each, so entry k
// starts at 78k.
inline constexpr NIDIField MemberListFields[] = {
    entriesField("entries", 0, MemberEntry, 64),
};
inline constexpr NIDILayout MemberList = makeLayout("MemberList", 4992, MemberListFields);
}  // namespace layouts
struct NIDIGetMemberListDataType {
    std::array<NIDIMemberEntryDataType, 64> entries{};

    static constexpr const NIDILayout& layout() { return layouts::MemberList; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIGetMemberListDataType;
        io(&S::entries);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIGetMemberListDataType>());

// Id 145 (46 bytes). Product and model names, scrambled as in the product file.
namespace layouts {
// Two texts back to back, the first at 0 to 24 and the second at 25 to 45: 25 + 21 = 46 bytes.
inline constexpr NIDIField UPSProductFields[] = {
    textField("productName", 0, 25),
    textField("modelName", 25, 21),
};
inline constexpr NIDILayout UPSProduct = makeLayout("UPSProduct", 46, UPSProductFields);
}  // namespace layouts
struct ProductDataType {
    NIDIText<25> productName{};
    NIDIText<21> modelName{};

    static constexpr const NIDILayout& layout() { return layouts::UPSProduct; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = ProductDataType;
        io(&S::productName);
        io(&S::modelName);
    }
};
static_assert(NIDIRecordMatchesLayout<ProductDataType>());

// Id 146 (257 bytes). POP3 mail-command test step.
namespace layouts {
// stepResult is a byte field, not a text field, so the plan makes no NUL-termination promise for
// its 256 bytes at offsets 1 to 256.
inline constexpr NIDIField MailCommandTestFields[] = {
    byteField("step", 0),
    bytesField("stepResult", 1, 256),
};
inline constexpr NIDILayout MailCommandTest = makeLayout("MailCommandTest", 257, MailCommandTestFields);
}  // namespace layouts
struct NIDIMailCommandTestDataType {
    uint8_t step = 0;  // 0 to 11
    std::array<uint8_t, 256> stepResult{};

    static constexpr const NIDILayout& layout() { return layouts::MailCommandTest; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIMailCommandTestDataType;
        io(&S::step);
        io(&S::stepResult);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIMailCommandTestDataType>());

// Id 148 (12 bytes). Three load percentages.
namespace layouts {
// One field with a count of 3: 32-bit values at 0, 4 and 8.
inline constexpr NIDIField UPSLoadPercentFields[] = {
    u32Field("loadPercent", 0, 3),
};
inline constexpr NIDILayout UPSLoadPercent = makeLayout("UPSLoadPercent", 12, UPSLoadPercentFields);
}  // namespace layouts
struct NIDIUPSLoadPercentType {
    std::array<uint32_t, 3> loadPercent{};

    static constexpr const NIDILayout& layout() { return layouts::UPSLoadPercent; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIUPSLoadPercentType;
        // The 3-element array is one member, matching the single u32Field with count 3.
        io(&S::loadPercent);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIUPSLoadPercentType>());

// Id 149 (8168 bytes). Data-log block.
namespace layouts {
// 2042 32-bit values with no header: 2042 * 4 = 8168 bytes.
inline constexpr NIDIField DumpLogRecExtendedFields[] = {
    u32Field("values", 0, 2042),
};
inline constexpr NIDILayout DumpLogRecExtended =
    makeLayout("DumpLogRecExtended", 8168, DumpLogRecExtendedFields);
}  // namespace layouts
struct NIDIDumpLogRecExtendedDataType {
    std::array<uint32_t, 2042> values{};

    static constexpr const NIDILayout& layout() { return layouts::DumpLogRecExtended; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIDumpLogRecExtendedDataType;
        io(&S::values);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIDumpLogRecExtendedDataType>());

// Id 150 (262 bytes). Result of the self test.
namespace layouts {
// The hole at 1 puts the 32-bit value at 2 to 5 and the text at 6 to 261; 256 bytes leave 255
// characters.
inline constexpr NIDIField TestResultFields[] = {
    byteField("status", 0),
    holeAt(1),
    u32Field("value", 2),
    textField("resultText", 6, 256),
};
inline constexpr NIDILayout TestResult = makeLayout("TestResult", 262, TestResultFields);
}  // namespace layouts
struct NIDITestResultDataType {
    uint8_t status = 0;
    uint32_t value = 0;
    NIDIText<256> resultText{};

    static constexpr const NIDILayout& layout() { return layouts::TestResult; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDITestResultDataType;
        io(&S::status);
        io(&S::value);
        io(&S::resultText);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDITestResultDataType>());

// Id 151 (263 bytes). Result of the battery test.
namespace layouts {
// The same header as the self-test result, but a 257-byte text ending at 262, so the two result
// records are not interchangeable despite their matching members.
inline constexpr NIDIField BatteryTestResultFields[] = {
    byteField("status", 0),
    holeAt(1),
    u32Field("value", 2),
    textField("resultText", 6, 257),
};
inline constexpr NIDILayout BatteryTestResult = makeLayout("BatteryTestResult", 263, BatteryTestResultFields);
}  // namespace layouts
struct NIDIBatteryTestResultDataType {
    uint8_t status = 0;
    uint32_t value = 0;
    NIDIText<257> resultText{};

    static constexpr const NIDILayout& layout() { return layouts::BatteryTestResult; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIBatteryTestResultDataType;
        io(&S::status);
        io(&S::value);
        io(&S::resultText);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIBatteryTestResultDataType>());

// Id 152 (74 bytes). A member's report; the service echoes the entry.
namespace layouts {
// Two 32-byte texts at 0 and 32, a 32-bit value at 64, two bytes at 68 and 69, and two 16-bit
// values at 70 and 72: 74 bytes.
inline constexpr NIDIField MemberReportFields[] = {
    textField("memberName", 0, 32),
    textField("memberAddress", 32, 32),
    u32Field("shutdownTimeValue", 64),
    byteField("memberFlag", 68),
    byteField("memberByte", 69),
    u16Field("countdownMinutes", 70),
    u16Field("shutdownTime", 72),
};
inline constexpr NIDILayout MemberReport = makeLayout("MemberReport", 74, MemberReportFields);
}  // namespace layouts
struct NIDIMemberReportDataType {
    NIDIText<32> memberName{};
    NIDIText<32> memberAddress{};  // must equal the datagram's source address
    uint32_t shutdownTimeValue = 0;
    uint8_t memberFlag = 0;
    uint8_t memberByte = 0;
    uint16_t countdownMinutes = 0;
    uint16_t shutdownTime = 0;

    static constexpr const NIDILayout& layout() { return layouts::MemberReport; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIMemberReportDataType;
        io(&S::memberName);
        io(&S::memberAddress);
        io(&S::shutdownTimeValue);
        io(&S::memberFlag);
        io(&S::memberByte);
        io(&S::countdownMinutes);
        io(&S::shutdownTime);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIMemberReportDataType>());

// Id 153 (90 bytes). Communication-driver version.
namespace layouts {
// Three 16-bit parts at 0, 2 and 4; the 32-bit value then sits at 6, off a 4-byte boundary, and
// the 80-byte text fills 10 to 89.
inline constexpr NIDIField XCPDriverVersionFields[] = {
    u16Field("versionParts", 0, 3),
    u32Field("value", 6),
    textField("text", 10, 80),
};
inline constexpr NIDILayout XCPDriverVersion = makeLayout("XCPDriverVersion", 90, XCPDriverVersionFields);
}  // namespace layouts
struct NIDIGetXCPDriverVersionDataType {
    std::array<uint16_t, 3> versionParts{};
    uint32_t value = 0;
    NIDIText<80> text{};

    static constexpr const NIDILayout& layout() { return layouts::XCPDriverVersion; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIGetXCPDriverVersionDataType;
        io(&S::versionParts);
        io(&S::value);
        io(&S::text);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIGetXCPDriverVersionDataType>());

// Id 154 (402 bytes). Severity of every alert.
namespace layouts {
// 201 16-bit values with no header; value k sits at 2k, so the last, k = 200, ends at byte 401.
inline constexpr NIDIField AlertSeverityAllFields[] = {
    u16Field("severity", 0, 201),
};
inline constexpr NIDILayout AlertSeverityAll = makeLayout("AlertSeverityAll", 402, AlertSeverityAllFields);
}  // namespace layouts
struct NIDIAlertSeverityAllDataType {
    std::array<uint16_t, 201> severity{};

    static constexpr const NIDILayout& layout() { return layouts::AlertSeverityAll; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIAlertSeverityAllDataType;
        io(&S::severity);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIAlertSeverityAllDataType>());

// Ids 155, 156 (129 bytes). Return address of e-mails.
namespace layouts {
// A one-byte flag, then the text from offset 1; 128 bytes leave 127 characters.
inline constexpr NIDIField ReturnEmailAddressFields[] = {
    byteField("useReturnAddress", 0),
    textField("address", 1, 128),
};
inline constexpr NIDILayout ReturnEmailAddress =
    makeLayout("ReturnEmailAddress", 129, ReturnEmailAddressFields);
}  // namespace layouts
struct NIDIReturnEmailAddressDataType {
    uint8_t useReturnAddress = 0;
    NIDIText<128> address{};

    static constexpr const NIDILayout& layout() { return layouts::ReturnEmailAddress; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIReturnEmailAddressDataType;
        io(&S::useReturnAddress);
        io(&S::address);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIReturnEmailAddressDataType>());

// Id 157 (2 bytes). Audible alarm state.
namespace layouts {
// Two raw bytes rather than a 16-bit field, so no little-endian conversion is applied and they
// stay in the order sent.
inline constexpr NIDIField UPSHornStatusFields[] = {
    bytesField("state", 0, 2),
};
inline constexpr NIDILayout UPSHornStatus = makeLayout("UPSHornStatus", 2, UPSHornStatusFields);
}  // namespace layouts
struct NIDIUPSHornStatusDataType {
    std::array<uint8_t, 2> state{};

    static constexpr const NIDILayout& layout() { return layouts::UPSHornStatus; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIUPSHornStatusDataType;
        io(&S::state);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIUPSHornStatusDataType>());

// Id 158 (22 bytes). Power-anomaly counters, as in the statistics file.
namespace layouts {
// A 16-bit value at 8 shifts the three 32-bit fields after it to 10, 14 and 18, none on a 4-byte
// boundary: 22 bytes.
inline constexpr NIDIField PowerAnomaliesFields[] = {
    u32Field("CurrentAnomalies", 0),
    u32Field("TotalAnomalies", 4),
    u16Field("RecentAnomalies", 8),
    u32Field("TimeOfLastUpdate", 10),
    u32Field("TotalAnomaliesSinceLastReset", 14),
    u32Field("TimeOfLastReset", 18),
};
inline constexpr NIDILayout PowerAnomalies = makeLayout("PowerAnomalies", 22, PowerAnomaliesFields);
}  // namespace layouts
// The compiler normally pads after RecentAnomalies to align the next 32-bit member, so this
// struct's memory layout differs from the 22-byte payload; only the plan's offsets give the wire
// position of each member.
struct NIDIPowerAnomaliesDataType {
    uint32_t CurrentAnomalies = 0;
    uint32_t TotalAnomalies = 0;
    uint16_t RecentAnomalies = 0;
    uint32_t TimeOfLastUpdate = 0;
    uint32_t TotalAnomaliesSinceLastReset = 0;
    uint32_t TimeOfLastReset = 0;

    static constexpr const NIDILayout& layout() { return layouts::PowerAnomalies; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIPowerAnomaliesDataType;
        io(&S::CurrentAnomalies);
        io(&S::TotalAnomalies);
        io(&S::RecentAnomalies);
        io(&S::TimeOfLastUpdate);
        io(&S::TotalAnomaliesSinceLastReset);
        io(&S::TimeOfLastReset);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIPowerAnomaliesDataType>());

}  // namespace protocol
