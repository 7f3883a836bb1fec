/*
 * Turns each decoded request into a service action and writes the reply over the request bytes,
 * returning a one-byte result code. DispatchRequest first checks a remote caller against the
 * stored access code and the per-address grants. It then passes the request to handle, which gives
 * it to the first sub-handler whose Serves accepts the id or to a private helper chosen by id.
 * Settings changes go through the core's settings object and are reported as NotStored when the
 * file write fails. Callers on this computer, or not on the network, skip the access-code checks.
 */
#include "service/host/dispatcher.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>

#include "comm/drivers/upscode_driver.h"
#include "common/little_endian.h"
#include "common/record_file.h"
#include "service/base/message_table.h"
#include "service/network/node_info.h"
#include "service/base/payload_view.h"
#include "service/base/process_control.h"
#include "service/host/service_core.h"

namespace service {

namespace {

using common::ServiceConfigRecord;
namespace msg = protocol::msg;
namespace result = protocol::nidi_result;

// Written unchanged into each data-log settings reply; it is never read from a request.
constexpr uint32_t kDumpLogMagic = 109655;
// Upper limits a data-log settings request may set: the interval in minutes and the days kept.
// Larger values are refused before anything is stored.
constexpr uint16_t kMaxDataLogMinutes = 60;
constexpr uint32_t kMaxDataLogDays = 10000;
// Downtime limits in seconds: 999 is the ceiling when reserve minutes are used, and 90 is restored
// when they are turned off.
constexpr uint16_t kMaxShutdownDelay = 999;
constexpr uint16_t kDefaultShutdownDelay = 90;
// Reserve minutes stored in place of a request whose minutes, as seconds, reach kMaxShutdownDelay.
constexpr uint16_t kCappedReserveMinutes = 16;
// Marks segment control as not yet decided, so that the next poll decides it again.
constexpr uint8_t kSegmentUndecided = 0xFF;
// Reported as the version of every component file, whatever the file.
constexpr const char* kComponentVersion = "6.0";
// Request 153: the driver-version block (three 16-bit parts, the 32-bit
// build and the text, 88 bytes) and the 16-bit value after it, 1 once the
// XCP UPS driver has opened a link and so holds a version.
constexpr size_t kVersionBlockBytes = 88;
// The text starts after the three 16-bit parts and the 32-bit build: 3*2 + 4 = 10.
constexpr size_t kVersionTextOffset = 10;
// The 16-bit "version known" value sits right after the 88-byte block.
constexpr size_t kVersionKnownOffset = kVersionBlockBytes;
// Request 68: sub-command, data length, then up to 255 data bytes.
constexpr size_t kBinaryCommandBytes = 257;

// Decodes the request record of type T from the start of the buffer; how a short buffer is filled
// is left to the protocol unpacker.
template <class T>
T requestOf(const uint8_t* data, size_t length) {
    return protocol::NIDIUnpackRecord<T>(data, length);
}

// Writes a reply record over the request; a buffer too small for it refuses.
template <class T>
uint8_t replyWith(const T& record, uint8_t* data, size_t length, uint8_t code = result::Success) {
    // Keeps the caller's result code only when the record fits, so a handler can report, for
    // example, NotStored while still sending the record.
    return protocol::NIDIPackRecord(record, data, length) ? code : result::Refused;
}

// Copies raw reply bytes (records kept in their wire form) over the request.
template <size_t N>
uint8_t replyBytes(const std::array<uint8_t, N>& bytes, uint8_t* data, size_t length,
                   uint8_t code = result::Success) {
    // A reply needs all N bytes; nothing is copied into a shorter buffer.
    if (length < N) {
        return result::Refused;
    }
    // Exactly N bytes are written; any bytes beyond them keep the request's contents.
    std::memcpy(data, bytes.data(), N);
    return code;
}

// Maps a settings-file status to a reply code; every file failure becomes NotStored.
uint8_t fileResult(uint8_t fileCode) {
    return fileCode == common::kFileOk ? result::Success : result::NotStored;
}

// Settings that change the shutdown are refused while a countdown is shown.
bool countdownShown(const std::array<uint8_t, kStatusRecordSize>& status) {
    // The first two bytes of the reported status are both zero unless a countdown is running.
    return status[0] != 0 || status[1] != 0;
}

// Returns the local zone abbreviation for the given wall time, or an empty string if localtime_r
// fails. The buffer starts zeroed, so it ends in a terminator either way.
std::string timeZoneName(int64_t now) {
    const time_t t = static_cast<time_t>(now);
    struct tm local {};
    char name[80] = {};
    if (localtime_r(&t, &local) != nullptr) {
        std::strftime(name, sizeof name, "%Z", &local);
    }
    return name;
}

}  // namespace

// Remote callers go through two gates. Ids that need a trusted caller pass only if a code is
// stored and this sender's address was granted earlier. Ids that carry a code must match the
// stored one, except the node-info requests, which always continue and report the outcome. For
// example, a remote node-info request with the right code and a stored code grants the sender's
// address, so later trusted requests from that address pass the first gate.
uint8_t Dispatcher::DispatchRequest(uint8_t id, uint8_t* data, size_t length, const RequestOrigin& origin) {
    const AccessCode stored = core_.settings().config().accessCode;
    // Network requests flagged as coming from this computer count as local and are not checked.
    const bool remote = origin.fromNetwork() && !origin.local();
    if (remote && NeedsTrustedCaller(id) &&
        (AccessCodeIsEmpty(stored) || !core_.grants().granted(origin.senderIp))) {
        return result::WrongAccessCode;
    }
    bool codeMatched = true;
    bool codeCompared = false;
    if (remote && CarriesAccessCode(id)) {
        AccessCode given{};
        // The code is taken from the first bytes of the request; a request shorter than the code
        // leaves the rest zero.
        std::memcpy(given.data(), data, std::min(length, given.size()));
        codeMatched = AccessCodesMatch(given, stored);
        codeCompared = true;
        // Node-info requests continue with codeMatched false, so a caller learns whether its code
        // was accepted.
        if (!codeMatched && id != msg::NodeInfo && id != msg::NodeInfoAccess) {
            return result::WrongAccessCode;
        }
    }
    // With no stored code, nothing is granted, so trusted ids stay closed to remote callers.
    if (codeCompared && codeMatched && (id == msg::NodeInfo || id == msg::NodeInfoAccess) &&
        !AccessCodeIsEmpty(stored)) {
        core_.grants().grant(origin.senderIp);
    }
    return handle(id, data, length, origin, codeMatched);
}

uint8_t Dispatcher::handle(uint8_t id, uint8_t* data, size_t length, const RequestOrigin& origin,
                           bool codeMatched) {
    // The order matters: the first sub-handler whose Serves accepts the id takes the request, and
    // only ids none of them claim reach the switch below.
    if (EventHistory::Serves(id)) {
        return core_.history().HandleRequest(id, data, length);
    }
    if (EventTable::Serves(id)) {
        return core_.events().HandleRequest(id, data, length);
    }
    if (AlertActions::Serves(id)) {
        return core_.alerts().HandleRequest(id, data, length);
    }
    if (UserList::Serves(id)) {
        return core_.userList().HandleRequest(id, data, length);
    }
    if (EmailSettingsRequests::Serves(id)) {
        return core_.emailSettings().HandleRequest(id, data, length);
    }
    if (DetectionRequests::Serves(id)) {
        return core_.detections().HandleRequest(id, data, length);
    }
    switch (id) {
        case msg::NodeInfo:
        case msg::NodeInfoAccess:
            return nodeInfo(data, length, origin, codeMatched);
        case msg::AccessCode:
            return setAccessCode(data, length);
        case msg::CommPortShortGet:
            return replyWith(ShortCommSettings(core_.settings().GetCommSettings()), data, length);
        case msg::AdvancedCommPortGet:
            return replyWith(core_.settings().GetCommSettings(), data, length);
        case msg::CommPortShortSet:
        case msg::AdvancedCommPortSet:
            return setCommSettings(id, data, length);
        case msg::UPSInfo:
        case msg::UPSStatus:
        case msg::OutputData:
        case msg::InputData:
        case msg::BatteryData:
        case msg::UPSLoadPercent:
            return upsRequest(id, data, length);
        case msg::StartSelfTest:
        case msg::StartBatteryTest:
        case msg::SelfTestResult:
        case msg::BatteryTestResult:
        case msg::ShutdownShort:
        case msg::ShutdownLong:
        case msg::ShutdownPerm:
        case msg::CancelShutdown:
        case msg::SwitchSegment:
        case msg::ShutdownLoad:
        case msg::GlobalShutdownPrefsGet:
        case msg::GlobalShutdownPrefsSet:
        case msg::MailCommandTest:
        case msg::UPSHornStatus:
        case msg::DriverData:
        case msg::DriverByteGet:
        case msg::DriverByteSet:
        case msg::DriverWordsGet:
        case msg::DriverWordsSet:
            return upsCommand(id, data, length);
        case msg::DumpLogClear:
        case msg::GraphicalLogRecord:
        case msg::DumpLogRecExtended:
            return dataLogRequest(id, data, length);
        case msg::ShutdownTimingGet:
        case msg::ShutdownTimingSet:
        case msg::ShutdownDelayGet:
        case msg::ShutdownDelaySet:
        case msg::ServiceFlag:
        case msg::BatteryTimeRemainingGet:
        case msg::BatteryTimeRemainingSet:
        case msg::DumpLogCfgGet:
        case msg::DumpLogCfgSet:
        case msg::UPSCommParamsGet:
        case msg::UPSCommParamsSet:
        case msg::BatteryReplaceDateGet:
        case msg::BatteryReplaceDateSet:
        case msg::TimeToRetainLogsGet:
        case msg::TimeToRetainLogsSet:
        case msg::UPSProduct:
            return settingsRequest(id, data, length);
        case msg::SMBAccumulatorsGet:
        case msg::SMBAccumulatorsReset:
        case msg::XCPDriverVersion:
        case msg::PowerAnomaliesGet:
        case msg::PowerAnomaliesReset:
            return countersRequest(id, data, length);
        case msg::NoOperation:
        case msg::ShutdownSystem:
        case msg::StopService:
        case msg::ServiceText:
        case msg::ServiceCounters:
        case msg::ComputerName:
        case msg::ComponentDates:
        case msg::ComponentVersion:
        case 118:
        case msg::GroupInfo:
        case msg::GetMemberList:
            return serviceRequest(id, data, length, origin);
        case msg::ChannelInfo:
        case msg::PowerFailRuntimeGet:
        case msg::PowerFailRuntimeSet:
        case msg::ChannelForceComputerGet:
        case msg::ChannelForceComputerSet:
        case msg::RestartDelayGet:
        case msg::RestartDelaySet:
        case msg::WeeklyLoadScheduleGet:
        case msg::WeeklyLoadScheduleSet:
        case msg::ScheduleTimes:
        case msg::NextLoadEvent:
        case msg::AdvShutdownSchedGet:
        case msg::AdvShutdownSchedSet:
        case msg::AdvShutdownSchedSizeGet:
        case msg::AdvShutdownSchedSizeSet:
        case msg::CommitAdvShutdownSched:
        case msg::RollbackAdvShutdownSched:
            return core_.countdowns().HandleRequest(id, data, length);
        // Unknown ids are answered with NotServed and the buffer is left as it came.
        default:
            return result::NotServed;
    }
}

// Collects names, group and UPS kind for FillNodeInfo. accessCodeAccepted is 1 for local callers
// and for remote callers whose code matched, and 0 for a node-info request with a wrong code.
uint8_t Dispatcher::nodeInfo(uint8_t* data, size_t length, const RequestOrigin&, bool codeMatched) {
    NodeFacts facts;
    facts.osName = core_.osName();
    facts.computerName = core_.computerName();
    facts.groupName = core_.network().group().groupName;
    facts.upsKind = core_.device().upsKind();
    auto info = FillNodeInfo(facts, core_.modes());
    info.accessCodeAccepted = codeMatched ? 1 : 0;
    return replyWith(info, data, length);
}

uint8_t Dispatcher::setAccessCode(uint8_t* data, size_t length) {
    const auto request = requestOf<protocol::NIDIAccessCodeDataType>(data, length);
    // The new code replaces the whole stored field, copied from the request record.
    const uint8_t written = core_.settings().UpdateServiceConfig([&](ServiceConfigRecord& r) {
        std::memcpy(r.accessCode.data(), request.newCode.bytes.data(), r.accessCode.size());
    });
    // What senders proved with the old code does not carry over to the new one.
    core_.grants().revokeAll();
    return fileResult(written);
}

// The short form only changes the settings, stores them and reconnects. The advanced form also
// stops the process manager around the reconnect, applies the legacy flag and may restart the SNMP
// agent. In both forms a write failure wins over the connect result.
uint8_t Dispatcher::setCommSettings(uint8_t id, uint8_t* data, size_t length) {
    auto& settings = core_.settings();
    auto& device = core_.device();
    if (id == msg::CommPortShortSet) {
        settings.SetCommSettingsShort(requestOf<protocol::NIDICommPortShortDataType>(data, length));
        const uint8_t written = settings.WriteServiceConfig();
        const uint8_t connected = device.UpsConnect();
        return written != common::kFileOk ? result::NotStored : connected;
    }
    const auto request = requestOf<protocol::NIDIAdvancedCommPortDataType>(data, length);
    // The link is closed and the process manager stopped before the settings change, so neither
    // runs on a half-applied port setup; both are started again below.
    core_.processManager().Stop();
    device.UpsDisconnect();
    settings.SetCommSettings(request);
    settings.ApplyLegacyFlag(request.legacyProtocol != 0);
    const uint8_t written = settings.WriteServiceConfig();
    const uint8_t connected = device.UpsConnect();
    // exchange clears the startup flag and returns its old value. Only a change made after startup
    // marks segment control undecided.
    if (!core_.startupConnectPending().exchange(false)) {
        // Decided again at the next poll.
        settings.ChangeServiceConfig([](ServiceConfigRecord& r) { r.segmentControlEnabled = kSegmentUndecided; });
    }
    core_.processManager().Start();
    const int portType = settings.config().portType;
    // The agent is enabled only after a successful connect on a port type not yet applied. The
    // stored type keeps a repeat of the same type from enabling it again.
    if (connected == ups_result::Done && portType != core_.appliedPortType().load()) {
        EnableSnmpAgent(core_.paths().bin(), true, core_.setup().restartSnmpAgentHost);
        core_.appliedPortType().store(portType);
    }
    // Settings that could not be stored are not reported as done.
    return written != common::kFileOk ? result::NotStored : connected;
}

// Info and status replies carry the device's own result code even when it is not Done. The meter
// requests poll first and send nothing unless the poll succeeded.
uint8_t Dispatcher::upsRequest(uint8_t id, uint8_t* data, size_t length) {
    auto& device = core_.device();
    switch (id) {
        case msg::UPSInfo: {
            comm::UpsInfoRecord info;
            const uint8_t known = device.UpsGetInfo(info);
            return replyBytes(info.bytes(), data, length, known);
        }
        case msg::UPSStatus: {
            const uint8_t polled = device.UpsPoll();
            return replyBytes(device.reportedStatus(), data, length, polled);
        }
        case msg::UPSLoadPercent: {
            protocol::NIDIUPSLoadPercentType load;
            const auto phases = device.phaseLoadPercent();
            // One 32-bit entry is filled for each phase the device reports; the rest keep the
            // record's defaults.
            for (size_t i = 0; i < phases.size(); ++i) {
                load.loadPercent[i] = static_cast<uint32_t>(phases[i]);
            }
            return replyWith(load, data, length);
        }
        default: {
            const uint8_t polled = device.UpsPoll();
            if (polled != ups_result::Done) {
                return polled;
            }
            return replyBytes(device.meters(id), data, length);
        }
    }
}

// Serves the settings requests. Getters answer from a copy of the configuration taken on entry,
// and setters write through UpdateServiceConfig, whose file status becomes the reply code.
uint8_t Dispatcher::settingsRequest(uint8_t id, uint8_t* data, size_t length) {
    auto& settings = core_.settings();
    const ServiceConfigRecord config = settings.config();
    // Settings that change the shutdown wait while a countdown is shown.
    const auto changeShutdown = [&](const std::function<void(ServiceConfigRecord&)>& change) {
        if (countdownShown(core_.device().reportedStatus())) {
            return result::Refused;
        }
        return fileResult(settings.UpdateServiceConfig(change));
    };
    switch (id) {
        case msg::ShutdownTimingGet: {
            protocol::NIDIShutdownTimingDataType timing;
            timing.winkTime = config.winkTime;
            timing.countdownTime = config.countdownTime;
            return replyWith(timing, data, length);
        }
        case msg::ShutdownTimingSet: {
            const auto timing = requestOf<protocol::NIDIShutdownTimingDataType>(data, length);
            const uint8_t stored = changeShutdown([&](ServiceConfigRecord& r) {
                r.winkTime = timing.winkTime;
                r.countdownTime = timing.countdownTime;
                // Fixed timing replaces reserve minutes, so the reserve mode is switched off.
                r.usingBatteryTimeRemaining = 0;
            });
            if (stored != result::Success) {
                return stored;
            }
            // The power-failure event waits as long as the settings say.
            return fileResult(core_.events().SyncPowerFailDelay(timing.winkTime));
        }
        case msg::ShutdownDelayGet: {
            protocol::NIDIShutdownDelayDataType delay;
            delay.DownSystemTime = config.downSystemTime;
            return replyWith(delay, data, length);
        }
        case msg::ShutdownDelaySet: {
            const auto delay = requestOf<protocol::NIDIShutdownDelayDataType>(data, length);
            return changeShutdown([&](ServiceConfigRecord& r) { r.downSystemTime = delay.DownSystemTime; });
        }
        case msg::ServiceFlag: {
            protocol::NIDIServiceFlagDataType flag;
            flag.value = config.serviceFlag;
            return replyWith(flag, data, length);
        }
        case msg::BatteryTimeRemainingGet: {
            protocol::NIDIBatteryTimeRemainingDataType remaining;
            remaining.UsingBatteryTimeRemaining = config.usingBatteryTimeRemaining;
            remaining.BatteryTimeRemaining = config.batteryTimeRemaining;
            return replyWith(remaining, data, length);
        }
        case msg::BatteryTimeRemainingSet: {
            // The setting is refused when battery data is refused, and it needs a successful poll
            // first.
            if (core_.modes().get(msg::BatteryData) == kModeRefuse) {
                return result::NotServed;
            }
            const uint8_t polled = core_.device().UpsPoll();
            if (polled != ups_result::Done) {
                return polled;
            }
            const auto wanted = requestOf<protocol::NIDIBatteryTimeRemainingDataType>(data, length);
            // Turning reserve minutes on resets the channel files before the settings are written,
            // whatever the write's outcome.
            if (wanted.UsingBatteryTimeRemaining != 0) {
                // The run times and channel assignments were made for the
                // fixed minutes on battery.
                auto& countdowns = core_.countdowns();
                countdowns.channels().ResetChannelFiles(countdowns.restartDelays());
            }
            return fileResult(settings.UpdateServiceConfig([&](ServiceConfigRecord& r) {
                if (wanted.UsingBatteryTimeRemaining != 0) {
                    r.usingBatteryTimeRemaining = 1;
                    r.batteryTimeRemaining = wanted.BatteryTimeRemaining;
                    // Minutes become seconds of downtime. For example, 10 minutes gives 600
                    // seconds, which is stored as is. 17 minutes gives 1020, which reaches 999, so
                    // 16 minutes and 999 seconds are stored instead.
                    const uint32_t seconds = uint32_t{wanted.BatteryTimeRemaining} * 60;
                    if (seconds >= kMaxShutdownDelay) {
                        r.batteryTimeRemaining = kCappedReserveMinutes;
                        r.downSystemTime = kMaxShutdownDelay;
                    } else {
                        r.downSystemTime = static_cast<uint16_t>(seconds);
                    }
                } else {
                    // Turning the mode off restores the 90-second downtime and keeps the stored
                    // minutes.
                    r.usingBatteryTimeRemaining = 0;
                    r.downSystemTime = kDefaultShutdownDelay;
                }
            }));
        }
        case msg::DumpLogCfgGet: {
            protocol::NIDIDumpLogCfgDataType cfg;
            const uint32_t interval = config.dataLogInterval;
            // The stored interval is in seconds; a nonzero interval reports at least one minute.
            // For example, 30 seconds gives 1 and 300 gives 5.
            cfg.intervalMinutes = interval == 0 ? 0 : std::max<uint32_t>(1, interval / 60);
            cfg.secondSetting = config.dataLogDays;
            cfg.replyConstant = kDumpLogMagic;
            const int64_t now = core_.clock().wallSeconds();
            cfg.serviceTime = static_cast<uint32_t>(now);
            cfg.timeZone.assign(timeZoneName(now));
            return replyWith(cfg, data, length);
        }
        case msg::DumpLogCfgSet: {
            const auto cfg = requestOf<protocol::NIDIDumpLogCfgDataType>(data, length);
            // Intervals over 60 minutes or more than 10000 days are refused before any change.
            if (cfg.intervalMinutes > kMaxDataLogMinutes || cfg.secondSetting > kMaxDataLogDays) {
                return result::Refused;
            }
            const uint8_t written = settings.UpdateServiceConfig([&](ServiceConfigRecord& r) {
                // Minutes are stored as seconds; 0 turns the data log off.
                r.dataLogInterval = cfg.intervalMinutes * 60;
                r.dataLogDays = cfg.secondSetting;
            });
            auto& log = core_.dataLog();
            // The status line and the log message are written even if the settings file could not
            // be stored.
            if (cfg.intervalMinutes != 0) {
                core_.statusLines().addMessage(kTextLogRateSet, {cfg.intervalMinutes, cfg.secondSetting}, LineColour::Green);
                log.WriteMessage(FormatNumbers(GetMessageText(kTextLogRateSet), {cfg.intervalMinutes, cfg.secondSetting}));
                // The next record at the start of the next interval.
                const int64_t now = core_.clock().wallSeconds();
                const int64_t interval = int64_t{cfg.intervalMinutes} * 60;
                // Rounds now down to the interval and adds one interval. For example, now 1000
                // with a 5-minute interval (300 s) gives 1000 - 100 + 300 = 1200. The nonzero
                // check above keeps the modulo from dividing by zero.
                log.setNextRecordTime(now - now % interval + interval);
            } else {
                core_.statusLines().add(data_log_text::kLogTurnedOff, LineColour::Green);
                log.WriteMessage(data_log_text::kLogTurnedOff);
            }
            return fileResult(written);
        }
        case msg::UPSCommParamsGet: {
            protocol::NIDICommParamsDataType params;
            params.PollingInterval = config.pollingInterval;
            params.Timeout = config.timeout;
            params.Retries = config.retries;
            return replyWith(params, data, length);
        }
        case msg::UPSCommParamsSet: {
            const auto params = requestOf<protocol::NIDICommParamsDataType>(data, length);
            return fileResult(settings.UpdateServiceConfig([&](ServiceConfigRecord& r) {
                r.pollingInterval = params.PollingInterval;
                r.timeout = params.Timeout;
                r.retries = params.Retries;
            }));
        }
        case msg::BatteryReplaceDateGet: {
            const auto dates = settings.batteryReplaceDates();
            protocol::NIDIBatteryReplaceDateDataType reply;
            reply.replaceDate = dates.replaceDate;
            reply.warningDate = dates.warningDate;
            return replyWith(reply, data, length);
        }
        case msg::BatteryReplaceDateSet: {
            // A buffer shorter than the dates record is refused before it is unpacked.
            if (length < common::BatteryReplaceDates::kSize) {
                return result::Refused;
            }
            const auto dates = requestOf<protocol::NIDIBatteryReplaceDateDataType>(data, length);
            const uint8_t written = settings.SetBatteryReplaceDates({dates.replaceDate, dates.warningDate});
            // Timer slot kBatteryDate is set to 1 after each date change, stored or not.
            core_.timers().SetTimerSlot(timer_slot::kBatteryDate, 1);
            return fileResult(written);
        }
        case msg::TimeToRetainLogsGet: {
            protocol::NIDITimeToRetainLogsDataType retention;
            // The retention record is sent either way; NotStored tells the caller it holds no
            // stored value.
            const bool known = settings.logRetention(retention.retention);
            return replyWith(retention, data, length, known ? result::Success : result::NotStored);
        }
        case msg::TimeToRetainLogsSet:
            return fileResult(
                settings.SetLogRetention(requestOf<protocol::NIDITimeToRetainLogsDataType>(data, length).retention));
        case msg::UPSProduct: {
            const auto product = requestOf<protocol::ProductDataType>(data, length);
            common::ProductModelRecord plain;
            // Only the names' raw bytes are kept; the stored record is built from them.
            plain.productName = product.productName.bytes;
            plain.modelName = product.modelName.bytes;
            return fileResult(settings.WriteProductModel(plain));
        }
        default:
            return result::NotServed;
    }
}

// The get requests send the packed statistics records in their wire form, and the resets return
// the file status.
uint8_t Dispatcher::countersRequest(uint8_t id, uint8_t* data, size_t length) {
    auto& settings = core_.settings();
    switch (id) {
        case msg::SMBAccumulatorsGet:
            return replyBytes(common::packRecord(settings.smbStatistics()), data, length);
        case msg::SMBAccumulatorsReset:
            return fileResult(settings.ResetSmbStatistics());
        case msg::XCPDriverVersion:
            return driverVersion(data, length);
        case msg::PowerAnomaliesGet:
            return replyBytes(common::packRecord(settings.statistics()), data, length);
        case msg::PowerAnomaliesReset:
            return fileResult(settings.ResetStatistics());
        default:
            return result::NotServed;
    }
}

// Fills the version record from the device snapshot, then writes the "known" word after the
// 88-byte block: 1 when the driver text is not empty, otherwise 0.
uint8_t Dispatcher::driverVersion(uint8_t* data, size_t length) {
    const XcpDriverVersion version = core_.device().snapshot().xcpDriverVersion;
    protocol::NIDIGetXCPDriverVersionDataType reply;
    reply.versionParts = {version.major, version.minor, version.revision};
    reply.value = version.build;
    // The text ends inside the block, before the value that follows it.
    reply.text.assign(version.text.substr(0, kVersionBlockBytes - kVersionTextOffset - 1));
    const uint8_t r = replyWith(reply, data, length);
    // The word is written only when the record fit, so a short buffer is not written past its end.
    if (r == result::Success) PayloadView(data, length).setU16(kVersionKnownOffset, version.text.empty() ? 0 : 1);
    return r;
}

uint8_t Dispatcher::serviceRequest(uint8_t id, uint8_t* data, size_t length, const RequestOrigin& origin) {
    switch (id) {
        case msg::NoOperation:
        case 118:
            return result::Success;
        case msg::ShutdownSystem: {
            // Shutting down this computer is refused for every network request, even one from this
            // computer.
            if (origin.fromNetwork()) {
                return result::Refused;
            }
            const auto& shutdown = core_.setup().shutdownSystem;
            // Without a shutdown callback the shutdown counts as started.
            const bool started = shutdown ? shutdown() : true;
            if (started) {
                core_.statusLines().addMessage(kTextShutdownComplete, {}, LineColour::Red);
            } else {
                core_.statusLines().addMessage(kTextShutdownError, {}, LineColour::Red);
            }
            return result::Success;
        }
        case msg::StopService:
            // Only the loop's end event is set; the service stops wherever that event is awaited.
            core_.loopEnd().set();
            return result::Success;
        case msg::ServiceText: {
            const auto lines = core_.statusLines().snapshot();
            protocol::NIDIServiceTextDataType text;
            // Each status line goes into its own fixed-size slot, kLineBytes apart, with its
            // colour at the same index.
            for (size_t i = 0; i < lines.lines.size(); ++i) {
                std::memcpy(text.data.data() + i * StatusLines::kLineBytes, lines.lines[i].data(),
                            StatusLines::kLineBytes);
                text.values[i] = lines.colours[i];
            }
            return replyWith(text, data, length);
        }
        case msg::ServiceCounters: {
            protocol::NIDIServiceCountersDataType counters;
            // The first counter changes with the UPS status and the second with the status lines;
            // the flag is 1 while the system is shutting down.
            counters.counters[0] = core_.statusChangeCounter();
            counters.counters[1] = core_.statusLines().snapshot().changeCounter;
            counters.flag = core_.systemShuttingDown().load() ? 1 : 0;
            return replyWith(counters, data, length);
        }
        case msg::ComputerName: {
            protocol::NIDIComputerNameDataType name;
            name.computerName.assign(core_.computerName());
            return replyWith(name, data, length);
        }
        case msg::ComponentDates: {
            protocol::NIDIComponentDatesDataType dates;
            // Only the number of component files found under the install root is filled in.
            dates.componentCount = static_cast<uint16_t>(FindComponentFiles(core_.paths().root()).size());
            return replyWith(dates, data, length);
        }
        case msg::ComponentVersion: {
            auto request = requestOf<protocol::NIDIComponentVersionDataType>(data, length);
            const auto components = FindComponentFiles(core_.paths().root());
            // An index past the files found is refused; the request record is reused as the reply.
            if (request.componentNumber >= components.size()) {
                return result::Refused;
            }
            const auto& c = components[request.componentNumber];
            request.fileName.assign(c.fileName);
            request.version.assign(kComponentVersion);
            request.fileDate.assign(c.date);
            request.description.assign(c.description);
            return replyWith(request, data, length);
        }
        case msg::GroupInfo: {
            const auto group = common::packRecord(core_.network().group());
            protocol::NIDIGroupInfoDataType info;
            // The first bytes of the packed group record are copied, as many as the reply field
            // holds.
            std::memcpy(info.group.data(), group.data(), info.group.size());
            return replyWith(info, data, length);
        }
        case msg::GetMemberList:
            return replyWith(core_.members().List(), data, length);
        default:
            return result::NotServed;
    }
}

// Shutdown and cancel requests read their values after the 50-byte access code. Segment switching,
// load shutdown and the other commands read theirs from offset 0. Driver-level ids go on to
// upsCodeRequest.
uint8_t Dispatcher::upsCommand(uint8_t id, uint8_t* data, size_t length) {
    auto& device = core_.device();
    PayloadView p(data, length);
    // The requests of the UPS commands carry the access code in their first
    // 50 bytes; segment and values follow it.
    constexpr size_t kAfterCode = 50;
    switch (id) {
        case msg::StartSelfTest:
            return device.UpsStartSystemTest();
        case msg::StartBatteryTest:
            return device.UpsStartBatteryTest();
        case msg::SelfTestResult:
        case msg::BatteryTestResult: {
            comm::UpsTestResultRecord record;
            const uint8_t r = id == msg::SelfTestResult ? device.UpsGetSystemTestResult(record)
                                                        : device.UpsGetBatteryTestResult(record);
            // The test record is copied over the request, cut to the buffer's length.
            p.copyIn(0, record.bytes().data(), std::min(record.bytes().size(), p.length()));
            return r;
        }
        case msg::ShutdownShort:
        case msg::ShutdownLong:
        case msg::ShutdownPerm:
            // The permanent shutdown passes 0 as its second value and never reads it from the
            // request.
            return device.UpsShutdown(id, p.u16(kAfterCode), id == msg::ShutdownPerm ? 0 : p.u16(kAfterCode + 2));
        case msg::CancelShutdown:
            return device.UpsCancelShutdown(p.u16(kAfterCode));
        case msg::SwitchSegment:
            return device.UpsSwitchSegment(comm::UpsSegmentSwitch{p.u16(0), p.u16(2), p.u16(4)});
        case msg::ShutdownLoad:
            return device.UpsShutdownLoad(p.u16(0), p.u16(2));
        case msg::GlobalShutdownPrefsGet: {
            const auto control = device.segmentControl();
            p.setU8(0, control[0]);
            p.setU8(1, control[1]);
            return result::Success;
        }
        case msg::GlobalShutdownPrefsSet:
            // Like the shutdown settings, the segment preferences cannot change while a countdown
            // is shown.
            if (countdownShown(device.reportedStatus())) {
                return result::Refused;
            }
            return device.SetSegmentControl(p.u8(0), p.u8(1));
        case msg::MailCommandTest: {
            std::string path;
            const uint8_t r = device.UpsMailCommand(p.u8(0), path);
            // The mail command's path is written from offset 1 into a 256-byte text field.
            p.setText(1, 256, path);
            return r;
        }
        case msg::UPSHornStatus: {
            // The horn bytes go in as the request gave them and come back as the device left them.
            uint8_t horn[2] = {p.u8(0), p.u8(1)};
            const uint8_t r = device.UpsHornStatus(horn);
            p.setU8(0, horn[0]);
            p.setU8(1, horn[1]);
            return r;
        }
        default:
            return upsCodeRequest(id, data, length);
    }
}

// Runs the chosen driver operation inside UpsCodeRequest, which supplies the driver; its result
// becomes the reply code.
uint8_t Dispatcher::upsCodeRequest(uint8_t id, uint8_t* data, size_t length) {
    PayloadView p(data, length);
    // Requests 98 and 99 share one record: value + 1 and index + 1 (0 for
    // none), so that a value read can be written back as it came.
    constexpr size_t kValue = 0;
    constexpr size_t kIndex = 2;
    return core_.device().UpsCodeRequest(id, [&](comm::UpsCode& driver) -> UpsResult {
        switch (id) {
            case msg::DriverData:
                // At most 257 bytes are passed: the sub-command, the length and up to 255 data
                // bytes.
                return driver.BinaryCommand(data, std::min(p.length(), kBinaryCommandBytes));
            case msg::DriverByteGet: {
                uint8_t on = 0;
                const UpsResult r = driver.GetLoadControl(on);
                if (r == ups_result::Done) p.setU8(0, on);
                return r;
            }
            case msg::DriverByteSet:
                return driver.SetLoadControl(p.u8(0));
            case msg::DriverWordsGet: {
                const uint16_t index = p.u16(kIndex);
                // Indexes run from 1 to 256, so index - 1 fits a byte. For example, index 5 reads
                // entry 4, and a stored 7 is replied as 8.
                if (index == 0 || index > 0x100) return ups_result::Refused;
                uint8_t value = 0;
                const UpsResult r = driver.ReadBinaryValue(static_cast<uint8_t>(index - 1), value);
                if (r == ups_result::Done) p.setU16(kValue, static_cast<uint16_t>(value + 1));
                return r;
            }
            default: {  // 99
                const uint16_t index = p.u16(kIndex);
                const uint16_t value = p.u16(kValue);
                // Both words must be between 1 and 256; the buffer holds the value's low byte, a
                // zero and the index's low byte.
                if (index == 0 || index > 0x100 || value == 0 || value > 0x100) return ups_result::Refused;
                const uint8_t buffer[3] = {static_cast<uint8_t>(value), 0, static_cast<uint8_t>(index)};
                return driver.WriteBinaryValue(buffer, sizeof buffer);
            }
        }
    });
}

// Clearing passes now as both times to CleanDataLogs and always replies Success. The meter-log
// reads use the stored number of days.
uint8_t Dispatcher::dataLogRequest(uint8_t id, uint8_t* data, size_t length) {
    auto& log = core_.dataLog();
    if (id == msg::DumpLogClear) {
        const int64_t now = core_.clock().wallSeconds();
        log.CleanDataLogs(now, now);
        log.WriteMessage(GetMessageText(kTextLogsCleared));
        return result::Success;
    }
    return log.ReadMeterLog(id, data, length, core_.settings().config().dataLogDays);
}

}  // namespace service
