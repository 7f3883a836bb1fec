/*
 * Gives the records whose build or reply handling differs from the plain NIDIRecord template:
 * range gets, replies whose entry count must be cut, single numbers packed into one integer, and
 * command or test records built directly on NIDIBase. Most reply handlers first take the reply,
 * through TakeReply or the base NIDIRecord::ProcessRawData, and then lower the count it carries
 * with CapCount. That way an owner walking entries by the count stays inside both the record's
 * array and the bytes that really arrived. The handlers return whatever MarkProcessed or the base
 * handler returns.
 */
#include "core/client/nidi_records.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace core {

namespace {

// A reply's count of entries, cut to what the record holds and to the
// entries (entrySize bytes each from offset) the reply really brought.
template <class Count, class Max>
void CapCount(Count& count, Max max, const NIDIBase& record, size_t offset, size_t entrySize) {
    // The limit is the smaller of the record's capacity and the whole entries received after the
    // header. For example, with room for 800 entries and 25 received, the limit is 25.
    const size_t limit = std::min(static_cast<size_t>(max), record.EntriesReceived(offset, entrySize));
    // The count is only ever lowered, never raised. Because limit is below count here, the cast
    // back to Count cannot overflow.
    if (static_cast<size_t>(count) > limit) count = static_cast<Count>(limit);
}

}  // namespace

int32_t NIDINodeInfo::ProcessRawData() {
    // A reply to some other message id leaves data_ as it was, but the record is still marked
    // processed.
    if (GetCurrentMessageID() == GetRecordMessageID()) {
        TakeReply();
        // Any kind other than kControllerKind (5) is stored as 0, so owners only ever see 5 or 0.
        if (data_.nodeKind != kControllerKind) data_.nodeKind = 0;
    }
    return MarkProcessed();
}

bool NIDIAdvShutdownSched::ConstructGetRangeMsg(uint32_t start, uint16_t count) {
    // The range travels in data_, which BuildGet(true) packs into the request, as for the other
    // records whose get carries data.
    data_.firstEntry = start;
    data_.entryCount = count;
    data_.zero = 0;
    return BuildGet(true);
}

int32_t NIDIAdvShutdownSched::ProcessRawData() {
    if (GetCurrentMessageID() == GetRecordMessageID()) {
        TakeReply();
        // Schedule entries start at byte 8 and take 10 bytes each.
        CapCount(data_.entryCount, data_.entries.size(), *this, 8, 10);
    }
    return MarkProcessed();
}

int32_t NIDIAlertInfoPackedData::ProcessRawData() {
    // The count is capped after the base handler has taken the reply, so the cap applies to the
    // newly received count.
    const int32_t result = NIDIRecord::ProcessRawData();
    CapCount(data_.entryCount, data_.entries.size(), *this, 2, 138);
    return result;
}

int32_t NIDIAlertSeverityAllData::ProcessRawData() {
    const int32_t result = NIDIRecord::ProcessRawData();
    // severity[0] acts as the count here, capped to kMaxAlerts (200) and to the 2-byte entries
    // that follow it.
    CapCount(data_.severity[0], kMaxAlerts, *this, 2, 2);
    return result;
}

int32_t NIDIAllUserInfoPackedData::ProcessRawData() {
    const int32_t result = NIDIRecord::ProcessRawData();
    CapCount(data_.userCount, data_.entries.size(), *this, 2, 66);
    return result;
}

int32_t NIDICommandInfoPackedData::ProcessRawData() {
    const int32_t result = NIDIRecord::ProcessRawData();
    CapCount(data_.entryCount, data_.entries.size(), *this, 2, 502);
    return result;
}

int32_t NIDIEmailInfoPackedData::ProcessRawData() {
    const int32_t result = NIDIRecord::ProcessRawData();
    CapCount(data_.entryCount, data_.entries.size(), *this, 2, 502);
    return result;
}

int32_t NIDIUserInfoPackedData::ProcessRawData() {
    const int32_t result = NIDIRecord::ProcessRawData();
    CapCount(data_.userCount, data_.entries.size(), *this, 2, 68);
    return result;
}

int32_t NIDIDumpLogRecExtendedData::ProcessRawData() {
    const int32_t result = NIDIRecord::ProcessRawData();
    // values[kCountValue] holds the entry count. Entries start at byte 8, after the time and the
    // count, and take 48 bytes each (12 four-byte values).
    CapCount(data_.values[kCountValue], kMaxEntries, *this, 8, 48);
    return result;
}

bool NIDIAdvShutdownSchedSize::ConstructGetMsg() {
    // Clearing data_ means the count read back is 0 unless the reply sets it.
    data_ = {};
    return BuildGet(false);
}

// Bits 8–15 are always zero. For example, switch 1 and 90 minutes give 0x005A0001.
uint32_t NIDIBatteryTimeRemaining::GetData() const {
    return static_cast<uint32_t>(data_.UsingBatteryTimeRemaining) |
           (static_cast<uint32_t>(data_.BatteryTimeRemaining) << 16);
}

