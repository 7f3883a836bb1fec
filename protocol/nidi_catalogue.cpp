/*
 * Maps each one-byte message id to its catalogue entry: name, whether it travels extended, and
 * payload layout. A 160-row constant table indexed by id holds the entries, so a get and its set
 * are two rows sharing a layout. Names repeat across rows, for example 0 and 84 are both
 * NIDINodeInfo with different layouts, so the id, not the name, identifies a message. A
 * compile-time check rejects the build when any row's layout outgrows the payload room of its
 * datagram. NIDIGetMessageInfo answers every id 0 to 255, and NIDIIsExtendedId and the header's
 * NIDIGetLayout both go through it.
 */
#include "protocol/nidi_catalogue.h"

#include <array>

#include "protocol/nidi_codec.h"
#include "protocol/nidi_payloads_0_39.h"
#include "protocol/nidi_payloads_100_158.h"
#include "protocol/nidi_payloads_40_99.h"

namespace protocol {
namespace {

// Ids 0 to 159; the row index is the id. Rows without a name are ids no part
// of the system sends: 15, 16, 23-26, 40-43, 64, 118, 137 and 138 keep their
// layouts; 44, 100, 101, 124 and 125 carry the header only. Id 84 carries the
// header only as well: its request brings no access code and its reply no
// node information.
constexpr std::array<NIDIMessageInfo, 160> kCatalogue = {{
    {"NIDINodeInfo", false, &layouts::NodeInfo},  // 0
    {"NIDIUPSInfo", false, &layouts::UPSInfo},  // 1
    {"NIDIUPSStatus", false, &layouts::UPSStatus},  // 2
    {"NIDIAccessCode", false, &layouts::AccessCode},  // 3
    {"NIDIOutputData", false, &layouts::MeterData},  // 4
    {"NIDIInputData", false, &layouts::MeterData},  // 5
    {"NIDIBatteryData", false, &layouts::MeterData},  // 6
    {"NIDICommPortShort", false, &layouts::CommPortShort},  // 7
    {"NIDICommPortShort", false, &layouts::CommPortShort},  // 8
    {"NIDIShutdownTiming", false, &layouts::ShutdownTiming},  // 9
    {"NIDIShutdownTiming", false, &layouts::ShutdownTiming},  // 10
    {"NIDIShutdownDelay", false, &layouts::ShutdownDelay},  // 11
    {"NIDIShutdownDelay", false, &layouts::ShutdownDelay},  // 12
    {"NIDIServiceFlag", false, &layouts::ServiceFlag},  // 13
    {"NIDINoOperation", false, &layouts::NoOperation},  // 14
    {nullptr, false, &layouts::Unused15},  // 15
    {nullptr, false, &layouts::Unused15},  // 16
    {"NIDILogSize", false, &layouts::LogSize},  // 17
    {"NIDILogRecord", false, &layouts::LogRecord},  // 18
    {"NIDIClearLog", false, &layouts::Empty},  // 19
    {"NIDIBatteryLogSize", false, &layouts::BatteryLogSize},  // 20
    {"NIDIBatteryLogRecord", false, &layouts::LogRecord},  // 21
    {"NIDIClearBatteryLog", false, &layouts::Empty},  // 22
    {nullptr, false, &layouts::Unused23},  // 23
    {nullptr, false, &layouts::Unused24},  // 24
    {nullptr, false, &layouts::Unused25},  // 25
    {nullptr, false, &layouts::Unused25},  // 26
    {"NIDIStartTest", false, &layouts::Empty},  // 27
    {"NIDIStartTest", false, &layouts::Empty},  // 28
    {"NIDIShutdownShort", false, &layouts::ShutdownShort},  // 29
    {"NIDIShutdownLong", false, &layouts::ShutdownShort},  // 30
    {"NIDIShutdownPerm", false, &layouts::ShutdownPerm},  // 31
    {"NIDIShutdownSystem", false, &layouts::Empty},  // 32
    {"NIDICancelShutdown", false, &layouts::CancelShutdown},  // 33
    {"NIDIStopService", false, &layouts::StopService},  // 34
    {"NIDIMemberRegister", false, &layouts::MemberRegister},  // 35
    {"NIDIMemberUnregister", false, &layouts::Empty},  // 36
    {"NIDIMemberEntry", false, &layouts::MemberEntry},  // 37
    {"NIDIServiceText", false, &layouts::ServiceText},  // 38
    {"NIDIServiceCounters", false, &layouts::ServiceCounters},  // 39
    {nullptr, false, &layouts::Unused40},  // 40
    {nullptr, false, &layouts::Unused41},  // 41
    {nullptr, false, &layouts::Unused42},  // 42
    {nullptr, false, &layouts::Unused42},  // 43
    {nullptr, false, &layouts::Empty},  // 44
    {"NIDIAlertInfoData", false, &layouts::AlertInfo},  // 45
    {"NIDIAlertInfoData", false, &layouts::AlertInfo},  // 46
    {"NIDICommandInfoData", false, &layouts::CommandInfo},  // 47
    {"NIDICommandInfoData", false, &layouts::CommandInfo},  // 48
    {"NIDITestCommandInfoData", false, &layouts::CommandInfo},  // 49
    {"NIDIEmailInfoData", false, &layouts::CommandInfo},  // 50
    {"NIDIEmailInfoData", false, &layouts::CommandInfo},  // 51
    {"NIDITestEmailInfoData", false, &layouts::CommandInfo},  // 52
    {"NIDIAlertTextData", false, &layouts::AlertText},  // 53
    {"NIDIAlertTextData", false, &layouts::AlertText},  // 54
    {"NIDIAlertTextData", false, &layouts::AlertText},  // 55
    {"NIDIUserInfoData", false, &layouts::UserInfo},  // 56
    {"NIDIUserInfoData", false, &layouts::UserInfo},  // 57
    {"NIDITestUserInfoData", false, &layouts::UserInfo},  // 58
    {"NIDISaveAlerts", false, &layouts::Empty},  // 59
    {"NIDISaveDefaultAlerts", false, &layouts::Empty},  // 60
    {"NIDIAllUserSizeInfoData", false, &layouts::AllUserSize},  // 61
    {"NIDIAllUserInfoData", false, &layouts::AllUserInfo},  // 62
    {"NIDILogSizeCompress", false, &layouts::LogSize},  // 63
    {nullptr, false, &layouts::Unused64},  // 64
    {"NIDIClearEventLog", false, &layouts::Empty},  // 65
    {"NIDIComputerName", false, &layouts::ComputerName},  // 66
    {"NIDIGetNumAlerts", false, &layouts::NumAlerts},  // 67
    {"NIDIDriverData", false, &layouts::DriverData},  // 68
    {"NIDIChannelInfo", false, &layouts::ChannelInfo},  // 69
    {"NIDIDriverByte", false, &layouts::DriverByte},  // 70
    {"NIDIDriverByte", false, &layouts::DriverByte},  // 71
    {"NIDIPowerFailRuntime", false, &layouts::PowerFailRuntime},  // 72
    {"NIDIPowerFailRuntime", false, &layouts::PowerFailRuntime},  // 73
    {"NIDIChannelForceComputer", false, &layouts::ChannelForceComputer},  // 74
    {"NIDIChannelForceComputer", false, &layouts::ChannelForceComputer},  // 75
    {"NIDIRestartDelay", false, &layouts::RestartDelay},  // 76
    {"NIDIRestartDelay", false, &layouts::RestartDelay},  // 77
    {"NIDIWeeklyLoadSchedule", false, &layouts::WeeklyLoadSchedule},  // 78
    {"NIDIWeeklyLoadSchedule", false, &layouts::WeeklyLoadSchedule},  // 79
    {"NIDIMemberShutdownReport", false, &layouts::MemberShutdownReport},  // 80
    {"NIDIMemberShutdownNotice", false, &layouts::MemberShutdownNotice},  // 81
    {"NIDISwitchSegment", false, &layouts::SwitchSegment},  // 82
    {"NIDIShutdownLoad", false, &layouts::ShutdownLoad},  // 83
    {"NIDINodeInfo", false, &layouts::Empty},  // 84
    {"NIDIBatteryTimeRemaining", false, &layouts::BatteryTimeRemaining},  // 85
    {"NIDIBatteryTimeRemaining", false, &layouts::BatteryTimeRemaining},  // 86
    {"NIDIComponentDates", false, &layouts::ComponentDates},  // 87
    {"NIDIComponentVersion", false, &layouts::ComponentVersion},  // 88
    {"NIDIDumpLogCfg", false, &layouts::DumpLogCfg},  // 89
    {"NIDIDumpLogCfg", false, &layouts::DumpLogCfg},  // 90
    {"NIDIDumpLogClear", false, &layouts::Empty},  // 91
    {"NIDIGraphicalLogRecord", false, &layouts::GraphicalLogRecord},  // 92
    {"NIDIScheduleTimes", false, &layouts::ScheduleTimes},  // 93
    {"NIDINextLoadEvent", false, &layouts::NextLoadEvent},  // 94
    {"NIDIManagementAlertInfo", false, &layouts::ManagementAlertInfo},  // 95
    {"NIDIManagementAlertInfo", false, &layouts::ManagementAlertInfo},  // 96
    {"NIDIManagementAlertInfo", false, &layouts::ManagementAlertInfo},  // 97
    {"NIDIDriverWords", false, &layouts::DriverWords},  // 98
    {"NIDIDriverWords", false, &layouts::DriverWords},  // 99
    {nullptr, false, &layouts::Empty},  // 100
    {nullptr, false, &layouts::Empty},  // 101
    {"NIDIMemberPoll", false, &layouts::Empty},  // 102
    {"NIDIUPSCommParams", false, &layouts::CommParams},  // 103
    {"NIDIUPSCommParams", false, &layouts::CommParams},  // 104
    {"NIDIAlertInfoPackedData", true, &layouts::AlertInfoPacked},  // 105
    {"NIDIAlertInfoPackedData", true, &layouts::AlertInfoPacked},  // 106
    {"NIDICommandInfoPackedData", true, &layouts::CommandInfoPacked},  // 107
    {"NIDICommandInfoPackedData", true, &layouts::CommandInfoPacked},  // 108
    {"NIDIEmailInfoPackedData", true, &layouts::CommandInfoPacked},  // 109
    {"NIDIEmailInfoPackedData", true, &layouts::CommandInfoPacked},  // 110
    {"NIDIUserInfoPackedData", true, &layouts::UserInfoPacked},  // 111
    {"NIDIUserInfoPackedData", true, &layouts::UserInfoPacked},  // 112
    {"NIDIAdvShutdownSched", true, &layouts::AdvShutdownSched},  // 113
    {"NIDIAdvShutdownSched", true, &layouts::AdvShutdownSched},  // 114
    {"NIDIAdvShutdownSchedSize", false, &layouts::AdvShutdownSchedSize},  // 115
    {"NIDIAdvShutdownSchedSize", false, &layouts::AdvShutdownSchedSize},  // 116
    {"NIDICommitAdvShutdownSched", false, &layouts::Empty},  // 117
    {nullptr, true, &layouts::Unused118},  // 118
    {"NIDIAdvancedCommPort", false, &layouts::AdvancedCommPort},  // 119
    {"NIDIAdvancedCommPort", false, &layouts::AdvancedCommPort},  // 120
    {"NIDIBatteryLogRecPckd", true, &layouts::LogRecPacked},  // 121
    {"NIDILogRecPckd", true, &layouts::LogRecPacked},  // 122
    {"NIDILogRecCompressPckd", true, &layouts::LogRecCompressPacked},  // 123
    {nullptr, false, &layouts::Empty},  // 124
    {nullptr, false, &layouts::Empty},  // 125
    {"NIDIPOP3Info", false, &layouts::POP3Info},  // 126
    {"NIDIPOP3Info", false, &layouts::POP3Info},  // 127
    {"NIDIBatteryReplaceDate", false, &layouts::BatteryReplaceDate},  // 128
    {"NIDIBatteryReplaceDate", false, &layouts::BatteryReplaceDate},  // 129
    {"NIDITimeToRetainLogs", false, &layouts::TimeToRetainLogs},  // 130
    {"NIDITimeToRetainLogs", false, &layouts::TimeToRetainLogs},  // 131
    {"NIDIGlobalShutdownPrefsData", false, &layouts::GlobalShutdownPrefs},  // 132
    {"NIDIGlobalShutdownPrefsData", false, &layouts::GlobalShutdownPrefs},  // 133
    {"NIDISMBAccumulators", false, &layouts::SMBAccumulators},  // 134
    {"NIDISMBAccumulators", false, &layouts::Empty},  // 135
    {"NIDIUPSAutoDetect", false, &layouts::AutoDetectedUPS},  // 136
    {nullptr, false, &layouts::Unused137},  // 137
    {nullptr, false, &layouts::Unused137},  // 138
    {"NIDISMTPInfoData", false, &layouts::SMTPInfo},  // 139
    {"NIDISMTPInfoData", false, &layouts::SMTPInfo},  // 140
    {"NIDIGroupInfo", false, &layouts::GroupInfo},  // 141
    {"NIDIAllUserInfoPackedData", true, &layouts::AllUserInfoPacked},  // 142
    {"NIDIRollbackAdvShutdownSched", false, &layouts::Empty},  // 143
    {"NIDIGetMemberList", true, &layouts::MemberList},  // 144
    {"NIDIUPSProduct", false, &layouts::UPSProduct},  // 145
    {"NIDIMailCommandTest", false, &layouts::MailCommandTest},  // 146
    {"NIDIUPSAutoDetect", false, &layouts::AutoDetectedUPS},  // 147
    {"NIDIUPSLoadPercent", false, &layouts::UPSLoadPercent},  // 148
    {"NIDIDumpLogRecExtendedData", true, &layouts::DumpLogRecExtended},  // 149
    {"NIDITestResult", false, &layouts::TestResult},  // 150
    {"NIDITestResult", false, &layouts::BatteryTestResult},  // 151
    {"NIDIMemberReport", false, &layouts::MemberReport},  // 152
    {"NIDIGetXCPDriverVersionData", false, &layouts::XCPDriverVersion},  // 153
    {"NIDIAlertSeverityAllData", false, &layouts::AlertSeverityAll},  // 154
    {"NIDIReturnEmailAddressData", false, &layouts::ReturnEmailAddress},  // 155
    {"NIDIReturnEmailAddressData", false, &layouts::ReturnEmailAddress},  // 156
    {"NIDIUPSHornStatusData", false, &layouts::UPSHornStatus},  // 157
    {"NIDIPowerAnomaliesData", false, &layouts::PowerAnomalies},  // 158
    {"NIDIPowerAnomaliesData", false, &layouts::Empty},  // 159
}};

// Returned for ids 160 to 255: no name, not extended, and the Empty layout, the same one row 19
// uses, so the fit check over the table covers it too. It has static storage, so a reference
// handed out stays valid for the whole run; NIDIGetMessageInfo(200).layout->size is Empty's size.
const NIDIMessageInfo kUndefined = {nullptr, false, &layouts::Empty};

// Because the static_assert below evaluates this at compile time, growing a layout past its room,
// or clearing the extended flag of a row whose layout needs the large datagram, stops the build.
// It returns false at the first row that does not fit.
constexpr bool everyLayoutFitsItsDatagram() {
    // The loop takes all 160 rows, the unnamed gap rows included, since their layouts count toward
    // the check like any other.
    for (const NIDIMessageInfo& info : kCatalogue) {
        // The room is the datagram size of the row's marker minus the header: an extended row such
        // as 105 gets kNidiDatagramExtended - kNidiHeaderSize bytes, a normal row such as 0 gets
        // kNidiDatagramNormal - kNidiHeaderSize bytes.
        size_t room = (info.extended ? kNidiDatagramExtended : kNidiDatagramNormal) - kNidiHeaderSize;
        if (info.layout->size > room) return false;
        // Normal rows meet a second bound, kNidiPayloadNormal, so a normal layout must fit both it
        // and its room; extended rows are held only to their room.
        if (!info.extended && info.layout->size > kNidiPayloadNormal) return false;
    }
    return true;
}
// Any edit to a layout's size or to a row's extended flag is checked here, before the table can be
// used at run time.
static_assert(everyLayoutFitsItsDatagram(), "a layout does not fit the datagram of its marker");

}  // namespace

// The entry is returned by reference to constant static data, so callers may keep it; no id makes
// the lookup fail.
const NIDIMessageInfo& NIDIGetMessageInfo(uint8_t id) {
    // Ids 0 to 159 index the table directly, gaps included: gap row 15 returns its null name with
    // the layout listed in its row, Unused15, not the Empty layout of kUndefined. Ids 160 to 255
    // return kUndefined.
    return id < kCatalogue.size() ? kCatalogue[id] : kUndefined;
}

// Goes through the lookup, so ids past the table are never extended: 105 gives true, while 104 and
// 200 give false.
bool NIDIIsExtendedId(uint8_t id) { return NIDIGetMessageInfo(id).extended; }

}  // namespace protocol
