#pragma once
// Payload layouts and records of message ids 0 to 39.
//
// Each layout is a plan (protocol/nidi_layout.h): every field with its payload
// offset, in wire order, and the holes. The record after a plan holds the
// values; its fields() lists the members in plan order and a static_assert
// proves it against the plan. Texts are NUL-terminated inside their arrays;
// 16- and 32-bit values are little-endian on the wire.

#include <array>
#include <cstdint>

#include "protocol/nidi_record.h"

namespace protocol {

// Id 0 (498 bytes). Node information, the answer to discovery. In the request the first 50 bytes
// carry the scrambled access code; the reply overwrites the whole layout.
namespace layouts {
inline constexpr NIDIField NodeInfoFields[] = {
    textField("description", 0, 50),
    textField("osName", 50, 25),
    textField("softwareVersion", 75, 25),
    byteField("domainRole", 100),
    byteField("nodeType", 101),
    textField("hostName", 102, 32),
    textField("address", 134, 32),
    textField("port", 166, 5),
    textField("groupName", 171, 32),
    textField("controllerAddress", 203, 32),
    u32Field("reserved", 235),
    byteField("reserved2", 239),
    byteField("accessCodeAccepted", 240),
    bytesField("servedIds", 241, 255),
    byteField("upsKind", 496),
    byteField("nodeKind", 497),
};
inline constexpr NIDILayout NodeInfo = makeLayout("NodeInfo", 498, NodeInfoFields);
}  // namespace layouts
struct NIDIGetNodeInfoType {
    NIDIText<50> description{};  // request: the access code; reply: the group description
    NIDIText<25> osName{};
    NIDIText<25> softwareVersion{};  // "Quorvex (%s.%s%s)"
    uint8_t domainRole = 0;  // 1; on NetBIOS 0 primary, 1 backup domain controller, 2 other
    uint8_t nodeType = 0;  // 1 controller, 2 member
    NIDIText<32> hostName{};  // of the receiving interface
    NIDIText<32> address{};  // IPv4 address of the receiving interface
    NIDIText<5> port{};  // request port in decimal
    NIDIText<32> groupName{};
    NIDIText<32> controllerAddress{};  // a member's controller; empty on a controller
    uint32_t reserved = 0;  // 0; the one wide field on an odd offset
    uint8_t reserved2 = 0;  // 0
    uint8_t accessCodeAccepted = 0;  // 1 when the request's code matched
    std::array<uint8_t, 255> servedIds{};  // per id 0 to 254: 1 when served now
    uint8_t upsKind = 0;  // topology: 6 contact closure, 4 until a driver sets it
    uint8_t nodeKind = 0;  // 5

    static constexpr const NIDILayout& layout() { return layouts::NodeInfo; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIGetNodeInfoType;
        io(&S::description);
        io(&S::osName);
        io(&S::softwareVersion);
        io(&S::domainRole);
        io(&S::nodeType);
        io(&S::hostName);
        io(&S::address);
        io(&S::port);
        io(&S::groupName);
        io(&S::controllerAddress);
        io(&S::reserved);
        io(&S::reserved2);
        io(&S::accessCodeAccepted);
        io(&S::servedIds);
        io(&S::upsKind);
        io(&S::nodeKind);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIGetNodeInfoType>());

// Id 1 (147 bytes). UPS identity.
namespace layouts {
inline constexpr NIDIField UPSInfoFields[] = {
    byteField("modelNameValid", 0),
    textField("ModelNameString", 1, 21),
    byteField("serialNumberValid", 22),
    textField("SerialNumberString", 23, 21),
    byteField("partNumberValid", 44),
    textField("PartNumberString", 45, 21),
    byteField("revisionValid", 66),
    textField("RevisionString", 67, 80),
};
inline constexpr NIDILayout UPSInfo = makeLayout("UPSInfo", 147, UPSInfoFields);
}  // namespace layouts
struct NIDIUPSInfoDataType {
    uint8_t modelNameValid = 0;
    NIDIText<21> ModelNameString{};
    uint8_t serialNumberValid = 0;
    NIDIText<21> SerialNumberString{};
    uint8_t partNumberValid = 0;
    NIDIText<21> PartNumberString{};
    uint8_t revisionValid = 0;
    NIDIText<80> RevisionString{};  // rating, model code and firmware versions

