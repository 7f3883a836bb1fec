#pragma once
// Every kind of record core sends, one class per kind of request, with the
// message ids, form and data length of its requests. The payload layouts
// are the protocol's (protocol/nidi_payloads_*.h).
//
// Counts that a reply carries (entries, lines, users) are cut to what the
// record holds when the reply is taken, so an owner that walks the entries
// by the count never reads past them.

#include <algorithm>
#include <cstdint>

#include "core/client/nidi_base.h"

namespace core {

using protocol::NIDIAccessCodeDataType;
using protocol::NIDIAdvancedCommPortDataType;
using protocol::NIDIAdvShutdownSchedDataType;
using protocol::NIDIAlertInfoDataType;
using protocol::NIDIAlertInfoPackedDataType;
using protocol::NIDIAlertSeverityAllDataType;
using protocol::NIDIAllUserInfoDataType;
using protocol::NIDIAllUserInfoPackedDataType;
using protocol::NIDIAutoDetectedUPSType;
using protocol::NIDIBatteryReplaceDateDataType;
using protocol::NIDIBatteryTestResultDataType;
using protocol::NIDIChannelForceComputerDataType;
using protocol::NIDIChannelInfoDataType;
using protocol::NIDICommandInfoPackedDataType;
using protocol::NIDICommParamsDataType;
using protocol::NIDIDumpLogCfgDataType;
using protocol::NIDIDumpLogRecExtendedDataType;
using protocol::NIDIEmailInfoPackedDataType;
using protocol::NIDIGetBatteryDataType;
using protocol::NIDIGetExtendedUPSStatusType;
using protocol::NIDIGetInputDataType;
using protocol::NIDIGetMemberListDataType;
using protocol::NIDIGetNodeInfoType;
using protocol::NIDIGetOutputDataType;
using protocol::NIDIGetXCPDriverVersionDataType;
using protocol::NIDIGraphicalLogRecordDataType;
using protocol::NIDILogRecCompressPckdDataType;
using protocol::NIDILogRecordDataType;
using protocol::NIDILogRecPckdDataType;
using protocol::NIDIMemberQueryDataType;
using protocol::NIDIPOP3InfoDataType;
using protocol::NIDIPowerAnomaliesDataType;
using protocol::NIDIPowerFailRuntimeDataType;
using protocol::NIDIRestartDelayDataType;
using protocol::NIDIReturnEmailAddressDataType;
using protocol::NIDIShutdownLongDataType;
using protocol::NIDIShutdownPermDataType;
using protocol::NIDIShutdownShortDataType;
using protocol::NIDISMBAccumulatorsDataType;
using protocol::NIDISMTPInfoDataType;
using protocol::NIDITestCommandInfoDataType;
using protocol::NIDITestEmailInfoDataType;
using protocol::NIDITestResultDataType;
using protocol::NIDITestUserInfoDataType;
using protocol::NIDIUPSHornStatusDataType;
using protocol::NIDIUPSInfoDataType;
using protocol::NIDIUPSLoadPercentType;
using protocol::NIDIUserInfoDataType;
using protocol::NIDIUserInfoPackedDataType;
using protocol::ProductDataType;

// Marks the records whose get request carries their data.
inline constexpr bool kGetCarriesData = true;

// ---- Records of plain typed data -----------------------------------------
// NIDIRecord<typed data, get id, set id, form, data length[, get carries data]>

class NIDIAdvancedCommPort : public NIDIRecord<NIDIAdvancedCommPortDataType, 119, 120, NIDIForm::Normal, 276> {};
class NIDIBatteryData : public NIDIRecord<NIDIGetBatteryDataType, 6, kNoMessageId, NIDIForm::Normal, 500> {};
class NIDIBatteryReplaceDate : public NIDIRecord<NIDIBatteryReplaceDateDataType, 128, 129, NIDIForm::Normal, 8> {};
class NIDIChannelInfo : public NIDIRecord<NIDIChannelInfoDataType, 69, kNoMessageId, NIDIForm::Normal, 192> {};
class NIDIDumpLogCfg : public NIDIRecord<NIDIDumpLogCfgDataType, 89, 90, NIDIForm::Normal, 96> {};
class NIDIGetMemberList : public NIDIRecord<NIDIGetMemberListDataType, 144, kNoMessageId, NIDIForm::Extended, 4992> {};
class NIDIGetXCPDriverVersionData
    : public NIDIRecord<NIDIGetXCPDriverVersionDataType, 153, kNoMessageId, NIDIForm::Normal, 90> {};
class NIDIGraphicalLogRecord
    : public NIDIRecord<NIDIGraphicalLogRecordDataType, 92, kNoMessageId, NIDIForm::Normal, 488, kGetCarriesData> {};
class NIDIInputData : public NIDIRecord<NIDIGetInputDataType, 5, kNoMessageId, NIDIForm::Normal, 500> {};
class NIDIMemberQuery : public NIDIRecord<NIDIMemberQueryDataType, 144, 144, NIDIForm::Normal, 78> {};
class NIDIOutputData : public NIDIRecord<NIDIGetOutputDataType, 4, kNoMessageId, NIDIForm::Normal, 500> {};
class NIDIPOP3Info : public NIDIRecord<NIDIPOP3InfoDataType, 126, 127, NIDIForm::Normal, 227> {};
class NIDIPowerAnomaliesData : public NIDIRecord<NIDIPowerAnomaliesDataType, 158, 159, NIDIForm::Normal, 22> {};
class NIDIPowerFailRuntime : public NIDIRecord<NIDIPowerFailRuntimeDataType, 72, 73, NIDIForm::Normal, 128> {};
class NIDIRestartDelay : public NIDIRecord<NIDIRestartDelayDataType, 76, 77, NIDIForm::Normal, 130> {};
class NIDIReturnEmailAddressData
    : public NIDIRecord<NIDIReturnEmailAddressDataType, 155, 156, NIDIForm::Normal, 129> {};
class NIDISMBAccumulators : public NIDIRecord<NIDISMBAccumulatorsDataType, 134, 135, NIDIForm::Normal, 38> {};
class NIDISMTPInfoData : public NIDIRecord<NIDISMTPInfoDataType, 139, 140, NIDIForm::Normal, 193> {};
class NIDITestCommandInfoData
    : public NIDIRecord<NIDITestCommandInfoDataType, 49, 49, NIDIForm::Normal, 502, kGetCarriesData> {};
class NIDITestEmailInfoData
    : public NIDIRecord<NIDITestEmailInfoDataType, 52, 52, NIDIForm::Normal, 502, kGetCarriesData> {};
class NIDITestUserInfoData
    : public NIDIRecord<NIDITestUserInfoDataType, 58, 58, NIDIForm::Normal, 68, kGetCarriesData> {};
class NIDIUPSCommParams : public NIDIRecord<NIDICommParamsDataType, 103, 104, NIDIForm::Normal, 6> {};
class NIDIUPSHornStatusData : public NIDIRecord<NIDIUPSHornStatusDataType, 157, 157, NIDIForm::Normal, 2> {};
class NIDIUPSInfo : public NIDIRecord<NIDIUPSInfoDataType, 1, kNoMessageId, NIDIForm::Normal, 147> {};
class NIDIUPSLoadPercent : public NIDIRecord<NIDIUPSLoadPercentType, 148, kNoMessageId, NIDIForm::Normal, 12> {};
class NIDIUPSProduct : public NIDIRecord<ProductDataType, kNoMessageId, 145, NIDIForm::Normal, 46> {};
class NIDIUPSStatus : public NIDIRecord<NIDIGetExtendedUPSStatusType, 2, kNoMessageId, NIDIForm::Normal, 506> {};
class NIDIUserInfoData : public NIDIRecord<NIDIUserInfoDataType, 56, 57, NIDIForm::Normal, 68, kGetCarriesData> {};
class NIDIAllUserInfoData
    : public NIDIRecord<NIDIAllUserInfoDataType, 62, 112, NIDIForm::Normal, 66, kGetCarriesData> {};

class NIDIUPSAutoDetect : public NIDIRecord<NIDIAutoDetectedUPSType, 147, 136, NIDIForm::Normal, 432, kGetCarriesData> {
public:
    uint8_t IsUPSDetected() const { return data_.UPSDetected; }
};

// Node information; only a node that calls itself kind 5 keeps that kind.
class NIDINodeInfo : public NIDIRecord<NIDIGetNodeInfoType, 0, kNoMessageId, NIDIForm::Normal, 498> {
public:
    static constexpr uint8_t kControllerKind = 5;
    int32_t ProcessRawData() override;
};

// ---- Records whose reply carries a count of entries -----------------------

class NIDIAdvShutdownSched
    : public NIDIRecord<NIDIAdvShutdownSchedDataType, 113, 114, NIDIForm::Extended, 8008, kGetCarriesData> {
public:
    // The schedule range [start, start + count) and the get build.
    bool ConstructGetRangeMsg(uint32_t start, uint16_t count);
    int32_t ProcessRawData() override;
};

class NIDIAlertInfoPackedData
    : public NIDIRecord<NIDIAlertInfoPackedDataType, 105, 106, NIDIForm::Extended, 6902, kGetCarriesData> {
public:
    int32_t ProcessRawData() override;
};

// The get carries the number of alerts asked for: the service refuses a
// request for none.
class NIDIAlertSeverityAllData
    : public NIDIRecord<NIDIAlertSeverityAllDataType, 154, kNoMessageId, NIDIForm::Normal, 402, kGetCarriesData> {
public:
    static constexpr uint16_t kMaxAlerts = 200;
    int32_t ProcessRawData() override;
};

class NIDIAllUserInfoPackedData
    : public NIDIRecord<NIDIAllUserInfoPackedDataType, 142, kNoMessageId, NIDIForm::Extended, 7922, kGetCarriesData> {
public:
    int32_t ProcessRawData() override;
};

class NIDICommandInfoPackedData
    : public NIDIRecord<NIDICommandInfoPackedDataType, 107, 108, NIDIForm::Extended, 7532, kGetCarriesData> {
public:
    int32_t ProcessRawData() override;
};

class NIDIEmailInfoPackedData
    : public NIDIRecord<NIDIEmailInfoPackedDataType, 109, 110, NIDIForm::Extended, 7532, kGetCarriesData> {
public:
    int32_t ProcessRawData() override;
};

class NIDIUserInfoPackedData
    : public NIDIRecord<NIDIUserInfoPackedDataType, 111, 112, NIDIForm::Extended, 8162, kGetCarriesData> {
public:
    int32_t ProcessRawData() override;
};

// Data-log block: a 32-bit time, a 32-bit entry count and entries of twelve
// values each.
class NIDIDumpLogRecExtendedData
    : public NIDIRecord<NIDIDumpLogRecExtendedDataType, 149, kNoMessageId, NIDIForm::Extended, 8168, kGetCarriesData> {
public:
    static constexpr size_t kCountValue = 1;
    static constexpr size_t kValuesPerEntry = 12;
    static constexpr uint32_t kMaxEntries = 170;
    int32_t ProcessRawData() override;
};

// ---- Records of one number -------------------------------------------------

// The number's value inside the record's single field.
class NIDIAdvShutdownSchedSize
    : public NIDIRecord<protocol::NIDIAdvShutdownSchedSizeDataType, 115, 116, NIDIForm::Normal, 4> {
public:
    // A get starts from a zero count.
    bool ConstructGetMsg() override;
    uint32_t GetData() const { return data_.entryCount; }
    void SetData(uint32_t count) { data_.entryCount = count; }
};

class NIDIAllUserSizeInfoData : public NIDIRecord<protocol::NIDIAllUserSizeInfoDataType, 61, 112, NIDIForm::Normal, 2> {
public:
    uint16_t GetData() const { return data_.userCount; }
    void SetData(uint16_t count) { data_.userCount = count; }
};

// Low byte: the run-time switch; high 16 bits: the minutes.
class NIDIBatteryTimeRemaining
    : public NIDIRecord<protocol::NIDIBatteryTimeRemainingDataType, 85, 86, NIDIForm::Normal, 4> {
public:
    uint32_t GetData() const;
    void SetData(uint32_t value);
};

class NIDIGetNumAlerts : public NIDIRecord<protocol::NIDIGetNumAlertsDataType, 67, kNoMessageId, NIDIForm::Normal, 2> {
public:
    uint16_t GetData() const { return data_.alertCount; }
};

// Byte 0 of the data is the low byte of the value.
class NIDIGlobalShutdownPrefsData
    : public NIDIRecord<protocol::NIDIGlobalShutdownPrefsDataType, 132, 133, NIDIForm::Normal, 2> {
public:
    uint16_t GetData() const;
    void SetData(uint16_t value);
};

class NIDILogSize : public NIDIRecord<protocol::NIDILogSizeDataType, 17, kNoMessageId, NIDIForm::Normal, 4> {
public:
    uint32_t GetData() const { return data_.recordCount; }
};

class NIDILogSizeCompress : public NIDIRecord<protocol::NIDILogSizeDataType, 63, kNoMessageId, NIDIForm::Normal, 4> {
public:
    uint32_t GetData() const { return data_.recordCount; }
};

class NIDIShutdownDelay : public NIDIRecord<protocol::NIDIShutdownDelayDataType, 11, 12, NIDIForm::Normal, 2> {
public:
    uint16_t GetData() const { return data_.DownSystemTime; }
    void SetData(uint16_t seconds) { data_.DownSystemTime = seconds; }
};

// The first timing is the low half. The reply is taken after the set too.
class NIDIShutdownTiming : public NIDIRecord<protocol::NIDIShutdownTimingDataType, 9, 10, NIDIForm::Normal, 4> {
public:
    int32_t ProcessRawData() override;
    uint32_t GetData() const;
    void SetData(uint32_t value);
};

class NIDITimeToRetainLogs : public NIDIRecord<protocol::NIDITimeToRetainLogsDataType, 130, 131, NIDIForm::Normal, 4> {
public:
    uint32_t GetData() const { return data_.retention; }
    void SetData(uint32_t value) { data_.retention = value; }
};

// ---- Records with a special builder ----------------------------------------

class NIDIAlertInfoData
    : public NIDIRecord<NIDIAlertInfoDataType, 45, kNoMessageId, NIDIForm::Normal, 138, kGetCarriesData> {
public:
    // Asks for one alert: the data cleared, the alert number in it.
    bool ConstructGetAlertMsg(uint16_t alert);
};

class NIDIChannelForceComputer
    : public NIDIRecord<NIDIChannelForceComputerDataType, 74, 75, NIDIForm::Normal, 98, kGetCarriesData> {
public:
    // Host name, address and port text of a node become the computer.
    void SetComputerEntry(const NIDIGetNodeInfoType& nodeInfo);
};

// Records whose reply has nothing to take: the access-code change and the
// manual UPS shutdowns. The engine writes the console's access code over
// the first 50 request bytes of the shutdowns.
template <class Data, int SetId, int32_t Length>
class NIDIUnansweredSetRecord : public NIDIRecord<Data, kNoMessageId, SetId, NIDIForm::Normal, Length> {
public:
    int32_t ProcessRawData() override {
        this->MarkProcessed();
        return 0;
    }
};
class NIDIAccessCode : public NIDIUnansweredSetRecord<NIDIAccessCodeDataType, 3, 100> {};
class NIDIShutdownShort : public NIDIUnansweredSetRecord<NIDIShutdownShortDataType, 29, 54> {};
class NIDIShutdownLong : public NIDIUnansweredSetRecord<NIDIShutdownLongDataType, 30, 54> {};
class NIDIShutdownPerm : public NIDIUnansweredSetRecord<NIDIShutdownPermDataType, 31, 52> {};

// Commands without payload whose reply holds 5 bytes that nobody reads.
class NIDICommandRecord : public NIDIBase {
public:
    static constexpr int32_t kReplyLength = 5;
    explicit NIDICommandRecord(uint8_t id);
    // Prepares the request too, but the get is not how owners send it.
    bool ConstructGetMsg() override;
    bool ConstructSetMsg() override;
    int32_t ProcessRawData() override { return MarkProcessed(); }

private:
    void Build();
};
class NIDICommitAdvShutdownSched : public NIDICommandRecord {
public:
    NIDICommitAdvShutdownSched() : NIDICommandRecord(protocol::msg::CommitAdvShutdownSched) {}
};
class NIDIRollbackAdvShutdownSched : public NIDICommandRecord {
public:
    NIDIRollbackAdvShutdownSched() : NIDICommandRecord(protocol::msg::RollbackAdvShutdownSched) {}
};
class NIDISaveAlerts : public NIDICommandRecord {
public:
    NIDISaveAlerts() : NIDICommandRecord(protocol::msg::SaveAlerts) {}
};
class NIDISaveDefaultAlerts : public NIDICommandRecord {
public:
    NIDISaveDefaultAlerts() : NIDICommandRecord(protocol::msg::SaveDefaultAlerts) {}
};

// Set-only requests without payload or reply data. NIDIStartTest's owner
// picks 27 (system test) or 28 (battery test) as the current id.
class NIDIEmptySetRecord : public NIDIBase {
public:
    explicit NIDIEmptySetRecord(uint8_t id);
    bool ConstructGetMsg() override { return false; }
    bool ConstructSetMsg() override {
        MarkBuilt();
        return true;
    }
    int32_t ProcessRawData() override { return MarkProcessed(); }
};
class NIDIClearLog : public NIDIEmptySetRecord {
public:
    NIDIClearLog() : NIDIEmptySetRecord(protocol::msg::ClearLog) {}
};
class NIDIDumpLogClear : public NIDIEmptySetRecord {
public:
    NIDIDumpLogClear() : NIDIEmptySetRecord(protocol::msg::DumpLogClear) {}
};
class NIDIStartTest : public NIDIEmptySetRecord {
public:
    NIDIStartTest() : NIDIEmptySetRecord(protocol::msg::StartSelfTest) {}
};

// Test results: the owner picks 150 (system test) or 151 (battery test) as
// the current id before the get; each reply lands in its own block.
class NIDITestResult : public NIDIBase {
public:
    static constexpr int32_t kSystemLength = 262;
    static constexpr int32_t kBatteryLength = 264;
    NIDITestResult();
    bool ConstructGetMsg() override;
    bool ConstructSetMsg() override { return false; }
    int32_t ProcessRawData() override;