void NIDIBatteryTimeRemaining::SetData(uint32_t value) {
    // Bits 8–15 of value are dropped.
    data_.UsingBatteryTimeRemaining = static_cast<uint8_t>(value & 0xFF);
    data_.BatteryTimeRemaining = static_cast<uint16_t>(value >> 16);
}

uint16_t NIDIGlobalShutdownPrefsData::GetData() const {
    // For example, system 1 and inverter 0 give 0x0001.
    return static_cast<uint16_t>(data_.shutDownSystem | (data_.shutDownInverter << 8));
}

void NIDIGlobalShutdownPrefsData::SetData(uint16_t value) {
    data_.shutDownSystem = static_cast<uint8_t>(value & 0xFF);
    data_.shutDownInverter = static_cast<uint8_t>(value >> 8);
}

int32_t NIDIShutdownTiming::ProcessRawData() {
    // Both the get and the set answer with the timings in force.
    TakeReply();
    return MarkProcessed();
}

uint32_t NIDIShutdownTiming::GetData() const {
    // For example, wink 3 and countdown 120 give 0x00780003.
    return static_cast<uint32_t>(data_.winkTime) | (static_cast<uint32_t>(data_.countdownTime) << 16);
}

void NIDIShutdownTiming::SetData(uint32_t value) {
    data_.winkTime = static_cast<uint16_t>(value & 0xFFFF);
    data_.countdownTime = static_cast<uint16_t>(value >> 16);
}

bool NIDIAlertInfoData::ConstructGetAlertMsg(uint16_t alert) {
    // Clearing first keeps stale fields from an earlier alert out of the request.
    data_ = {};
    data_.alertNumber = alert;
    return BuildGet(true);
}

void NIDIChannelForceComputer::SetComputerEntry(const NIDIGetNodeInfoType& nodeInfo) {
    // Byte ranges of the node information: host name, address, port text.
    struct Copy {
        size_t from;
        size_t to;
        size_t length;
    };
    constexpr Copy kCopies[] = {{102, 0, 32}, {134, 32, 32}, {166, 64, 5}};
    std::array<uint8_t, protocol::layouts::NodeInfo.size> node{};
    std::array<uint8_t, protocol::layouts::ChannelForceComputer.size> entry{};
    // Both records are packed to byte images so the byte ranges can be overlaid. Every byte
    // outside the copied ranges keeps data_'s current value.
    protocol::NIDIPackRecord(nodeInfo, node.data(), node.size());
    protocol::NIDIPackRecord(data_, entry.data(), entry.size());
    for (const Copy& copy : kCopies) std::memcpy(entry.data() + copy.to, node.data() + copy.from, copy.length);
    data_ = protocol::NIDIUnpackRecord<NIDIChannelForceComputerDataType>(entry.data(), entry.size());
}

NIDICommandRecord::NIDICommandRecord(uint8_t id) {
    Configure(kNoMessageId, id, NIDIForm::Normal, 0, kReplyLength, kReplyLength);
}

void NIDICommandRecord::Build() {
    // Get and set build the same way; only their return values differ.
    PrepareReply(false);
    SetCurrentMessageID(GetRecordMessageID());
    MarkBuilt();
}

bool NIDICommandRecord::ConstructGetMsg() {
    Build();
    // The request is built, but false is reported to the caller.
    return false;
}

bool NIDICommandRecord::ConstructSetMsg() {
    Build();
    return true;
}

NIDIEmptySetRecord::NIDIEmptySetRecord(uint8_t id) { Configure(kNoMessageId, id, NIDIForm::Normal, 0, 0, 0); }

NIDITestResult::NIDITestResult() {
    Configure(protocol::msg::SelfTestResult, kNoMessageId, NIDIForm::Normal, kSystemLength, kSystemLength,
              kBatteryLength);
    // The self-test result id is the default until the owner picks another.
    SetCurrentMessageID(protocol::msg::SelfTestResult);
}

bool NIDITestResult::ConstructGetMsg() {
    // The owner chose the id; the record follows it.
    const uint8_t id = GetCurrentMessageID();
    SetRecordMessageID(id);
    // The reply length follows the chosen id: 264 bytes for the battery test, 262 for every other
    // id.
    SetReplyLength(id == protocol::msg::BatteryTestResult ? kBatteryLength : kSystemLength);
    PrepareRequest();
    PrepareReply(true);
    MarkBuilt();
    return true;
}

int32_t NIDITestResult::ProcessRawData() {
    const uint8_t* reply = GetReplyBuffer();
    if (reply != nullptr) {
        // The block filled is chosen by the current id. With no reply buffer, both blocks stay
        // unchanged but the record is still marked processed.
        if (GetCurrentMessageID() == protocol::msg::BatteryTestResult) {
            battery_ = protocol::NIDIUnpackRecord<NIDIBatteryTestResultDataType>(reply, kBatteryLength);
        } else {
            system_ = protocol::NIDIUnpackRecord<NIDITestResultDataType>(reply, kSystemLength);
        }
    }
    return MarkProcessed();
}

}  // namespace core