    static constexpr const NIDILayout& layout() { return layouts::UPSInfo; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIUPSInfoDataType;
        io(&S::modelNameValid);
        io(&S::ModelNameString);
        io(&S::serialNumberValid);
        io(&S::SerialNumberString);
        io(&S::partNumberValid);
        io(&S::PartNumberString);
        io(&S::revisionValid);
        io(&S::RevisionString);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIUPSInfoDataType>());

// Id 2 (506 bytes). UPS status record; also the status notice to members.
namespace layouts {
inline constexpr NIDIField UPSStatusFields[] = {
    bytesField("statusBytes", 0, 20),
    bytesField("alarms", 20, 80),
    u32Field("statusValues", 100, 20),
    u32Field("alarmSetTimes", 180, 80),
    u32Field("time", 500),
    u16Field("statusWord", 504),
};
inline constexpr NIDILayout UPSStatus = makeLayout("UPSStatus", 506, UPSStatusFields);
}  // namespace layouts
struct NIDIGetExtendedUPSStatusType {
    std::array<uint8_t, 20> statusBytes{};  // bytes 0 and 1 non-zero block several set requests
    std::array<uint8_t, 80> alarms{};  // one per alarm, 0 = off; alarm 0: no communication
    std::array<uint32_t, 20> statusValues{};
    std::array<uint32_t, 80> alarmSetTimes{};  // seconds since 1970
    uint32_t time = 0;  // seconds since 1970
    uint16_t statusWord = 0;

    static constexpr const NIDILayout& layout() { return layouts::UPSStatus; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIGetExtendedUPSStatusType;
        io(&S::statusBytes);
        io(&S::alarms);
        io(&S::statusValues);
        io(&S::alarmSetTimes);
        io(&S::time);
        io(&S::statusWord);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIGetExtendedUPSStatusType>());

// Id 3 (100 bytes). Access code change; both codes scrambled. Also the notice a member gets after
// it registers, with the service's own code twice.
namespace layouts {
inline constexpr NIDIField AccessCodeFields[] = {
    textField("currentCode", 0, 50),
    textField("newCode", 50, 50),
};
inline constexpr NIDILayout AccessCode = makeLayout("AccessCode", 100, AccessCodeFields);
}  // namespace layouts
struct NIDIAccessCodeDataType {
    NIDIText<50> currentCode{};
    NIDIText<50> newCode{};

    static constexpr const NIDILayout& layout() { return layouts::AccessCode; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIAccessCodeDataType;
        io(&S::currentCode);
        io(&S::newCode);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIAccessCodeDataType>());

// Ids 4, 5, 6 (500 bytes). Output, input and battery meters.
namespace layouts {
inline constexpr NIDIField MeterDataFields[] = {
    bytesField("valuePresent", 0, 100),
    u32Field("values", 100, 100),
};
inline constexpr NIDILayout MeterData = makeLayout("MeterData", 500, MeterDataFields);
}  // namespace layouts
struct NIDIMeterDataType {
    std::array<uint8_t, 100> valuePresent{};  // 1 = the slot has a value
    std::array<uint32_t, 100> values{};

    static constexpr const NIDILayout& layout() { return layouts::MeterData; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIMeterDataType;
        io(&S::valuePresent);
        io(&S::values);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIMeterDataType>());
using NIDIGetOutputDataType = NIDIMeterDataType;
using NIDIGetInputDataType = NIDIMeterDataType;
using NIDIGetBatteryDataType = NIDIMeterDataType;

// Ids 7, 8 (138 bytes). Short communication settings: the first 138 bytes of ids 119 and 120.
namespace layouts {
inline constexpr NIDIField CommPortShortFields[] = {
    byteField("PortType", 0),
    holeAt(1),
    u16Field("FirstStandardDeviceNum", 2),
    u16Field("LastStandardDeviceNum", 4),
    textField("StandardDevicesPrintf", 6, 64),
    textField("DeviceName", 70, 64),
    byteField("hardwareAddress1", 134),
    holeAt(135),
    u16Field("hardwareAddress2", 136),
};
inline constexpr NIDILayout CommPortShort = makeLayout("CommPortShort", 138, CommPortShortFields);
}  // namespace layouts
struct NIDICommPortShortDataType {
    uint8_t PortType = 0;
    uint16_t FirstStandardDeviceNum = 0;
    uint16_t LastStandardDeviceNum = 0;
    NIDIText<64> StandardDevicesPrintf{};
    NIDIText<64> DeviceName{};
    uint8_t hardwareAddress1 = 0;
    uint16_t hardwareAddress2 = 0;