    NIDIBatteryTestResultDataType GetBatteryTestResult() const { return battery_; }
    NIDITestResultDataType GetSystemTestResult() const { return system_; }

private:
    NIDIBatteryTestResultDataType battery_{};
    NIDITestResultDataType system_{};
};

// ---- Log ranges ------------------------------------------------------------

// A range of log lines or entries: the request carries the first index
// (32-bit, offset 0) and the count wanted (behind it, Count wide); the reply
// block holds the lines, and GetData returns that block. The owner gives
// the range with SetFirstRecord and SetRecordCount, or writes it into the
// data with SetData (its first-record and count fields); the reply does not
// change the range asked for.
template <class Block, int GetId, NIDIForm Form, int32_t Length, class Count, size_t MaxCount, size_t EntrySize>
class NIDILogRange : public NIDIRecord<Block, GetId, kNoMessageId, Form, Length> {
public:
    void SetFirstRecord(uint32_t index) { firstRecord_ = index; }
    void SetRecordCount(uint32_t count) { recordCount_ = count; }
    uint32_t GetFirstRecord() const { return firstRecord_; }
    uint32_t GetRecordCount() const { return recordCount_; }

    bool ConstructGetMsg() override {
        if (this->GetGetMessageID() == kNoMessageId) return false;
        Block request{};
        request.firstRecord = firstRecord_;
        request.recordCount = static_cast<Count>(recordCount_);
        protocol::NIDIPackRecord(request, this->PrepareRequest(), this->GetBufferSize());
        this->PrepareReply(true);
        this->SetCurrentMessageID(static_cast<uint8_t>(this->GetGetMessageID()));
        this->MarkBuilt();
        return true;
    }
    int32_t ProcessRawData() override {
        if (this->GetCurrentMessageID() == this->GetRecordMessageID()) {
            this->TakeReply();
            // Cut to the lines the record holds and the reply brought.
            const size_t limit = std::min(MaxCount, this->EntriesReceived(sizeof(uint32_t) + sizeof(Count), EntrySize));
            if (this->data_.recordCount > limit) this->data_.recordCount = static_cast<Count>(limit);
        }
        return this->MarkProcessed();
    }

protected:
    void DataReplaced() override {
        firstRecord_ = this->data_.firstRecord;
        recordCount_ = this->data_.recordCount;
    }

private:
    uint32_t recordCount_ = 0;
    uint32_t firstRecord_ = 0;
};

class NIDILogRecord : public NIDILogRange<NIDILogRecordDataType, 18, NIDIForm::Normal, 462, uint8_t, 6, 76> {};
class NIDILogRecPckd
    : public NIDILogRange<NIDILogRecPckdDataType, 122, NIDIForm::Extended, 7606, uint8_t, 100, 76> {};
class NIDILogRecCompressPckd
    : public NIDILogRange<NIDILogRecCompressPckdDataType, 123, NIDIForm::Extended, 7686, uint16_t, 320, 24> {};

}  // namespace core
