/*
 * Reads a service log into memory in blocks. loadSize asks how many lines the log holds.
 * loadRecords asks for up to 100 lines from a start index, splits each 76-byte line into its date
 * and message texts, and appends one record per line. The last block reply is kept so that
 * GetRecord can hand out its raw lines. QVBatteryLog points the three records at the battery log's
 * message ids and drives the block loop, starting each block where the loaded records end.
 */
#include "core/objects/ups_log.h"

#include <algorithm>
#include <cstring>

namespace core {

namespace msg = protocol::msg;

namespace {

// A fixed field's text: up to its first zero byte, at most its width.
std::string FieldText(const char* field, size_t width) { return std::string(field, ::strnlen(field, width)); }

}  // namespace

QVUPSLog::QVUPSLog(SafeCommunication* channel) : QVSettingComponent(channel) {}

QVUPSLog::~QVUPSLog() = default;

void QVUPSLog::UseIds(uint8_t sizeId, uint8_t linesId, uint8_t clearId) {
    // The size and lines records are only read and the clear record is only written, so each keeps
    // the id for one direction only.
    logSizeRecord_.SetMessageIDs(sizeId, kNoMessageId);
    logLinesRecord_.SetMessageIDs(linesId, kNoMessageId);
    clearLogRecord_.SetMessageIDs(kNoMessageId, clearId);
}

void QVUPSLog::loadSize() {
    SendGet(logSizeRecord_);
    logRecs_ = logSizeRecord_.GetData();
}

int QVUPSLog::loadRecords(unsigned long first, unsigned long count) {
    logLinesRecord_.SetFirstRecord(static_cast<uint32_t>(first));
    // A count of 250 is asked as 100.
    logLinesRecord_.SetRecordCount(static_cast<uint32_t>(std::min<unsigned long>(count, kLinesPerBlock)));
    SendGet(logLinesRecord_);
    lastBlock_ = logLinesRecord_.GetData();
    for (size_t i = 0; i < lastBlock_.recordCount; ++i) loadMessage(lastBlock_.lines[i]);
    return lastBlock_.recordCount;
}

void QVUPSLog::loadMessage(const protocol::NIDIText<kLineLength>& line) {
    auto record = std::make_unique<QVUPSLogRecord>();
    record->dateText = AnsiToUnicode(FieldText(line.bytes.data(), kDateLength));
    record->messageText = AnsiToUnicode(FieldText(line.bytes.data() + kDateLength, kLineLength - kDateLength));
    AppendRecord(std::move(record));
}

unsigned long QVUPSLog::loadMoreRecords(unsigned char* more) {
    if (more != nullptr) *more = 0;
    return 0;
}

void QVUPSLog::ClearLogMsgs() { logMsgs_.clear(); }

void QVUPSLog::clearLog() { SendSet(clearLogRecord_); }

const char* QVUPSLog::GetRecord(int index) const {
    if (index < 0 || index >= lastBlock_.recordCount) return nullptr;
    return lastBlock_.lines[static_cast<size_t>(index)].bytes.data();
}

QVBatteryLog::QVBatteryLog(SafeCommunication* channel) : QVUPSLog(channel) {
    UseIds(msg::BatteryLogSize, msg::BatteryLogRecPckd, msg::ClearBatteryLog);
}

unsigned long QVBatteryLog::loadMoreRecords(unsigned char* more) {
    // The count is read afresh on each call, so lines the service added since the last block are
    // still fetched.
    loadSize();
    const unsigned long loaded = GetLogMsgs().size();
    if (loaded >= GetLogRecs()) {
        if (more != nullptr) *more = 0;
        return 0;
    }
    // With 250 lines and 200 loaded, 50 are asked for; with none loaded, 100.
    const unsigned long wanted = std::min<unsigned long>(GetLogRecs() - loaded, kLinesPerBlock);
    const int got = loadRecords(loaded, wanted);
    // A block that brought nothing ends the loop: asking again would get
    // the same.
    if (more != nullptr) *more = got != 0 ? 1 : 0;
    return static_cast<unsigned long>(got);
}

}  // namespace core