    static constexpr const NIDILayout& layout() { return layouts::CommPortShort; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDICommPortShortDataType;
        io(&S::PortType);
        io(&S::FirstStandardDeviceNum);
        io(&S::LastStandardDeviceNum);
        io(&S::StandardDevicesPrintf);
        io(&S::DeviceName);
        io(&S::hardwareAddress1);
        io(&S::hardwareAddress2);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDICommPortShortDataType>());

// Ids 9, 10 (4 bytes). Shutdown timings.
namespace layouts {
inline constexpr NIDIField ShutdownTimingFields[] = {
    u16Field("winkTime", 0),
    u16Field("countdownTime", 2),
};
inline constexpr NIDILayout ShutdownTiming = makeLayout("ShutdownTiming", 4, ShutdownTimingFields);
}  // namespace layouts
struct NIDIShutdownTimingDataType {
    uint16_t winkTime = 0;
    uint16_t countdownTime = 0;  // also caps the minutes of members (id 152)

    static constexpr const NIDILayout& layout() { return layouts::ShutdownTiming; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIShutdownTimingDataType;
        io(&S::winkTime);
        io(&S::countdownTime);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIShutdownTimingDataType>());

// Ids 11, 12 (2 bytes). Shutdown delay.
namespace layouts {
inline constexpr NIDIField ShutdownDelayFields[] = {
    u16Field("DownSystemTime", 0),
};
inline constexpr NIDILayout ShutdownDelay = makeLayout("ShutdownDelay", 2, ShutdownDelayFields);
}  // namespace layouts
struct NIDIShutdownDelayDataType {
    uint16_t DownSystemTime = 0;

    static constexpr const NIDILayout& layout() { return layouts::ShutdownDelay; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIShutdownDelayDataType;
        io(&S::DownSystemTime);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIShutdownDelayDataType>());

// Id 13 (2 bytes). One 16-bit service setting.
namespace layouts {
inline constexpr NIDIField ServiceFlagFields[] = {
    u16Field("value", 0),
};
inline constexpr NIDILayout ServiceFlag = makeLayout("ServiceFlag", 2, ServiceFlagFields);
}  // namespace layouts
struct NIDIServiceFlagDataType {
    uint16_t value = 0;

    static constexpr const NIDILayout& layout() { return layouts::ServiceFlag; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIServiceFlagDataType;
        io(&S::value);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIServiceFlagDataType>());

// Id 14 (2 bytes). Returned unchanged.
namespace layouts {
inline constexpr NIDIField NoOperationFields[] = {
    u16Field("value", 0),
};
inline constexpr NIDILayout NoOperation = makeLayout("NoOperation", 2, NoOperationFields);
}  // namespace layouts
struct NIDINoOperationDataType {
    uint16_t value = 0;

    static constexpr const NIDILayout& layout() { return layouts::NoOperation; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDINoOperationDataType;
        io(&S::value);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDINoOperationDataType>());

// Ids 15, 16 (100 bytes). No handler.
namespace layouts {
inline constexpr NIDIField Unused15Fields[] = {
    bytesField("data", 0, 100),
};
inline constexpr NIDILayout Unused15 = makeLayout("Unused15", 100, Unused15Fields);
}  // namespace layouts
static_assert(NIDILayoutIsWellFormed(layouts::Unused15));

// Ids 17, 63 (4 bytes). Number of 10-byte event-history records.
namespace layouts {
inline constexpr NIDIField LogSizeFields[] = {
    u32Field("recordCount", 0),
};
inline constexpr NIDILayout LogSize = makeLayout("LogSize", 4, LogSizeFields);
}  // namespace layouts
struct NIDILogSizeDataType {
    uint32_t recordCount = 0;

    static constexpr const NIDILayout& layout() { return layouts::LogSize; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDILogSizeDataType;
        io(&S::recordCount);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDILogSizeDataType>());

// Ids 18, 21 (461 bytes). Event-log (18) or battery-log (21) lines.
namespace layouts {
inline constexpr NIDIField LogRecordFields[] = {
    u32Field("firstRecord", 0),
    byteField("recordCount", 4),
    textField("lines", 5, 76, 6),
};
inline constexpr NIDILayout LogRecord = makeLayout("LogRecord", 461, LogRecordFields);
}  // namespace layouts
struct NIDILogRecordDataType {
    uint32_t firstRecord = 0;  // request
    uint8_t recordCount = 0;  // wanted (request, at most 6 served), returned (reply)
    std::array<NIDIText<76>, 6> lines{};

