#pragma once
// The message catalogue: every message id of the console protocol, whether it
// travels extended, and its payload layout. One id has one layout, used by the
// request and the reply alike; a get sends the layout with its selector
// fields filled and zeros elsewhere, a set sends the data and its reply echoes
// the payload as the handler left it. The layouts and their records are in
// protocol/nidi_payloads_*.h.

#include <cstdint>

#include "protocol/nidi_layout.h"

namespace protocol {

// Message ids. Get and set pairs share a layout; "cmd" ids start an action.
namespace msg {
inline constexpr uint8_t NodeInfo = 0;
inline constexpr uint8_t UPSInfo = 1;
inline constexpr uint8_t UPSStatus = 2;               // also a notice to members
inline constexpr uint8_t AccessCode = 3;              // also a notice to members
inline constexpr uint8_t OutputData = 4;
inline constexpr uint8_t InputData = 5;
inline constexpr uint8_t BatteryData = 6;
inline constexpr uint8_t CommPortShortGet = 7;
inline constexpr uint8_t CommPortShortSet = 8;
inline constexpr uint8_t ShutdownTimingGet = 9;
inline constexpr uint8_t ShutdownTimingSet = 10;
inline constexpr uint8_t ShutdownDelayGet = 11;
inline constexpr uint8_t ShutdownDelaySet = 12;
inline constexpr uint8_t ServiceFlag = 13;
inline constexpr uint8_t NoOperation = 14;
inline constexpr uint8_t LogSize = 17;
inline constexpr uint8_t LogRecord = 18;
inline constexpr uint8_t ClearLog = 19;
inline constexpr uint8_t BatteryLogSize = 20;
inline constexpr uint8_t BatteryLogRecord = 21;
inline constexpr uint8_t ClearBatteryLog = 22;
inline constexpr uint8_t StartSelfTest = 27;
inline constexpr uint8_t StartBatteryTest = 28;
inline constexpr uint8_t ShutdownShort = 29;
inline constexpr uint8_t ShutdownLong = 30;
inline constexpr uint8_t ShutdownPerm = 31;
inline constexpr uint8_t ShutdownSystem = 32;
inline constexpr uint8_t CancelShutdown = 33;
inline constexpr uint8_t StopService = 34;
inline constexpr uint8_t MemberRegister = 35;
inline constexpr uint8_t MemberUnregister = 36;
inline constexpr uint8_t MemberEntry = 37;
inline constexpr uint8_t ServiceText = 38;
inline constexpr uint8_t ServiceCounters = 39;
inline constexpr uint8_t AlertInfoGet = 45;
inline constexpr uint8_t AlertInfoSet = 46;
inline constexpr uint8_t CommandInfoGet = 47;
inline constexpr uint8_t CommandInfoSet = 48;
inline constexpr uint8_t TestCommandInfo = 49;
inline constexpr uint8_t EmailInfoGet = 50;
inline constexpr uint8_t EmailInfoSet = 51;
inline constexpr uint8_t TestEmailInfo = 52;
inline constexpr uint8_t AlertTextGet = 53;
inline constexpr uint8_t AlertTextSet = 54;
inline constexpr uint8_t AlertTextTest = 55;
inline constexpr uint8_t UserInfoGet = 56;
inline constexpr uint8_t UserInfoSet = 57;
inline constexpr uint8_t TestUserInfo = 58;
inline constexpr uint8_t SaveAlerts = 59;
inline constexpr uint8_t SaveDefaultAlerts = 60;
inline constexpr uint8_t AllUserSizeInfo = 61;
inline constexpr uint8_t AllUserInfo = 62;
inline constexpr uint8_t LogSizeCompress = 63;
inline constexpr uint8_t ClearEventLog = 65;
inline constexpr uint8_t ComputerName = 66;
inline constexpr uint8_t GetNumAlerts = 67;
inline constexpr uint8_t DriverData = 68;
inline constexpr uint8_t ChannelInfo = 69;
inline constexpr uint8_t DriverByteGet = 70;
inline constexpr uint8_t DriverByteSet = 71;
inline constexpr uint8_t PowerFailRuntimeGet = 72;
inline constexpr uint8_t PowerFailRuntimeSet = 73;
inline constexpr uint8_t ChannelForceComputerGet = 74;
inline constexpr uint8_t ChannelForceComputerSet = 75;
inline constexpr uint8_t RestartDelayGet = 76;
inline constexpr uint8_t RestartDelaySet = 77;
inline constexpr uint8_t WeeklyLoadScheduleGet = 78;
inline constexpr uint8_t WeeklyLoadScheduleSet = 79;
inline constexpr uint8_t MemberShutdownReport = 80;
inline constexpr uint8_t MemberShutdownNotice = 81;
inline constexpr uint8_t SwitchSegment = 82;
inline constexpr uint8_t ShutdownLoad = 83;
inline constexpr uint8_t NodeInfoAccess = 84;
inline constexpr uint8_t BatteryTimeRemainingGet = 85;
inline constexpr uint8_t BatteryTimeRemainingSet = 86;
inline constexpr uint8_t ComponentDates = 87;
inline constexpr uint8_t ComponentVersion = 88;
inline constexpr uint8_t DumpLogCfgGet = 89;
inline constexpr uint8_t DumpLogCfgSet = 90;
inline constexpr uint8_t DumpLogClear = 91;
inline constexpr uint8_t GraphicalLogRecord = 92;
inline constexpr uint8_t ScheduleTimes = 93;
inline constexpr uint8_t NextLoadEvent = 94;
inline constexpr uint8_t ManagementAlertInfoGet = 95;
inline constexpr uint8_t ManagementAlertInfoSet = 96;
inline constexpr uint8_t ManagementAlertInfoTest = 97;
inline constexpr uint8_t DriverWordsGet = 98;
inline constexpr uint8_t DriverWordsSet = 99;
inline constexpr uint8_t MemberPoll = 102;
inline constexpr uint8_t UPSCommParamsGet = 103;
inline constexpr uint8_t UPSCommParamsSet = 104;
inline constexpr uint8_t AlertInfoPackedGet = 105;
inline constexpr uint8_t AlertInfoPackedSet = 106;
inline constexpr uint8_t CommandInfoPackedGet = 107;
inline constexpr uint8_t CommandInfoPackedSet = 108;
inline constexpr uint8_t EmailInfoPackedGet = 109;
inline constexpr uint8_t EmailInfoPackedSet = 110;
inline constexpr uint8_t UserInfoPackedGet = 111;
inline constexpr uint8_t UserInfoPackedSet = 112;  // also sets single users and the count
inline constexpr uint8_t AdvShutdownSchedGet = 113;
inline constexpr uint8_t AdvShutdownSchedSet = 114;
inline constexpr uint8_t AdvShutdownSchedSizeGet = 115;
inline constexpr uint8_t AdvShutdownSchedSizeSet = 116;
inline constexpr uint8_t CommitAdvShutdownSched = 117;
inline constexpr uint8_t AdvancedCommPortGet = 119;
inline constexpr uint8_t AdvancedCommPortSet = 120;
inline constexpr uint8_t BatteryLogRecPckd = 121;
inline constexpr uint8_t LogRecPckd = 122;
inline constexpr uint8_t LogRecCompressPckd = 123;
inline constexpr uint8_t POP3InfoGet = 126;
inline constexpr uint8_t POP3InfoSet = 127;
inline constexpr uint8_t BatteryReplaceDateGet = 128;
inline constexpr uint8_t BatteryReplaceDateSet = 129;
inline constexpr uint8_t TimeToRetainLogsGet = 130;
inline constexpr uint8_t TimeToRetainLogsSet = 131;
inline constexpr uint8_t GlobalShutdownPrefsGet = 132;
inline constexpr uint8_t GlobalShutdownPrefsSet = 133;
inline constexpr uint8_t SMBAccumulatorsGet = 134;
inline constexpr uint8_t SMBAccumulatorsReset = 135;
inline constexpr uint8_t UPSAutoDetectStart = 136;
inline constexpr uint8_t SMTPInfoGet = 139;
inline constexpr uint8_t SMTPInfoSet = 140;
inline constexpr uint8_t GroupInfo = 141;
inline constexpr uint8_t AllUserInfoPacked = 142;
inline constexpr uint8_t RollbackAdvShutdownSched = 143;
inline constexpr uint8_t GetMemberList = 144;
inline constexpr uint8_t UPSProduct = 145;
inline constexpr uint8_t MailCommandTest = 146;
inline constexpr uint8_t UPSAutoDetectResult = 147;
inline constexpr uint8_t UPSLoadPercent = 148;
inline constexpr uint8_t DumpLogRecExtended = 149;
inline constexpr uint8_t SelfTestResult = 150;
inline constexpr uint8_t BatteryTestResult = 151;
inline constexpr uint8_t MemberReport = 152;          // from members, and echoed to them
inline constexpr uint8_t XCPDriverVersion = 153;
inline constexpr uint8_t AlertSeverityAll = 154;
inline constexpr uint8_t ReturnEmailAddressGet = 155;
inline constexpr uint8_t ReturnEmailAddressSet = 156;
inline constexpr uint8_t UPSHornStatus = 157;         // get and set
inline constexpr uint8_t PowerAnomaliesGet = 158;
inline constexpr uint8_t PowerAnomaliesReset = 159;
}  // namespace msg

struct NIDIMessageInfo {
    const char* name;           // the message's name; null for ids nobody defines
    bool extended;              // travels with marker 0xFD in 8192-byte datagrams
    const NIDILayout* layout;   // never null; layouts::Empty for header-only ids
};

// The catalogue entry of any id 0 to 255. Ids past the catalogue (and the
// gaps in it) have no name and an empty layout.
const NIDIMessageInfo& NIDIGetMessageInfo(uint8_t id);

// True for the extended ids: 105-114, 118, 121-123, 142, 144 and 149.
bool NIDIIsExtendedId(uint8_t id);

inline const NIDILayout& NIDIGetLayout(uint8_t id) { return *NIDIGetMessageInfo(id).layout; }

}  // namespace protocol