    static constexpr const NIDILayout& layout() { return layouts::LogRecord; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDILogRecordDataType;
        io(&S::firstRecord);
        io(&S::recordCount);
        io(&S::lines);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDILogRecordDataType>());

// Id 20 (4 bytes). Number of 6-byte battery-log records.
namespace layouts {
inline constexpr NIDIField BatteryLogSizeFields[] = {
    u32Field("recordCount", 0),
};
inline constexpr NIDILayout BatteryLogSize = makeLayout("BatteryLogSize", 4, BatteryLogSizeFields);
}  // namespace layouts
struct NIDIBatteryLogSizeDataType {
    uint32_t recordCount = 0;

    static constexpr const NIDILayout& layout() { return layouts::BatteryLogSize; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIBatteryLogSizeDataType;
        io(&S::recordCount);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIBatteryLogSizeDataType>());

// Id 23 (65 bytes). No handler.
namespace layouts {
inline constexpr NIDIField Unused23Fields[] = {
    bytesField("data", 0, 65),
};
inline constexpr NIDILayout Unused23 = makeLayout("Unused23", 65, Unused23Fields);
}  // namespace layouts
static_assert(NIDILayoutIsWellFormed(layouts::Unused23));

// Id 24 (69 bytes). No handler.
namespace layouts {
inline constexpr NIDIField Unused24Fields[] = {
    u32Field("value", 0),
    bytesField("data", 4, 65),
};
inline constexpr NIDILayout Unused24 = makeLayout("Unused24", 69, Unused24Fields);
}  // namespace layouts
static_assert(NIDILayoutIsWellFormed(layouts::Unused24));

// Ids 25, 26 (509 bytes). No handler.
namespace layouts {
inline constexpr NIDIField Unused25Fields[] = {
    u16Field("value1", 0),
    u16Field("value2", 2),
    u16Field("value3", 4),
    u32Field("value4", 6),
    bytesField("data", 10, 499),
};
inline constexpr NIDILayout Unused25 = makeLayout("Unused25", 509, Unused25Fields);
}  // namespace layouts
static_assert(NIDILayoutIsWellFormed(layouts::Unused25));

// Ids 29, 30 (54 bytes). UPS off after a delay, restart after a delay.
namespace layouts {
inline constexpr NIDIField ShutdownShortFields[] = {
    textField("accessCode", 0, 50),
    u16Field("offDelay", 50),
    u16Field("restartDelay", 52),
};
inline constexpr NIDILayout ShutdownShort = makeLayout("ShutdownShort", 54, ShutdownShortFields);
}  // namespace layouts
struct NIDIShutdownShortDataType {
    NIDIText<50> accessCode{};
    uint16_t offDelay = 0;
    uint16_t restartDelay = 0;

    static constexpr const NIDILayout& layout() { return layouts::ShutdownShort; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIShutdownShortDataType;
        io(&S::accessCode);
        io(&S::offDelay);
        io(&S::restartDelay);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIShutdownShortDataType>());
using NIDIShutdownLongDataType = NIDIShutdownShortDataType;

// Id 31 (52 bytes). UPS off without restart.
namespace layouts {
inline constexpr NIDIField ShutdownPermFields[] = {
    textField("accessCode", 0, 50),
    u16Field("offDelay", 50),
};
inline constexpr NIDILayout ShutdownPerm = makeLayout("ShutdownPerm", 52, ShutdownPermFields);
}  // namespace layouts
struct NIDIShutdownPermDataType {
    NIDIText<50> accessCode{};
    uint16_t offDelay = 0;

    static constexpr const NIDILayout& layout() { return layouts::ShutdownPerm; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIShutdownPermDataType;
        io(&S::accessCode);
        io(&S::offDelay);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIShutdownPermDataType>());

// Id 33 (52 bytes). Cancels a UPS shutdown.
namespace layouts {
inline constexpr NIDIField CancelShutdownFields[] = {
    textField("accessCode", 0, 50),
    u16Field("value", 50),
};
inline constexpr NIDILayout CancelShutdown = makeLayout("CancelShutdown", 52, CancelShutdownFields);
}  // namespace layouts
struct NIDICancelShutdownDataType {
    NIDIText<50> accessCode{};
    uint16_t value = 0;

    static constexpr const NIDILayout& layout() { return layouts::CancelShutdown; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDICancelShutdownDataType;
        io(&S::accessCode);
        io(&S::value);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDICancelShutdownDataType>());

// Id 34 (50 bytes). Ends the service's run loop.
namespace layouts {
inline constexpr NIDIField StopServiceFields[] = {
    textField("accessCode", 0, 50),
};
inline constexpr NIDILayout StopService = makeLayout("StopService", 50, StopServiceFields);
}  // namespace layouts
struct NIDIStopServiceDataType {
    NIDIText<50> accessCode{};

    static constexpr const NIDILayout& layout() { return layouts::StopService; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIStopServiceDataType;
        io(&S::accessCode);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIStopServiceDataType>());

// Id 35 (70 bytes). Member registration.
namespace layouts {
inline constexpr NIDIField MemberRegisterFields[] = {
    textField("memberName", 0, 32),
    textField("memberAddress", 32, 32),
    bytesField("MemberSocket", 64, 4),
    byteField("MemberProtocolID", 68),
    byteField("unused", 69),
};
inline constexpr NIDILayout MemberRegister = makeLayout("MemberRegister", 70, MemberRegisterFields);
}  // namespace layouts
struct NIDIMemberRegisterDataType {
    NIDIText<32> memberName{};
    NIDIText<32> memberAddress{};  // must equal the datagram's source address
    std::array<uint8_t, 4> MemberSocket{};
    uint8_t MemberProtocolID = 0;
    uint8_t unused = 0;

    static constexpr const NIDILayout& layout() { return layouts::MemberRegister; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIMemberRegisterDataType;
        io(&S::memberName);
        io(&S::memberAddress);
        io(&S::MemberSocket);
        io(&S::MemberProtocolID);
        io(&S::unused);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIMemberRegisterDataType>());

// Id 37 (78 bytes). One member-table entry; also each entry of id 144.
namespace layouts {
inline constexpr NIDIField MemberEntryFields[] = {
    u16Field("Index", 0),
    byteField("ActiveFlag", 2),
    textField("MemberNet", 3, 32),
    textField("MemberAddress", 35, 32),
    bytesField("MemberSocket", 67, 4),
    byteField("MemberProtocolID", 71),
    byteField("unused", 72),
    holeAt(73),
    u16Field("countdownMinutes", 74),
    u16Field("shutdownTime", 76),
};
inline constexpr NIDILayout MemberEntry = makeLayout("MemberEntry", 78, MemberEntryFields);
}  // namespace layouts
struct NIDIMemberEntryDataType {
    uint16_t Index = 0;  // request: table index 0 to 63
    uint8_t ActiveFlag = 0;
    NIDIText<32> MemberNet{};  // member name (IPX: network number)
    NIDIText<32> MemberAddress{};  // member address (NetBIOS: computer name, IPX: node number)
    std::array<uint8_t, 4> MemberSocket{};
    uint8_t MemberProtocolID = 0;
    uint8_t unused = 0;
    uint16_t countdownMinutes = 0;  // reported with id 152, capped at countdownTime
    uint16_t shutdownTime = 0;  // reported with id 152

    static constexpr const NIDILayout& layout() { return layouts::MemberEntry; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIMemberEntryDataType;
        io(&S::Index);
        io(&S::ActiveFlag);
        io(&S::MemberNet);
        io(&S::MemberAddress);
        io(&S::MemberSocket);
        io(&S::MemberProtocolID);
        io(&S::unused);
        io(&S::countdownMinutes);
        io(&S::shutdownTime);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIMemberEntryDataType>());
using NIDIMemberQueryDataType = NIDIMemberEntryDataType;

// Id 38 (390 bytes). A block of service data.
namespace layouts {
inline constexpr NIDIField ServiceTextFields[] = {
    bytesField("data", 0, 380),
    u16Field("values", 380, 5),
};
inline constexpr NIDILayout ServiceText = makeLayout("ServiceText", 390, ServiceTextFields);
}  // namespace layouts
struct NIDIServiceTextDataType {
    std::array<uint8_t, 380> data{};
    std::array<uint16_t, 5> values{};

    static constexpr const NIDILayout& layout() { return layouts::ServiceText; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIServiceTextDataType;
        io(&S::data);
        io(&S::values);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIServiceTextDataType>());

// Id 39 (6 bytes). Two service counters and a flag.
namespace layouts {
inline constexpr NIDIField ServiceCountersFields[] = {
    u16Field("counters", 0, 2),
    u16Field("flag", 4),
};
inline constexpr NIDILayout ServiceCounters = makeLayout("ServiceCounters", 6, ServiceCountersFields);
}  // namespace layouts
struct NIDIServiceCountersDataType {
    std::array<uint16_t, 2> counters{};
    uint16_t flag = 0;

    static constexpr const NIDILayout& layout() { return layouts::ServiceCounters; }
    template <class Io>
    static constexpr void fields(Io& io) {
        using S = NIDIServiceCountersDataType;
        io(&S::counters);
        io(&S::flag);
    }
};
static_assert(NIDIRecordMatchesLayout<NIDIServiceCountersDataType>());

}  // namespace protocol
